#pragma once
// The records the path tracers write into a cache's frame buffers, as the
// cache's kernels read them (shaders/nrc_vertex.glsl holds the same layout).
// A training path's vertices may lie anywhere below the training vertex
// counter; each info names the vertex before it, and the path's terminating
// info names its last vertex.
//
// Plain values; the packing functions are pure.

#include <array>
#include <cstdint>

#include "tavik_nrc/frame_buffers.hpp"

namespace tavik_nrc {

struct NrcVertex {
  std::array<float, 3> position{};
  // Two 16-bit signed normalised octahedral coordinates each.
  std::uint32_t direction = 0;
  std::uint32_t normal = 0;
  // Diffuse rgb and roughness, four unsigned normalised bytes.
  std::uint32_t diffuse_roughness = 0;
  // Specular rgb and a zero byte.
  std::uint32_t specular = 0;
};
static_assert(sizeof(NrcVertex) == kVertexRecordSize);

struct NrcTrainingVertexInfo {
  // Radiance rgb then throughput rgb, as halves.
  std::array<std::uint16_t, 6> radiance_throughput{};
  std::uint32_t previous = 0xffffffffu;  // the vertex before it, or none
};
static_assert(sizeof(NrcTrainingVertexInfo) == kVertexInfoRecordSize);

// A terminating info: the path's last training vertex, with this bit when a
// cache query ends the path.
inline constexpr std::uint32_t kEndsAtQuery = 0x80000000u;
inline constexpr std::uint32_t kNoTrainingVertex = 0xffffffffu;

// Octahedral coordinates of a direction, packed as the kernels unpack them.
std::uint32_t pack_direction(const std::array<float, 3>& direction);
std::uint32_t pack_unorm4(const std::array<float, 4>& values);
NrcTrainingVertexInfo training_info(const std::array<float, 3>& radiance, const std::array<float, 3>& throughput,
                                    std::uint32_t previous);

}  // namespace tavik_nrc
