/*
 * Flattens per-LOD activation distances and part counts into one array of 32-bit words: three
 * header words, then three words per LOD.
 */
#include "tavik_scene_runtime_api/lod_table.hpp"

#include <bit>

#include "tavik_foundation/panic.hpp"

namespace tavik_scene_runtime_api {

std::vector<std::uint32_t> build_lod_table(std::span<const float> activation_values,
                                           std::span<const std::uint32_t> part_counts, std::uint32_t lod_count,
                                           std::uint32_t mesh_value, std::uint32_t part_offset) {
  // Equal lengths keep the index k - 1 below inside `activation_values` and make the header's
  // count match the number of triples.
  if (part_counts.size() != lod_count || activation_values.size() != part_counts.size()) {
    tavik_panic("Every LOD must have an activation distance and number of mesh parts defined.");
  }
  std::vector<std::uint32_t> table;
  table.reserve(3 + 3 * part_counts.size());
  table.push_back(lod_count);
  table.push_back(mesh_value);
  table.push_back(part_offset);
  std::uint32_t first_part = 0;
  for (std::size_t k = 0; k < part_counts.size(); ++k) {
    // Distances shift by one LOD: {0.5, 0.25, 0.1} is stored as 0, 0.5, 0.25.
    const float activation = k == 0 ? 0.0f : activation_values[k - 1];
    table.push_back(std::bit_cast<std::uint32_t>(activation));
    table.push_back(first_part);
    table.push_back(part_counts[k]);
    first_part += part_counts[k];  // unsigned: wraps by design
  }
  return table;
}

}  // namespace tavik_scene_runtime_api
