#include "tavik_clas_composer/composer.hpp"

#include <algorithm>
#include <chrono>

#include "log_target.hpp"
#include "tavik_clas_composer/toggles.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_clas_composer {

TAVIK_FEATURE_TOGGLE(kClasMemoryBudget, "3c51e4bb1bcb9336", std::size_t{805306368});
TAVIK_FEATURE_TOGGLE(kAllowClusterOpacityMicromaps, "9aca0adb8bec0eac", true);

namespace {

constexpr std::uint64_t kReleaseDelayFrames = 3;
constexpr std::uint64_t kAbsentWarningFrames = 600;
constexpr auto kAdmissionBudget = std::chrono::nanoseconds(2'000'000);

std::uint32_t demand_of(std::span<const std::uint32_t> demand, std::uint32_t mesh) {
  if (mesh >= demand.size() || demand[mesh] == kNoDemand) return 0;
  return demand[mesh];
}

}  // namespace

void MeshletClasComposer::grow_tables(std::uint32_t mesh) {
  const std::size_t size = static_cast<std::size_t>(mesh) + 1;
  if (plans_.size() >= size) return;
  plans_.resize(size);
  names_.resize(size);
  states_.resize(size);
  tier_refs_.resize(size);
}

void MeshletClasComposer::register_mesh(std::uint32_t mesh, std::shared_ptr<const ClasTierPlan> plan,
                                        std::string name) {
  grow_tables(mesh);
  if (states_[mesh]) return;
  if (std::ranges::any_of(pending_, [mesh](const PendingClasBuild& p) { return p.mesh == mesh; })) return;
  if (!plan) return;
  names_[mesh] = std::move(name);
  plans_[mesh] = plan;
  pending_.push_back({std::move(plan), mesh, false});
}

StaticBatchPlan MeshletClasComposer::build_pending(const ClusterResidency& residency,
                                                   std::span<const std::uint32_t> demand, ClasBatchBuilder* builder) {
  ++frame_;
  release_deferred();
  install_results();
  if (frame_ % kCheckPeriodFrames == 0) {
    update_tier_bias();
    queue_batch_compaction();
  }
  queue_demand_rebuilds(residency, demand);
  encode_pending_tier_gathers();
  if (pending_.empty()) {
    absent_meshes_ = 0;
    return {};
  }
  StaticBatchPlan plan = admit_and_plan(residency, demand);
  if (absent_meshes_ != 0 && frame_ - last_absent_warning_ >= kAbsentWarningFrames) {
    TAVIK_WARN(kLogTarget,
               "RT CLAS: {} meshes are absent from ray tracing — coarsest-tier pages not resident. Transient while "
               "their root-prefix fallback pins are being serviced; permanent for meshes whose fallback pin was "
               "refused.",
               absent_meshes_);
    last_absent_warning_ = frame_;
  }
  plan.batch_id = next_batch_id_++;
  // Without cluster acceleration structures nothing is built, so nothing is published.
  if (builder != nullptr && !plan.entries.empty()) queue_results(plan, builder->build(plan));
  return plan;
}

StaticBatchPlan MeshletClasComposer::admit_and_plan(const ClusterResidency& residency,
                                                    std::span<const std::uint32_t> demand) {
  StaticBatchPlan plan;
  absent_meshes_ = 0;
  const auto start = std::chrono::steady_clock::now();
  std::deque<PendingClasBuild> waiting = std::move(pending_);
  pending_.clear();
  const auto put_back = [this](PendingClasBuild entry) { pending_.push_back(std::move(entry)); };
  const auto count_absent = [this](std::uint32_t mesh) {
    if (!states_[mesh]) ++absent_meshes_;
  };
  for (PendingClasBuild& entry : waiting) {
    const bool admitted_any = !plan.entries.empty();
    if (admitted_any && std::chrono::steady_clock::now() - start > kAdmissionBudget) {
      put_back(std::move(entry));
      continue;
    }
    const ClasTierPlan& tiers = *entry.plan;
    const std::optional<std::uint32_t> first_page = residency.first_page(entry.mesh);
    if (!first_page || *first_page == kUnassignedPage) {
      put_back(std::move(entry));
      continue;
    }
    TieredBuild build;
    std::uint32_t first_tier = 0;
    if (!tiers.tiers || tiers.skinned) {
      if (!residency.mesh_pages_resident(entry.mesh)) {
        count_absent(entry.mesh);
        put_back(std::move(entry));
        continue;
      }
      build = SlotPlanner::plan_whole(tiers);
    } else {
      const std::optional<std::uint32_t> finest = finest_resident_tier(*tiers.tiers, *first_page, residency);
      if (!finest) {
        count_absent(entry.mesh);
        put_back(std::move(entry));
        continue;
      }
      first_tier = target_tier(tiers.tier_count(), demand_of(demand, entry.mesh), bias_.tier_bias, *finest);
      const std::optional<ClasMeshState>& current = states_[entry.mesh];
      if (!entry.compaction && current && current->built_tier == first_tier) {
        queued_.erase(entry.mesh);
        continue;
      }
      if (admitted_any && tiered_cluster_total(tiers, first_tier) + plan.cluster_count > kMaxBatchClusters) {
        put_back(std::move(entry));
        continue;
      }
      build = slot_planner_.plan(tiers, first_tier);
    }
    if (admitted_any && build.clusters.size() + plan.cluster_count > kMaxBatchClusters) {
      put_back(std::move(entry));
      continue;
    }
    ClasBatchEntry batch_entry{.mesh = entry.mesh,
                               .first_tier = first_tier,
                               .first_slot = plan.cluster_count,
                               .page_base = *first_page,
                               .clusters = {},
                               .record = std::nullopt};
    batch_entry.clusters.reserve(build.clusters.size());
    for (const std::uint32_t cluster : build.clusters) {
      ClusterBuildInfo info = tiers.clusters[cluster];
      info.cluster_ref = global_cluster_ref(info.cluster_ref, *first_page);
      batch_entry.clusters.push_back(info);
    }
    if (tiers.tiers) batch_entry.record = std::move(build.record);
    plan.cluster_count += static_cast<std::uint32_t>(batch_entry.clusters.size());
    plan.entries.push_back(std::move(batch_entry));
  }
  return plan;
}

