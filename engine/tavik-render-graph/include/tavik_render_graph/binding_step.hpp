#pragma once
// A set of bindings that another system owns and adds to a pass, such as the
// ray-tracing world's or the scene's. A kernel finds the bindings after a set
// by position, so a pass binds each set with exactly the slots the kernel
// expects, and an absent set as that many empty slots.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_render_graph {

using BindingStep = std::function<PassBuilder(PassBuilder)>;

// Runs `step` and stops the program unless it bound `count` slots; an absent
// step binds `count` empty ones. `what` names the set in the message.
inline PassBuilder bind_exactly(PassBuilder builder, const BindingStep& step, std::size_t count,
                                std::string_view what) {
  if (!step) return std::move(builder).bind_empty_n(count);
  const std::size_t before = builder.record().bindings.size();
  PassBuilder bound = step(std::move(builder));
  if (bound.record().bindings.size() != before + count) {
    tavik_panic("assertion failed: the " + std::string(what) + " bind " + std::to_string(count) +
                " slots, as the pass's kernel reads them");
  }
  return bound;
}

}  // namespace tavik_render_graph
