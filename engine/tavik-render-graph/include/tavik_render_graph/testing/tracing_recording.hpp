#pragma once
// What the recording tests of ray-tracing passes share: a fake device whose
// ray-tracing capabilities a test sets, and the slot count of a recorded pass
// as its kernel sees it.

#include <cstddef>
#include <variant>

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_render_graph::testing {

class CapableDevice final : public TestDevice {
 public:
  const backend::DeviceCapabilities& capabilities() const override { return caps; }
  backend::DeviceCapabilities caps;
};

// 4 bytes per slot for constant blocks, one slot for every other binding.
inline std::size_t slot_count(const PassRecord& record) {
  std::size_t slots = 0;
  for (const Binding& binding : record.bindings) {
    const auto* constants = std::get_if<binding::Constants>(&binding);
    slots += constants != nullptr ? constants->bytes.size() / 4 : 1;
  }
  return slots;
}

}  // namespace tavik_render_graph::testing
