#include "tavik_clas_composer/static_batch.hpp"

#include <algorithm>
#include <cstring>

#include "tavik_foundation/panic.hpp"

namespace tavik_clas_composer {
namespace {
constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
constexpr std::uint32_t kPageFieldBits = 24;
}  // namespace

TieredBuild SlotPlanner::plan(const ClasTierPlan& plan, std::uint32_t first_tier) {
  TieredBuild build;
  const std::vector<TierCut>& tiers = *plan.tiers;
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
  for (const std::uint32_t cluster : build.clusters) slot_of_[cluster] = kNoSlot;
  build.record.first_tier = first_tier;
  build.record.finest_exponent = plan.finest_exponent;
  build.record.root_sphere = plan.root_sphere;
  return build;
}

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

std::uint32_t tiered_cluster_total(const ClasTierPlan& plan, std::uint32_t first_tier) {
  std::uint64_t total = 0;
  for (std::size_t t = first_tier; t < plan.tier_count(); ++t) total += (*plan.tiers)[t].cut.size();
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFF));
}

std::uint32_t global_cluster_ref(std::uint32_t cluster_ref, std::uint32_t page_base) {
  const std::uint64_t page = static_cast<std::uint64_t>(cluster_ref >> 8) + page_base;
  if (page > 0xFFFFFF) TAVIK_PANIC("global page {} exceeds the {}-bit clusterRef page field", page, kPageFieldBits);
  return cluster_ref + (page_base << 8);
}

std::array<std::uint8_t, kClusterTableEntryBytes> pack(const ClusterTableEntry& entry) {
  std::array<std::uint8_t, kClusterTableEntryBytes> bytes{};
  const std::uint32_t words[4] = {entry.cluster_ref, entry.page_base, entry.first_vertex, entry.omm_index_size_word};
  std::memcpy(bytes.data(), words, sizeof(words));
  std::memcpy(bytes.data() + 16, &entry.omm_array_address, 8);
  std::memcpy(bytes.data() + 24, &entry.omm_index_address, 8);
  return bytes;
}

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

}  // namespace tavik_clas_composer
