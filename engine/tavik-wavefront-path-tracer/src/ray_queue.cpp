/*
 * Sizes compute dispatches over per-pixel work and declares the render-graph buffers of a ray
 * queue. The queue's slots for directions, positions and the optional pixel mapping share one
 * capacity, next to a one-word counter that starts at zero. The options chosen at creation also
 * decide what bind_to_pass later hands to a kernel, so layout and binding stay in step.
 */
#include "tavik_wavefront_path_tracer/ray_queue.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tavik_wavefront_path_tracer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Rounds up to whole groups, and zero items still give one group. Past kMaxGroupsPerDimension the
// groups wrap into rows: one group over the limit gives x at the limit and y = 2, so more groups
// may run than there are items.
Dispatch per_pixel_dispatch(std::uint64_t item_count) {
  const std::uint64_t groups = std::max<std::uint64_t>(1, (item_count + kPixelGroupSize - 1) / kPixelGroupSize);
  const std::uint64_t x = std::min<std::uint64_t>(groups, kMaxGroupsPerDimension);
  const std::uint64_t y = (groups + kMaxGroupsPerDimension - 1) / kMaxGroupsPerDimension;
  return {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 1};
}

WavefrontRayQueue WavefrontRayQueue::with_options(rg::RenderGraph& graph, std::uint64_t capacity,
                                                  bool compressed_directions, bool pixel_mapping,
                                                  std::string_view name) {
  const api::BufferCreateDesc storage{api::MemoryLocation::GpuOnly, api::BufferUsage::Storage};
  const auto named = [&](std::string_view prefix) { return std::string(prefix) + std::string(name); };
  const std::uint64_t direction_bytes = compressed_directions ? 4 : 12;
  WavefrontRayQueue queue{
      .directions = graph.create_buffer(named("WFPT ray directions "), capacity * direction_bytes, storage),
      .positions = graph.create_buffer(named("WFPT ray positions "), capacity * 12, storage),
      .counter = graph.create_buffer_from_data(named("WFPT ray counter "), api::MemoryLocation::GpuOnly,
                                               api::BufferUsage::Storage,
                                               std::span<const std::uint32_t>(std::array<std::uint32_t, 1>{0})),
      .pixel_mapping = std::nullopt,
      .compressed_directions = compressed_directions,
  };
  if (pixel_mapping) queue.pixel_mapping = graph.create_buffer(named("WFPT pixel mapping "), capacity * 4, storage);
  return queue;
}

// Widening before the multiplication keeps the product in 64 bits; 65536 x 65536 would wrap to 0
// in 32.
PrimaryRayQueue create_primary_queue(rg::RenderGraph& graph, std::uint32_t width, std::uint32_t height) {
  return {WavefrontRayQueue::with_options(graph, std::uint64_t{width} * height, false, false, "primary"), width,
          height};
}

// Takes five binding positions whatever the options: a missing pixel mapping leaves an empty slot,
// so the constant after it stays in place.
rg::PassBuilder WavefrontRayQueue::bind_to_pass(rg::PassBuilder builder) const {
  builder = std::move(builder).write(directions).write(positions).write(counter);
  builder = pixel_mapping ? std::move(builder).write(*pixel_mapping) : std::move(builder).bind_empty();
  return std::move(builder).constants(std::uint32_t{compressed_directions ? 1u : 0u});
}

}  // namespace tavik_wavefront_path_tracer
