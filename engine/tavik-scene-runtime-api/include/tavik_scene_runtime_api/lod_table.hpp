#pragma once
// The level-of-detail table of a mesh as the GPU reads it: for every LOD the
// activation value from which it is used and the range of the mesh's parts it
// draws. The mesh database builds one per streamed mesh once its parts sit in
// the global mesh-part buffer. Pure; the caller owns the result.

#include <cstdint>
#include <span>
#include <vector>

namespace tavik_scene_runtime_api {

// Words: LOD count n, `mesh_value` (copied unchanged), `part_offset`, then per
// LOD k the bits of its activation value (0.0 for LOD 0, else activation value
// k - 1), its first part (wrapping sum of earlier part counts) and its part
// count: 3 + 3n words. The last activation value is never written.
//
// The three lengths must agree (one activation value and one part count per
// LOD); otherwise the mesh asset is broken and the program stops.
std::vector<std::uint32_t> build_lod_table(std::span<const float> activation_values,
                                           std::span<const std::uint32_t> part_counts, std::uint32_t lod_count,
                                           std::uint32_t mesh_value, std::uint32_t part_offset);

}  // namespace tavik_scene_runtime_api