void MeshletClasComposer::queue_results(const StaticBatchPlan& plan, std::uint64_t slab_bytes) {
  ClasBatch batch{.meshes = {}, .slab_bytes = slab_bytes, .live = 0};
  for (const ClasBatchEntry& entry : plan.entries) {
    batch.meshes.push_back(entry.mesh);
    results_.push_back({.state = {.batch_id = plan.batch_id,
                                  .built_tier = entry.first_tier,
                                  .cluster_count = static_cast<std::uint32_t>(entry.clusters.size()),
                                  .first_slot = entry.first_slot,
                                  .holds_dst_addresses = true},
                        .mesh = entry.mesh,
                        .record = entry.record});
  }
  batches_[plan.batch_id] = std::move(batch);
}

void MeshletClasComposer::install_results() {
  std::vector<PublishedClasResult> results = std::move(results_);
  results_.clear();
  for (PublishedClasResult& result : results) {
    published_meshes_.push_back(result.mesh);
    queued_.erase(result.mesh);
    if (auto batch = batches_.find(result.state.batch_id); batch != batches_.end()) ++batch->second.live;
    const std::optional<ClasMeshState> old = std::exchange(states_[result.mesh], result.state);
    if (old) {
      if (auto batch = batches_.find(old->batch_id); batch != batches_.end()) {
        if (batch->second.live <= 1) {
          batches_.erase(batch);
        } else {
          --batch->second.live;
        }
      }
    }
    if (!result.record) {
      retire_tier_refs(result.mesh);
      tier_refs_changed_.push_back(result.mesh);
    } else {
      pending_gathers_.push_back(std::move(result));
    }
  }
}

void MeshletClasComposer::retire_tier_refs(std::uint32_t mesh) {
  std::optional<TierRefs> old = std::exchange(tier_refs_[mesh], std::nullopt);
  if (old && old->in_arena) deferred_ranges_.push_back({frame_, old->base, old->length});
}

void MeshletClasComposer::release_deferred() {
  std::erase_if(deferred_ranges_, [this](const DeferredArenaRange& range) {
    if (range.frame + kReleaseDelayFrames > frame_) return false;
    arena_.release(range.offset, range.length);
    return true;
  });
}

void MeshletClasComposer::encode_pending_tier_gathers() {
  std::vector<PublishedClasResult> gathers = std::move(pending_gathers_);
  pending_gathers_.clear();
  const auto start = std::chrono::steady_clock::now();
  bool gathered_any = false;
  for (PublishedClasResult& gather : gathers) {
    if (gathered_any && std::chrono::steady_clock::now() - start > kAdmissionBudget) {
      pending_gathers_.push_back(std::move(gather));
      continue;
    }
    std::optional<ClasMeshState>& state = states_[gather.mesh];
    if (!state || !state->holds_dst_addresses) continue;
    const TierBuildRecord& record = *gather.record;
    TierTable table = build_tier_table(record.tier_slots, record.tier_levels, record.first_tier);
    if (table.slots.empty()) continue;
    const auto n = static_cast<std::uint32_t>(table.slots.size());
    TierRefs refs{.tier_table = std::move(table.ranges),
                  .levels = std::move(table.levels),
                  .slots = std::move(table.slots),
                  .base = 0,
                  .in_arena = false,
                  .length = n,
                  .finest_exponent = record.finest_exponent,
                  .root_sphere = record.root_sphere};
    if (const std::optional<std::uint32_t> base = arena_.allocate(n)) {
      refs.base = *base;
      refs.in_arena = true;
    } else {
      TAVIK_WARN(kLogTarget, "RT tier refs arena full; {} gets its own buffer",
                 names_[gather.mesh] ? *names_[gather.mesh] : std::string("mesh"));
    }
    gathered_any = true;
    tier_refs_changed_.push_back(gather.mesh);
    state->holds_dst_addresses = false;
    retire_tier_refs(gather.mesh);
    tier_refs_[gather.mesh] = std::move(refs);
  }
}

