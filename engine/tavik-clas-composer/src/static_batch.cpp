/*
 * Does the CPU-side arithmetic around a batch of CLAS builds. SlotPlanner turns tier cuts into a
 * duplicate-free cluster list, and a slot is an index into that list. cluster_table then gives
 * each planned cluster its place in one shared scratch buffer, and pack turns an entry into the
 * bytes the kernel reads. Once the destination addresses are known, the size functions work out
 * how much of the slab was used and format it as a log line.
 */
#include "tavik_clas_composer/static_batch.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>

#include "tavik_clas_composer/cluster_source_record.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_clas_composer {
namespace {
constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
constexpr std::uint32_t kPageFieldBits = 24;
}  // namespace

// A cluster gets its slot the first time a cut names it, and later cuts reuse that slot. Cuts {5,
// 7} and {7, 9} give clusters {5, 7, 9} and tier slots {0, 1} and {1, 2}. Tiers before first_tier
// are left out of the record. plan.tiers is dereferenced unchecked, so it must be set.
TieredBuild SlotPlanner::plan(const ClasTierPlan& plan, std::uint32_t first_tier) {
  TieredBuild build;
  const std::vector<TierCut>& tiers = *plan.tiers;
  // The lookup is kept between calls and only grows; cluster ids index it unchecked, so they must
  // be below cluster_count().
  if (slot_of_.size() < plan.cluster_count()) slot_of_.resize(plan.cluster_count(), kNoSlot);
  for (std::size_t t = first_tier; t < tiers.size(); ++t) {
    std::vector<std::uint32_t> slots;
    slots.reserve(tiers[t].cut.size());
    for (const std::uint32_t cluster : tiers[t].cut) {
      if (slot_of_[cluster] == kNoSlot) {
        slot_of_[cluster] = static_cast<std::uint32_t>(build.clusters.size());
        build.clusters.push_back(cluster);
      }
      slots.push_back(slot_of_[cluster]);
    }
    build.record.tier_slots.push_back(std::move(slots));
    build.record.tier_levels.push_back(tiers[t].levels);
  }
  // Resets just the entries this call set, so the cost follows the build and not the mesh. A
  // leftover slot would make the next plan treat that cluster as placed and leave it out of its
  // list.
  for (const std::uint32_t cluster : build.clusters) slot_of_[cluster] = kNoSlot;
  build.record.first_tier = first_tier;
  build.record.finest_exponent = plan.finest_exponent;
  build.record.root_sphere = plan.root_sphere;
  return build;
}

// Slot and cluster index are equal here, so the cuts serve as slot lists unchanged and the lookup
// is not needed.
TieredBuild SlotPlanner::plan_whole(const ClasTierPlan& plan) {
  TieredBuild build;
  build.clusters.resize(plan.cluster_count());
  for (std::uint32_t i = 0; i < plan.cluster_count(); ++i) build.clusters[i] = i;
  if (plan.tiers) {
    for (const TierCut& tier : *plan.tiers) {
      build.record.tier_slots.push_back(tier.cut);
      build.record.tier_levels.push_back(tier.levels);
    }
    build.record.finest_exponent = plan.finest_exponent;
    build.record.root_sphere = plan.root_sphere;
  }
  return build;
}

// Counts a cluster once per cut that holds it, so this is an upper bound on what plan() builds:
// cuts {5, 7} and {7, 9} count 4 for 3 clusters. The result saturates instead of wrapping.
std::uint32_t tiered_cluster_total(const ClasTierPlan& plan, std::uint32_t first_tier) {
  std::uint64_t total = 0;
  for (std::size_t t = first_tier; t < plan.tier_count(); ++t) total += (*plan.tiers)[t].cut.size();
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFF));
}

