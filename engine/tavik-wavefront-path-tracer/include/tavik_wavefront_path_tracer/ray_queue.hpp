#pragma once
// Ray queues of the wavefront path tracer: the GPU buffers through which rays
// move from one stage of a bounce to the next, and the per-pixel dispatch rule
// that every pixel-wide pass of the tracer uses. A queue is declared anew in
// each frame's render graph (its counter uploaded as 0) and lives only for that
// frame. Render thread only, while the frame's graph is built.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_wavefront_path_tracer {

// Threads per group of every per-pixel kernel.
inline constexpr std::uint32_t kPixelGroupSize = 64;
// The largest group count of one dispatch dimension.
inline constexpr std::uint32_t kMaxGroupsPerDimension = 65535;

struct Dispatch {
  std::uint32_t x = 1;
  std::uint32_t y = 1;
  std::uint32_t z = 1;
  friend bool operator==(const Dispatch&, const Dispatch&) = default;
};

// Groups of 64 over `item_count` items (at least one group), spilling into y
// only to keep x within the dimension limit; kernels ignore indices past the count.
Dispatch per_pixel_dispatch(std::uint64_t item_count);

struct WavefrontRayQueue {
  tavik_render_graph::RenderGraphBuffer directions;
  tavik_render_graph::RenderGraphBuffer positions;
  tavik_render_graph::RenderGraphBuffer counter;
  std::optional<tavik_render_graph::RenderGraphBuffer> pixel_mapping;
  // Directions packed into 4 bytes instead of three floats.
  bool compressed_directions = false;

  // Declares "WFPT ray directions <name>", "WFPT ray positions <name>", "WFPT
  // ray counter <name>" (one zero u32) and, when asked, "WFPT pixel mapping <name>".
  static WavefrontRayQueue with_options(tavik_render_graph::RenderGraph& graph, std::uint64_t capacity,
                                        bool compressed_directions, bool pixel_mapping, std::string_view name);

  // Directions, positions, counter and pixel mapping (or one empty slot), all
  // read-write, then the compressed flag as a 4-byte constant.
  tavik_render_graph::PassBuilder bind_to_pass(tavik_render_graph::PassBuilder builder) const;
};

struct PrimaryRayQueue;

// The camera rays' queue of a width × height image: capacity width × height,
// full directions, no pixel mapping, named "primary".
PrimaryRayQueue create_primary_queue(tavik_render_graph::RenderGraph& graph, std::uint32_t width, std::uint32_t height);

// One camera ray slot per pixel of a width × height image; slot i is pixel i,
// so the queue keeps full directions and no pixel mapping.
struct PrimaryRayQueue {
  WavefrontRayQueue queue;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::uint64_t pixel_count() const { return std::uint64_t{width} * height; }
};

}  // namespace tavik_wavefront_path_tracer