void MeshletClasComposer::update_tier_bias() {
  bias_.update(memory_stats().slab_bytes, kClasMemoryBudget.get(), queued_.empty());
}

void MeshletClasComposer::queue_batch_compaction() {
  for (const auto& [id, batch] : batches_) {
    if (batch.live == 0 || batch.meshes.size() < 2 * static_cast<std::size_t>(batch.live)) continue;
    for (const std::uint32_t mesh : batch.meshes) {
      const std::optional<ClasMeshState>& state = states_[mesh];
      if (!state || state->batch_id != id || queued_.contains(mesh) || !plans_[mesh]) continue;
      queued_.insert(mesh);
      pending_.push_back({plans_[mesh], mesh, true});
    }
  }
}

void MeshletClasComposer::queue_demand_rebuilds(const ClusterResidency& residency,
                                                std::span<const std::uint32_t> demand) {
  std::vector<std::uint32_t> settled;
  std::vector<std::uint32_t> rebuild;
  for (std::uint32_t mesh = 0; mesh < demand.size(); ++mesh) {
    if (demand[mesh] == kNoDemand || mesh % kCheckPeriodFrames != frame_ % kCheckPeriodFrames) continue;
    if (mesh >= states_.size() || queued_.contains(mesh) || !states_[mesh] || !plans_[mesh] || !plans_[mesh]->tiers) {
      continue;
    }
    const std::optional<std::uint32_t> first_page = residency.first_page(mesh);
    if (!first_page || *first_page == kUnassignedPage) continue;
    const ClasTierPlan& plan = *plans_[mesh];
    const std::optional<std::uint32_t> finest = finest_resident_tier(*plan.tiers, *first_page, residency);
    if (!finest) continue;
    const std::uint32_t target = target_tier(plan.tier_count(), demand[mesh], bias_.tier_bias, *finest);
    const std::uint32_t current = states_[mesh]->built_tier;
    const std::size_t current_cut = current < plan.tier_count() ? (*plan.tiers)[current].cut.size() : 0;
    const DemandDecision decision =
        decide_demand(target, current, (*plan.tiers)[target].cut.size(), current_cut, coarsen_votes_[mesh]);
    if (decision.settled) settled.push_back(mesh);
    if (decision.rebuild) rebuild.push_back(mesh);
  }
  for (const std::uint32_t mesh : settled) coarsen_votes_.erase(mesh);
  for (const std::uint32_t mesh : rebuild) {
    queued_.insert(mesh);
    pending_.push_back({plans_[mesh], mesh, false});
  }
}

std::optional<ClasAddressRange> MeshletClasComposer::clas_address_range(std::uint32_t mesh) const {
  if (mesh >= states_.size() || !states_[mesh] || states_[mesh]->cluster_count == 0) return std::nullopt;
  if (const std::optional<TierRefs>& refs = tier_refs_[mesh]; refs && !refs->tier_table.empty()) {
    return ClasAddressRange{.source = ClasAddressRange::Source::TierRefs,
                            .batch_id = 0,
                            .first = refs->base + refs->tier_table.front().offset,
                            .count = refs->tier_table.front().count};
  }
  const ClasMeshState& state = *states_[mesh];
  if (!state.holds_dst_addresses) return std::nullopt;
  return ClasAddressRange{.source = ClasAddressRange::Source::BatchDstAddresses,
                          .batch_id = state.batch_id,
                          .first = state.first_slot,
                          .count = state.cluster_count};
}

ClasMemoryStats MeshletClasComposer::memory_stats() const {
  ClasMemoryStats stats{
      .slab_bytes = 0, .budget_bytes = kClasMemoryBudget.get(), .slabs = batches_.size(), .tier_bias = bias_.tier_bias};
  for (const auto& [id, batch] : batches_) stats.slab_bytes += batch.slab_bytes;
  return stats;
}

std::vector<std::uint64_t> MeshletClasComposer::take_published_meshes() { return std::exchange(published_meshes_, {}); }
std::vector<std::uint64_t> MeshletClasComposer::take_tier_refs_changed() {
  return std::exchange(tier_refs_changed_, {});
}

const ClasMeshState* MeshletClasComposer::state(std::uint32_t mesh) const {
  return mesh < states_.size() && states_[mesh] ? &*states_[mesh] : nullptr;
}
const TierRefs* MeshletClasComposer::tier_refs(std::uint32_t mesh) const {
  return mesh < tier_refs_.size() && tier_refs_[mesh] ? &*tier_refs_[mesh] : nullptr;
}

}  // namespace tavik_clas_composer
