#pragma once
// A test-global log of the Vulkan calls made through a recording function
// table: tests fill a `DeviceFunctions` value with captureless fakes that
// append one line per call (entry point and the fields that matter) and then
// compare the lines with the sequence they expect.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavik_render_backend_vulkan::recorded {

inline std::vector<std::string>& calls() {
  static std::vector<std::string> log;
  return log;
}

template <typename... Args>
void record(fmt::format_string<Args...> format, Args&&... args) {
  calls().push_back(fmt::format(format, std::forward<Args>(args)...));
}

// Distinct fake handles: 0x1000, 0x1001, ... in creation order.
template <typename Handle>
Handle next_handle() {
  static std::uint64_t next = 0x1000;
  return reinterpret_cast<Handle>(next++);
}

}  // namespace tavik_render_backend_vulkan::recorded
