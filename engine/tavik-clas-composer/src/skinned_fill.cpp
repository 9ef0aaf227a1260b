/*
 * Computes on the CPU the source record of each cluster in a skinned batch and packs its triangle
 * indices into scratch. For a cluster number, cluster_record finds the fill record, then the
 * cluster's locator, then the page holding its data, and does its checks before it writes.
 * page_view prefers the skinned pool and falls back to the main one. A cluster that fails a check
 * yields a default record and leaves scratch alone.
 */
#include "tavik_clas_composer/skinned_fill.hpp"

#include <algorithm>
#include <optional>

namespace tavik_clas_composer {
namespace {

constexpr std::uint32_t kPageSizeLog2 = 17;
constexpr std::uint64_t kPageSize = std::uint64_t{1} << kPageSizeLog2;
constexpr std::uint32_t kUnmapped = 0x80000000u;
// At 2^17 bytes a page, 8192 pages span 2^30 bytes.
constexpr std::uint32_t kSkinnedPoolPageLimit = 8192;

// The 64-bit page number keeps base plus page from wrapping round to a low entry; pages beyond the
// table count as unmapped.
bool mapped(std::span<const std::uint32_t> table, std::uint64_t page) {
  return page < table.size() && (table[page] & kUnmapped) == 0;
}

// The fill record cluster i falls in: the last whose first cluster is at most i.
const SkinnedClasFillRecord* record_of(std::span<const SkinnedClasFillRecord> records, std::uint32_t i) {
  // Needs records sorted by first_cluster. An empty record shares its start with the next: with
  // starts 0, 3, 3 and counts 3, 0, 5, cluster 3 resolves to the third record.
  const auto after = std::upper_bound(records.begin(), records.end(), i, [](std::uint32_t value, const auto& record) {
    return value < record.first_cluster;
  });
  if (after == records.begin()) return nullptr;
  const SkinnedClasFillRecord& record = *std::prev(after);
  return i - record.first_cluster < record.cluster_count ? &record : nullptr;
}

// The cluster's page, posed copy first: its address and its words.
struct PageView {
  std::uint64_t address = 0;
  std::span<const std::uint32_t> words;  // from the page's first word to the end of its slice
};

std::optional<PageView> page_view(const SkinnedFillInputs& in, const SkinnedClasFillRecord& record,
                                  std::uint32_t page) {
  if (in.pool_addresses.empty()) return std::nullopt;
  const auto view = [](std::uint64_t slice_address, std::span<const std::uint32_t> slice, std::uint64_t byte) {
    // Clamping keeps subspan within bounds; a page beyond the slice gives no words, and
    // cluster_record then refuses a cluster that has data.
    const std::size_t word = std::min<std::size_t>(byte / 4, slice.size());
    return PageView{slice_address + byte, slice.subspan(word)};
  };
  const std::uint64_t skinned = std::uint64_t{record.fill_parameters[0]} + page;
  // A skinned pool is one slice of at most 8192 pages.
  if (mapped(in.skinned_page_table, skinned) && in.skinned_page_table[skinned] < kSkinnedPoolPageLimit) {
    return view(in.pool_addresses[0], in.skinned_slice, std::uint64_t{in.skinned_page_table[skinned]} << kPageSizeLog2);
  }
  const std::uint64_t main = std::uint64_t{record.fill_parameters[1]} + page;
  if (!mapped(in.main_page_table, main)) return std::nullopt;
  // The high bits choose the slice and the low bits the page in it. With a shift of 3, physical
  // page 21 is page 5 of slice 2: byte 655360 from pool_addresses[3], since index 0 belongs to the
  // skinned pool.
  const std::uint32_t physical = in.main_page_table[main];
  const std::uint32_t slice = physical >> in.main_slice_shift;
  if (slice >= in.main_slice_count || std::size_t{slice} + 1 >= in.pool_addresses.size()) return std::nullopt;
  const std::uint32_t in_slice = physical & ((1u << in.main_slice_shift) - 1u);
  const std::span<const std::uint32_t> words =
      slice < in.main_slices.size() ? in.main_slices[slice] : std::span<const std::uint32_t>{};
  return view(in.pool_addresses[slice + 1], words, std::uint64_t{in_slice} << kPageSizeLog2);
}

ClusterSourceRecord cluster_record(const SkinnedFillInputs& in, std::uint32_t i, std::span<std::uint32_t> scratch) {
  ClusterSourceRecord out{};
  const SkinnedClasFillRecord* record = record_of(in.fill_records, i);
  if (record == nullptr || in.sources == nullptr) return out;
  const auto source = in.sources->find(record->source_handle);
  if (source == in.sources->end()) return out;
  const std::uint64_t at = std::uint64_t{i - record->first_cluster} * kClusterLocatorWords;
  if (at + kClusterLocatorWords > source->second.size()) return out;
  // The words are page, byte offset in that page, counts and id. The two counts share a word:
  // 0x00400030 means 48 vertices and 64 triangles.
  const std::uint32_t* locator = source->second.data() + at;
  const std::uint32_t offset = locator[1];
  const std::uint32_t vertices = locator[2] & 0xFFFF;
  const std::uint32_t triangles = locator[2] >> 16;
  if (vertices > kDeviceClusterLimit || triangles > kDeviceClusterLimit || offset % 4 != 0) return out;
  // Vertices come first, then one word per triangle, and both must end within the same page.
  if (std::uint64_t{offset} + vertices * kClusterVertexStride + triangles * 4u > kPageSize) return out;
  // Cluster i owns a fixed region of scratch, so its place does not depend on the sizes of other
  // clusters.
  const std::uint64_t first_index_byte = std::uint64_t{i} * kSkinnedClusterIndexBytes;
  if (first_index_byte + kSkinnedClusterIndexBytes > std::uint64_t{scratch.size()} * 4) return out;
  const std::optional<PageView> page = page_view(in, *record, locator[0]);
  if (!page) return out;

  const std::uint64_t triangle_word = (offset + std::uint64_t{vertices} * kClusterVertexStride) / 4;
  // The cluster's data must lie in the slice the kernel reads it from.
  if ((vertices | triangles) != 0 && triangle_word + triangles > page->words.size()) return out;
  const auto word_of = [&](std::uint32_t t) {
    return triangle_word + t < page->words.size() ? page->words[triangle_word + t] : 0u;
  };
  for (std::uint32_t w = 0; w < packed_index_words(triangles); ++w) {
    scratch[first_index_byte / 4 + w] = packed_index_word(word_of, triangles, w);
  }
  const bool micromaps = record->micromap_handle_buffer != kNoBindlessHandle;
  // Indices are addressed in the scratch copy but vertices directly in the pool page, so that page
  // must stay in place until the build has read it.
  return pack(TriangleClusterSource{.id = locator[3],
                                    .triangle_count = triangles,
                                    .vertex_count = vertices,
                                    .micromaps = micromaps,
                                    .micromap_index_format = record->micromap_parameter,
                                    .micromap_index_stride = 0,
                                    .index_address = in.index_scratch_address + first_index_byte,
                                    .vertex_address = page->address + offset,
                                    .micromap_array_address = record->micromap_first_address,
                                    .micromap_index_address = record->micromap_second_address});
}

}  // namespace

std::vector<ClusterSourceRecord> fill_skinned_cluster_records(const SkinnedFillInputs& inputs,
                                                              std::span<std::uint32_t> index_scratch) {
  // One slot per cluster number, so a refused cluster does not shift the records after it.
  std::vector<ClusterSourceRecord> records(inputs.total_clusters);
  for (std::uint32_t i = 0; i < inputs.total_clusters; ++i) records[i] = cluster_record(inputs, i, index_scratch);
  return records;
}

}  // namespace tavik_clas_composer
