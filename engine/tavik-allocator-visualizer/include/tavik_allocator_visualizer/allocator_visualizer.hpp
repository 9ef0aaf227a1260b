#pragma once
// A look into the GPU memory allocator of the running back end: the windows
// "Allocator Breakdown" (every allocation, largest first) and "Allocator
// Memory Blocks" (memory heaps and types, a map of each memory object, and a
// window per block the user opens), and a plain-text report. Only the Vulkan
// back end has an allocator to show; a device of any other back end gets no
// windows and no report.
//
// Each view works on a copy of the allocator's state taken under the
// allocator's lock (see tavik_render_backend_vulkan/allocator_state.hpp), so
// resource creation on other threads waits only for the copy, never for the
// drawing. Render thread, inside an ImGui frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <imgui.h>

#include <vector>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_vulkan/allocator_state.hpp"

namespace tavik_allocator_visualizer {

using tavik_render_backend_api::RenderBackendType;
using tavik_render_backend_vulkan::AllocatorState;

// The most allocations a report lists, whatever the caller asks for.
inline constexpr std::size_t kMaxReportedAllocations = 65535;

struct ColorScheme {
  std::array<std::uint8_t, 3> free{159, 159, 159};
  std::array<std::uint8_t, 3> linear{91, 206, 250};
  std::array<std::uint8_t, 3> non_linear{250, 169, 184};
};

class AllocatorWindows {
 public:
  // Empty for a device without an allocator to show.
  static std::optional<AllocatorWindows> create(const tavik_render_backend_api::Device& device);

  RenderBackendType backend() const { return backend_; }
  const ColorScheme& colors() const { return colors_; }
  // Blocks whose own window is open, by index in the state's block list.
  std::set<std::size_t>& open_blocks() { return open_blocks_; }

 private:
  explicit AllocatorWindows(RenderBackendType backend) : backend_(backend) {}
  RenderBackendType backend_;
  ColorScheme colors_;
  std::set<std::size_t> open_blocks_;
};

// "DEVICE_LOCAL | HOST_VISIBLE"; "0x0" without flags.
std::string memory_property_text(std::uint32_t flags);

// A block map the memory-blocks view placed, in screen coordinates.
struct BlockMapItem {
  std::size_t block;
  ImVec2 min, max;
};

void breakdown_window(AllocatorWindows& windows, const tavik_render_backend_api::Device& device, bool* open);
// Returns the block maps drawn this frame.
std::vector<BlockMapItem> memory_blocks_window(AllocatorWindows& windows,
                                               const tavik_render_backend_api::Device& device, bool* open);

// The views drawn from a given state.
void breakdown_view(const AllocatorState& state);
std::vector<BlockMapItem> memory_blocks_view(AllocatorWindows& windows, const AllocatorState& state);

// The text report: heaps, memory types, blocks, then at most
// min(max_allocations, 65535) allocations, largest first.
std::string format_allocator_report(const AllocatorState& state, std::size_t max_allocations);
// Empty for a device without an allocator to show.
std::optional<std::string> allocator_report(const tavik_render_backend_api::Device& device,
                                            std::size_t max_allocations);
// The report and a line break on standard output; nothing without a report.
void print_allocator_report(const tavik_render_backend_api::Device& device, std::size_t max_allocations);

}  // namespace tavik_allocator_visualizer
