/*
 * Fills the source records for a batch on the CPU, from the same kind of inputs the compute pass
 * gets. For each table entry it resolves the page through the page table, checks the bounds,
 * copies positions and packed indices into the scratch, and returns a record whose addresses point
 * at those copies. An entry that fails a check yields a default record and leaves the scratch
 * untouched.
 */
#include "tavik_clas_composer/static_fill.hpp"

#include "tavik_cluster_world/cluster_page_layout.h"

namespace tavik_clas_composer {
namespace {

namespace layout = tavik_cluster_world::layout;

// Whether the cluster's data lies within its page and its copies within the scratch.
bool fits(const ClusterTableEntry& entry, std::size_t scratch_words) {
  // Widened to 64 bits so the products below cannot wrap and slip past a limit.
  const std::uint64_t vertices = entry.vertex_count;
  const std::uint64_t triangles = entry.triangle_count;
  if (vertices > kDeviceClusterLimit || triangles > kDeviceClusterLimit) return false;
  if (entry.page_offset % 4 != 0) return false;
  // In the page, the positions are followed by one word per triangle. With 12-byte vertices, 64
  // vertices and 100 triangles need 768 + 400 = 1168 bytes.
  if (entry.page_offset + vertices * kClusterVertexStride + triangles * 4 > layout::kClusterPageSize) return false;
  const std::uint64_t scratch_bytes = std::uint64_t{scratch_words} * 4;
  const std::uint64_t index_words = packed_index_words(entry.triangle_count);
  return std::uint64_t{entry.first_vertex} * kClusterVertexStride + vertices * kClusterVertexStride <= scratch_bytes &&
         entry.first_index_byte % 4 == 0 && entry.first_index_byte + index_words * 4 <= scratch_bytes;
}

ClusterSourceRecord cluster_record(const StaticFillInputs& in, const ClusterTableEntry& entry,
                                   std::span<std::uint32_t> scratch) {
  const std::uint32_t page = entry.cluster_ref >> 8;
  if (page >= in.main_page_table.size() || in.pool_addresses.empty()) return {};
  const std::uint32_t physical = in.main_page_table[page];
  if (!layout::clusterPageIsMapped(physical)) return {};
  const std::uint32_t slice = layout::clusterPageSlice(physical, in.main_slice_shift);
  // Pool address 0 is the scratch, so slice s needs an entry at s + 1.
  if (slice >= in.slices.size() || std::size_t{slice} + 1 >= in.pool_addresses.size()) return {};
  if (!fits(entry, scratch.size())) return {};
  const std::span<const std::uint32_t> words = in.slices[slice];
  const std::uint64_t data = layout::clusterPageWordOffset(physical, in.main_slice_shift) + entry.page_offset / 4;
  const std::uint64_t position_words = std::uint64_t{entry.vertex_count} * 3;
  // Reads past the end of the slice give 0 instead of touching memory outside it.
  const auto word_at = [&](std::uint64_t w) { return data + w < words.size() ? words[data + w] : 0u; };

  // Three words per vertex, copied as raw bits without conversion.
  for (std::uint64_t w = 0; w < position_words; ++w) scratch[entry.first_vertex * 3 + w] = word_at(w);
  const auto triangle_word = [&](std::uint32_t t) { return word_at(position_words + t); };
  // Repacks from one word per triangle to one byte per index, one output word at a time.
  for (std::uint32_t w = 0; w < packed_index_words(entry.triangle_count); ++w) {
    scratch[entry.first_index_byte / 4 + w] = packed_index_word(triangle_word, entry.triangle_count, w);
  }
  // Table offsets are relative to the scratch, so adding its GPU address makes them absolute.
  const std::uint64_t base = in.pool_addresses[0];
  // Index format and stride come from the same word: the low 4 bits and the low 16 bits.
  return pack(TriangleClusterSource{.id = entry.cluster_ref,
                                    .triangle_count = entry.triangle_count,
                                    .vertex_count = entry.vertex_count,
                                    .micromaps = entry.omm_array_address != 0,
                                    .micromap_index_format = entry.omm_index_size_word & 0xF,
                                    .micromap_index_stride = entry.omm_index_size_word & 0xFFFF,
                                    .index_address = base + entry.first_index_byte,
                                    .vertex_address = base + std::uint64_t{entry.first_vertex} * kClusterVertexStride,
                                    .micromap_array_address = entry.omm_array_address,
                                    .micromap_index_address = entry.omm_index_address});
}

}  // namespace

// Failed entries keep their place, so record i always belongs to table entry i.
std::vector<ClusterSourceRecord> fill_static_cluster_records(const StaticFillInputs& inputs,
                                                             std::span<std::uint32_t> scratch) {
  std::vector<ClusterSourceRecord> records;
  records.reserve(inputs.table.size());
  for (const ClusterTableEntry& entry : inputs.table) records.push_back(cluster_record(inputs, entry, scratch));
  return records;
}

}  // namespace tavik_clas_composer
