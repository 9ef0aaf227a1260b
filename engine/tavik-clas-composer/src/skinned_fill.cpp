#include "tavik_clas_composer/skinned_fill.hpp"

#include <algorithm>
#include <optional>

namespace tavik_clas_composer {
namespace {

constexpr std::uint32_t kPageSizeLog2 = 17;
constexpr std::uint64_t kPageSize = std::uint64_t{1} << kPageSizeLog2;
constexpr std::uint32_t kUnmapped = 0x80000000u;
constexpr std::uint32_t kSkinnedPoolPageLimit = 8192;

bool mapped(std::span<const std::uint32_t> table, std::uint64_t page) {
  return page < table.size() && (table[page] & kUnmapped) == 0;
}

// The fill record cluster i falls in: the last whose first cluster is at most i.
const SkinnedClasFillRecord* record_of(std::span<const SkinnedClasFillRecord> records, std::uint32_t i) {
  const auto after = std::upper_bound(records.begin(), records.end(), i, [](std::uint32_t value, const auto& record) {
    return value < record.first_cluster;
  });
  if (after == records.begin()) return nullptr;
  const SkinnedClasFillRecord& record = *std::prev(after);
  return i - record.first_cluster < record.cluster_count ? &record : nullptr;
}

// Address of the first byte of the cluster's page, posed copy first.
std::optional<std::uint64_t> page_address(const SkinnedFillInputs& in, const SkinnedClasFillRecord& record,
                                          std::uint32_t page) {
  if (in.pool_addresses.empty()) return std::nullopt;
  const std::uint64_t skinned = std::uint64_t{record.fill_parameters[0]} + page;
  // A skinned pool is one slice of at most 8192 pages.
  if (mapped(in.skinned_page_table, skinned) && in.skinned_page_table[skinned] < kSkinnedPoolPageLimit) {
    return in.pool_addresses[0] + (std::uint64_t{in.skinned_page_table[skinned]} << kPageSizeLog2);
  }
  const std::uint64_t main = std::uint64_t{record.fill_parameters[1]} + page;
  if (!mapped(in.main_page_table, main)) return std::nullopt;
  const std::uint32_t physical = in.main_page_table[main];
  const std::uint32_t slice = physical >> in.main_slice_shift;
  if (slice >= in.main_slice_count || std::size_t{slice} + 1 >= in.pool_addresses.size()) return std::nullopt;
  const std::uint32_t in_slice = physical & ((1u << in.main_slice_shift) - 1u);
  return in.pool_addresses[slice + 1] + (std::uint64_t{in_slice} << kPageSizeLog2);
}

void put64(ClusterSourceRecord& out, std::size_t word, std::uint64_t value) {
  out[word] = static_cast<std::uint32_t>(value);
  out[word + 1] = static_cast<std::uint32_t>(value >> 32);
}

ClusterSourceRecord cluster_record(const SkinnedFillInputs& in, std::uint32_t i) {
  ClusterSourceRecord out{};
  const SkinnedClasFillRecord* record = record_of(in.fill_records, i);
  if (record == nullptr || in.sources == nullptr) return out;
  const auto source = in.sources->find(record->source_handle);
  if (source == in.sources->end()) return out;
  const std::uint64_t at = std::uint64_t{i - record->first_cluster} * kClusterLocatorWords;
  if (at + kClusterLocatorWords > source->second.size()) return out;
  const std::uint32_t* locator = source->second.data() + at;
  const std::uint32_t offset = locator[1];
  const std::uint32_t vertices = locator[2] & 0xFFFF;
  const std::uint32_t triangles = locator[2] >> 16;
  if (vertices > kDeviceClusterLimit || triangles > kDeviceClusterLimit) return out;
  if (std::uint64_t{offset} + vertices * kClusterVertexStride + triangles * 4u > kPageSize) return out;
  const std::optional<std::uint64_t> page = page_address(in, *record, locator[0]);
  if (!page) return out;

  const bool micromaps = record->micromap_handle_buffer != kNoBindlessHandle;
  const std::uint64_t vertex_address = *page + offset;
  out[0] = locator[3];
  out[1] = 0;
  out[2] = triangles | (vertices << 9) | (kClusterIndexFormat8Bit << 24) |
           ((micromaps ? record->micromap_parameter & 0xF : 0u) << 28);
  out[3] = micromaps ? 0u : kClusterGeometryOpaque;
  out[4] = 1u | (kClusterVertexStride << 16);
  out[5] = 0;
  put64(out, 6, vertex_address + std::uint64_t{vertices} * kClusterVertexStride);
  put64(out, 8, vertex_address);
  put64(out, 10, 0);
  put64(out, 12, micromaps ? record->micromap_first_address : 0);
  put64(out, 14, micromaps ? record->micromap_second_address : 0);
  return out;
}

}  // namespace

std::vector<ClusterSourceRecord> fill_skinned_cluster_records(const SkinnedFillInputs& inputs) {
  std::vector<ClusterSourceRecord> records(inputs.total_clusters);
  for (std::uint32_t i = 0; i < inputs.total_clusters; ++i) records[i] = cluster_record(inputs, i);
  return records;
}

}  // namespace tavik_clas_composer