// Moves only the page field, bits 8 and up; the low 8 bits pass through. Reference 0x205 with page
// base 0x10 becomes 0x1205.
std::uint32_t global_cluster_ref(std::uint32_t cluster_ref, std::uint32_t page_base) {
  // The 64-bit sum cannot wrap, so the range check sees the true page number.
  const std::uint64_t page = static_cast<std::uint64_t>(cluster_ref >> 8) + page_base;
  if (page > 0xFFFFFF) TAVIK_PANIC("global page {} exceeds the {}-bit clusterRef page field", page, kPageFieldBits);
  return cluster_ref + (page_base << 8);
}

std::array<std::uint8_t, kClusterTableEntryBytes> pack(const ClusterTableEntry& entry) {
  // The kernel reads little-endian words; this host is little-endian.
  std::array<std::uint8_t, kClusterTableEntryBytes> bytes{};
  const std::uint32_t head[4] = {entry.cluster_ref, entry.page_base, entry.first_vertex, entry.omm_index_size_word};
  // Vertex count fills the low half of the second word and triangle count the high half: 64 and
  // 100 give 0x00640040. Clamping keeps a large count from spilling into its neighbour.
  const std::uint32_t tail[4] = {
      entry.page_offset, std::min(entry.vertex_count, 0xFFFFu) | (std::min(entry.triangle_count, 0xFFFFu) << 16),
      entry.first_index_byte, 0};
  std::memcpy(bytes.data(), head, sizeof(head));
  std::memcpy(bytes.data() + 16, &entry.omm_array_address, 8);
  std::memcpy(bytes.data() + 24, &entry.omm_index_address, 8);
  std::memcpy(bytes.data() + 32, tail, sizeof(tail));
  return bytes;
}

// Positions of all clusters come first in the scratch, then all indices. With 12-byte vertices,
// clusters of 10 and 6 vertices and 9 and 6 indices put the indices at bytes 192 and 204, 212
// bytes in total.
ClusterTable cluster_table(const StaticBatchPlan& plan) {
  ClusterTable table;
  std::uint64_t vertices = 0;
  std::uint64_t index_bytes = 0;
  for (const ClasBatchEntry& entry : plan.entries) {
    for (const ClusterBuildInfo& cluster : entry.clusters) {
      vertices += cluster.vertex_count;
      // An index takes one byte, and each cluster is padded to a whole word: 9 indices use 12
      // bytes. The second loop must round the same way.
      index_bytes += (cluster.index_count + 3) / 4 * 4;
    }
  }
  const std::uint64_t positions = vertices * kClusterVertexStride;
  // This bound is what lets the offsets below be kept in 32 bits without loss.
  if (positions + index_bytes > 0xFFFFFFFFull) TAVIK_PANIC("a batch's position scratch passes 4 GiB");
  std::uint32_t first_vertex = 0;
  auto first_index = static_cast<std::uint32_t>(positions);
  for (const ClasBatchEntry& entry : plan.entries) {
    const std::uint64_t index_size = entry.omm_index_size_word & 0xFFFF;
    for (std::size_t c = 0; c < entry.clusters.size(); ++c) {
      const ClusterBuildInfo& cluster = entry.clusters[c];
      // The offset counts indices, not bytes, hence the multiplication by the index size below. A
      // cluster without an offset starts at 0.
      const std::uint64_t omm_first =
          entry.omm_index_offsets && c < entry.omm_index_offsets->size() ? (*entry.omm_index_offsets)[c] : 0;
      table.entries.push_back(
          {.cluster_ref = cluster.cluster_ref,
           .page_base = entry.page_base,
           .first_vertex = first_vertex,
           .omm_index_size_word = entry.has_omm ? entry.omm_index_size_word : 0,
           .omm_array_address = entry.has_omm ? entry.omm_array_address : 0,
           .omm_index_address = entry.has_omm ? entry.omm_index_address + omm_first * index_size : 0,
           .page_offset = cluster.page_offset,
           .vertex_count = cluster.vertex_count,
           .triangle_count = cluster.index_count / 3,
           .first_index_byte = first_index});
      first_vertex += cluster.vertex_count;
      first_index += (cluster.index_count + 3) / 4 * 4;
    }
  }
  // An empty plan still asks for one word, so the scratch buffer never has size zero.
  table.scratch_bytes = std::max<std::uint64_t>(positions + index_bytes, 4);
  return table;
}

