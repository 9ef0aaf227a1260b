#pragma once
// What one texel of "Visibility buffer indices" (four 16-bit unsigned
// channels) says: whether a triangle covers the pixel and, if so, its node,
// mesh part and triangle. The shaders that write and decode the target use
// the same packing from shaders/vbuffer_layout.glsl; this is its CPU side,
// for read-backs and tests. Pure functions, any thread.
//
// As one 64-bit word, channel 0 holding the low 16 bits: bit 63 covered,
// bits 42..62 node, bits 21..41 mesh part, bits 0..20 triangle.

#include <array>
#include <cstdint>
#include <optional>

namespace tavik_visibility_buffer {

inline constexpr std::uint32_t kIndexBits = 21;
inline constexpr std::uint32_t kMaxIndex = (1u << kIndexBits) - 1;
// The triangle of a surface decoded from clusters, whose triangle is none of
// the mesh part's: the G-buffer's first target holds its texture coordinates
// in place of barycentrics.
inline constexpr std::uint32_t kSurfaceTexCoordsTriangle = kMaxIndex;

struct VbufferTexel {
  std::uint32_t node = 0;
  std::uint32_t mesh_part = 0;
  std::uint32_t triangle = 0;
  friend bool operator==(const VbufferTexel&, const VbufferTexel&) = default;
};

using VbufferChannels = std::array<std::uint16_t, 4>;

// An index above `kMaxIndex` stops the program: it would alias another texel.
VbufferChannels encode_texel(const VbufferTexel& texel);
// Nothing for an uncovered texel (the cleared value, all channels 0).
std::optional<VbufferTexel> decode_texel(const VbufferChannels& channels);

}  // namespace tavik_visibility_buffer
