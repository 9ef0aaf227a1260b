#pragma once
// The two pixel-offset tables of ray-traced reflections, as the system uploads
// them: 64 sub-pixel sample offsets (four sets of 16, f32 pairs) and the
// spatial filter's 512 integer offsets (32 sets of 16 in eight radius levels
// of four sets, i32 pairs). Every set starts at (0, 0) and lists the rest by
// increasing distance; within a level the 60 other offsets are all
// different, and level 0 holds exactly those with 0 < x² + y² <= 18. Pure
// data, built once on first use; any thread may read it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavik_ray_traced_reflections {

inline constexpr std::size_t kSampleOffsetCount = 64;
inline constexpr std::size_t kOffsetsPerSet = 16;
inline constexpr std::size_t kSpatialOffsetSetCount = 32;
inline constexpr std::size_t kSpatialLevelCount = 8;
inline constexpr std::size_t kSetsPerLevel = kSpatialOffsetSetCount / kSpatialLevelCount;
// No spatial offset component lies outside ±12.
inline constexpr std::int32_t kSpatialOffsetLimit = 12;
// The largest offset length of each radius level, squared: 4.24, 5.66, 6.32,
// 7.21, 8.06, 9.22, 11.0 and 12.65 pixels.
inline constexpr std::array<std::int32_t, kSpatialLevelCount> kLevelRadiusSquared = {18, 32, 40, 52, 65, 85, 121, 160};

using SampleOffsets = std::array<std::array<float, 2>, kSampleOffsetCount>;
using SpatialResolveOffsets = std::array<std::array<std::int32_t, 2>, kSpatialOffsetSetCount * kOffsetsPerSet>;

const SampleOffsets& sample_offsets();
const SpatialResolveOffsets& spatial_resolve_offsets();

}  // namespace tavik_ray_traced_reflections