// Takes the gap to the next address as a cluster's size, which assumes the results lie back to
// back. The last cluster has no successor and is given the median gap: addresses 0, 100, 300, 600
// yield 100, 200, 200, 300. Fewer than two addresses yield nothing.
std::vector<std::uint64_t> clas_sizes(std::span<const std::uint64_t> dst_addresses) {
  std::vector<std::uint64_t> sorted(dst_addresses.begin(), dst_addresses.end());
  std::ranges::sort(sorted);
  std::vector<std::uint64_t> sizes;
  if (sorted.size() < 2) return sizes;
  for (std::size_t i = 1; i < sorted.size(); ++i) sizes.push_back(sorted[i] - sorted[i - 1]);
  std::vector<std::uint64_t> ordered = sizes;
  std::ranges::sort(ordered);
  sizes.push_back(ordered[(sorted.size() - 1) / 2]);
  std::ranges::sort(sizes);
  return sizes;
}

ClasSizeMeasure measure_clas_sizes(std::span<const std::uint64_t> dst_addresses) {
  ClasSizeMeasure measure{.clusters = static_cast<std::uint32_t>(dst_addresses.size()),
                          .sizes = clas_sizes(dst_addresses),
                          .actual_bytes = 0,
                          .histogram = {}};
  for (const std::uint64_t size : measure.sizes) {
    measure.actual_bytes += size;
    // The last bucket also collects every size beyond the histogram's range.
    ++measure.histogram[std::min<std::uint64_t>(size / kClasSizeBucketBytes, kClasSizeBuckets - 1)];
  }
  return measure;
}

std::string clas_sizes_line(const ClasSizeMeasure& measure, std::uint64_t slab_bytes, const ClasPackingStats& running) {
  constexpr double kMiB = 1024.0 * 1024.0;
  const std::vector<std::uint64_t>& sizes = measure.sizes;
  // Element floor((n - 1) x fraction) of the sorted sizes; 0 when a batch of one cluster measured none.
  const auto at = [&sizes](std::size_t tenths) {
    return sizes.empty() ? std::uint64_t{0} : sizes[(sizes.size() - 1) * tenths / 10];
  };
  std::vector<std::string> buckets;
  for (std::size_t b = 0; b < kClasSizeBuckets; ++b) {
    // A bucket is labelled with its lower bound in bytes, and empty buckets are left out to keep
    // the line short.
    if (measure.histogram[b] != 0)
      buckets.push_back(fmt::format("{}:{}", b * kClasSizeBucketBytes, measure.histogram[b]));
  }
  return fmt::format(
      "CLAS sizes: batch {} clusters actual {:.2f} MiB in a {:.2f} MiB slab ({:.0f}% used) min {} p10 {} p50 {} p90 {} "
      "max {}; running {} clusters {:.1f} / {:.1f} MiB ({:.0f}%); hist[{}]",
      measure.clusters, static_cast<double>(measure.actual_bytes) / kMiB, static_cast<double>(slab_bytes) / kMiB,
      100.0 * static_cast<double>(measure.actual_bytes) / static_cast<double>(std::max<std::uint64_t>(slab_bytes, 1)),
      at(0), at(1), at(5), at(9), at(10), running.built_clusters, static_cast<double>(running.built_clas_bytes) / kMiB,
      static_cast<double>(running.built_slab_bytes) / kMiB,
      100.0 * static_cast<double>(running.built_clas_bytes) /
          static_cast<double>(std::max<std::uint64_t>(running.built_slab_bytes, 1)),
      fmt::join(buckets, " "));
}

}  // namespace tavik_clas_composer
