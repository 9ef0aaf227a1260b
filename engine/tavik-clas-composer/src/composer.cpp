/*
 * Turns registered meshes into batched CLAS builds and tracks, per mesh, the built tier, the batch
 * holding it and its tier references. `build_pending` drives it once a frame: it advances the
 * frame counter behind the release and read-back delays, frees what has aged out, installs the
 * previous call's results, queues rebuilds, gathers tier references, then plans and records a new
 * batch. A recorded batch thus becomes a mesh's state one call later. The per-mesh tables share
 * the mesh index and grow together. `queued_` holds a rebuild's mesh until its result is
 * installed, so that demand and compaction do not queue it twice.
 */
#include "tavik_clas_composer/composer.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "log_target.hpp"
#include "tavik_clas_composer/skinned_fill.hpp"
#include "tavik_clas_composer/toggles.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_clas_composer {

// 768 MiB.
TAVIK_FEATURE_TOGGLE(kClasMemoryBudget, "3c51e4bb1bcb9336", std::size_t{805306368});
TAVIK_FEATURE_TOGGLE(kAllowClusterOpacityMicromaps, "9aca0adb8bec0eac", true);

namespace {

// Something retired in frame 10 is let go by the call of frame 13, so GPU work recorded in between
// can still read it.
constexpr std::uint64_t kReleaseDelayFrames = 3;
constexpr std::uint64_t kSizeReadbackDelayFrames = 5;
constexpr std::uint64_t kStatisticsPeriodFrames = 600;
constexpr std::size_t kStatisticsTopMeshes = 10;
constexpr std::uint64_t kAbsentWarningFrames = 600;

// A mesh without demand counts as asking for tier 0, the finest; `target_tier` then coarsens that
// by the bias and by what is resident.
std::uint32_t demand_of(std::span<const std::uint32_t> demand, std::uint32_t mesh) {
  if (mesh >= demand.size() || demand[mesh] == kNoDemand) return 0;
  return demand[mesh];
}

}  // namespace

// The tables only grow, and always together, so one bounds check on any of them covers the others.
// Code that handles registered meshes indexes them without a check.
void MeshletClasComposer::grow_tables(std::uint32_t mesh) {
  const std::size_t size = static_cast<std::size_t>(mesh) + 1;
  if (plans_.size() >= size) return;
  plans_.resize(size);
  names_.resize(size);
  states_.resize(size);
  tier_refs_.resize(size);
  skinned_tier_refs_.resize(size);
  skinned_entries_.resize(size);
}

void MeshletClasComposer::register_mesh(std::uint32_t mesh, std::shared_ptr<const ClasTierPlan> plan,
                                        std::string name) {
  grow_tables(mesh);
  // A mesh that already has a built state or a waiting entry keeps its first plan and name; a null
  // plan registers nothing beyond the table space.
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
  poll_size_readbacks();
  release_deferred();
  // Has to precede the demand check, which compares against the tier now built, and the gathers,
  // whose queue it fills.
  install_results();
  // The bias is updated before compaction and demand add to `queued_`, because an empty queue is
  // part of its test for a calm check.
  if (frame_ % kCheckPeriodFrames == 0) {
    update_tier_bias();
    queue_batch_compaction();
  }
  // Runs every frame, unlike the two checks above, because each call looks at only a share of the
  // meshes.
  queue_demand_rebuilds(residency, demand);
  if (frame_ % kStatisticsPeriodFrames == 0) log_memory_statistics();
  encode_pending_tier_gathers(builder);
  if (pending_.empty()) {
    absent_meshes_ = 0;
    return {};
  }
  std::vector<ClasMicromapBinding> micromaps;
  StaticBatchPlan plan = admit_and_plan(residency, demand, builder, micromaps);
  // Admission has just recounted the absent meshes. The warning repeats at most once per 600
  // frames while the count stays above zero.
  if (absent_meshes_ != 0 && frame_ - last_absent_warning_ >= kAbsentWarningFrames) {
    TAVIK_WARN(kLogTarget,
               "RT CLAS: {} meshes are absent from ray tracing — coarsest-tier pages not resident. Transient while "
               "their root-prefix fallback pins are being serviced; permanent for meshes whose fallback pin was "
               "refused.",
               absent_meshes_);
    last_absent_warning_ = frame_;
  }
  // The micromap arrays are built before the batch whose CLASes reference them.
  if (builder != nullptr && !micromaps.empty()) builder->build_micromaps(micromaps);
  plan.batch_id = next_batch_id_++;
  // Without cluster acceleration structures nothing is built, so nothing is published.
  if (builder == nullptr) return plan;
  const ClasBatchBuffers buffers = builder->record(plan);
  if (!plan.entries.empty()) queue_results(plan, buffers, std::move(micromaps));
  // A plan without clusters still returns a small read-back buffer, but there is nothing in it to
  // measure.
  if (buffers.addresses_readback && plan.cluster_count != 0) {
    size_readbacks_.push_back({frame_, buffers.addresses_readback, plan.cluster_count, buffers.slab_bytes});
  }
  return plan;
}

void MeshletClasComposer::poll_size_readbacks() {
  std::erase_if(size_readbacks_, [this](const ClasSizesReadback& readback) {
    // Returning false keeps the entry for the next call. A batch recorded in frame 10 is first
    // tried in frame 15, and again every frame until its contents are available.
    if (readback.frame + kSizeReadbackDelayFrames > frame_) return false;
    const std::optional<std::span<const std::byte>> contents = readback.buffer->readback_contents();
    if (!contents) return false;
    // Clamped to the whole 8-byte addresses the read-back holds, so the copy below stays inside
    // both buffers.
    std::vector<std::uint64_t> addresses(std::min<std::size_t>(readback.clusters, contents->size() / 8));
    std::memcpy(addresses.data(), contents->data(), addresses.size() * 8);
    const ClasSizeMeasure measure = measure_clas_sizes(addresses);
    packing_.built_clusters += readback.clusters;
    packing_.built_clas_bytes += measure.actual_bytes;
    packing_.built_slab_bytes += readback.slab_bytes;
    TAVIK_DEBUG(kLogTarget, "{}", clas_sizes_line(measure, readback.slab_bytes, packing_));
    return true;
  });
}

void MeshletClasComposer::log_memory_statistics() const {
  const ClasMemoryStats memory = memory_stats();
  if (memory.slab_bytes == 0) return;
  constexpr double kMiB = 1024.0 * 1024.0;
  TAVIK_INFO(kLogTarget,
             "RT CLAS memory: {:.1f} / {:.1f} MiB in {} slabs, bias {},                      {} rebuilds queued, {} "
             "absent from RT; packing over {} built                      clusters: {:.1f} MiB of CLAS in {:.1f} MiB of "
             "implicit slabs ({:.0f}% used)",
             static_cast<double>(memory.slab_bytes) / kMiB, static_cast<double>(memory.budget_bytes) / kMiB,
             memory.slabs, memory.tier_bias, queued_.size(), absent_meshes_, packing_.built_clusters,
             static_cast<double>(packing_.built_clas_bytes) / kMiB,
             static_cast<double>(packing_.built_slab_bytes) / kMiB,
             100.0 * static_cast<double>(packing_.built_clas_bytes) /
                 static_cast<double>(std::max<std::uint64_t>(packing_.built_slab_bytes, 1)));
  // Shares each slab among the meshes whose current state still lies in that batch, in proportion
  // to their clusters. A 64 MiB batch with remaining meshes of 300 and 100 clusters charges them
  // 48 and 16 MiB, even when a third mesh has moved out, so the cost of a mostly abandoned slab
  // shows up at the meshes keeping it alive.
  struct Attributed {
    std::uint64_t bytes = 0;
    std::uint32_t mesh = 0;
  };
  std::vector<Attributed> attributed;
  for (const auto& [id, batch] : batches_) {
    const auto still_here = [&, id = id](std::uint32_t mesh) { return states_[mesh] && states_[mesh]->batch_id == id; };
    std::uint64_t clusters = 0;
    for (const std::uint32_t mesh : batch.meshes) {
      if (still_here(mesh)) clusters += states_[mesh]->cluster_count;
    }
    for (const std::uint32_t mesh : batch.meshes) {
      if (!still_here(mesh)) continue;
      attributed.push_back(
          {batch.slab_bytes * states_[mesh]->cluster_count / std::max<std::uint64_t>(clusters, 1), mesh});
    }
  }
  // Equal sizes are ordered by mesh index, higher first, which keeps the list stable between
  // reports.
  std::ranges::sort(attributed, [](const Attributed& a, const Attributed& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.mesh > b.mesh;
  });
  if (attributed.size() > kStatisticsTopMeshes) attributed.resize(kStatisticsTopMeshes);
  for (const Attributed& top : attributed) {
    const ClasMeshState& state = *states_[top.mesh];
    const std::size_t tiers = tier_refs_[top.mesh] ? tier_refs_[top.mesh]->tier_table.size() : 0;
    TAVIK_INFO(kLogTarget, "RT CLAS top: {:.1f} MiB {} clusters tier {}/{} {}", static_cast<double>(top.bytes) / kMiB,
               state.cluster_count, state.built_tier, tiers, names_[top.mesh] ? *names_[top.mesh] : "?");
  }
}

// Goes once through the waiting builds in order, turning each into a batch entry, dropping it or
// putting it back for a later call. An entry is put back when the time budget is spent, its pages
// are not there or the batch has no room. The first entry admitted is exempt from the time and
// cluster limits, so a mesh larger than a whole batch still gets built and a slow call still makes
// progress.
StaticBatchPlan MeshletClasComposer::admit_and_plan(const ClusterResidency& residency,
                                                    std::span<const std::uint32_t> demand, ClasBatchBuilder* builder,
                                                    std::vector<ClasMicromapBinding>& micromaps) {
  StaticBatchPlan plan;
  absent_meshes_ = 0;
  const auto start = std::chrono::steady_clock::now();
  // The queue is moved out first because `put_back` appends to `pending_` during the loop; entries
  // put back keep their relative order.
  std::deque<PendingClasBuild> waiting = std::move(pending_);
  pending_.clear();
  const auto put_back = [this](PendingClasBuild entry) { pending_.push_back(std::move(entry)); };
  // Only a mesh with no built state counts as absent. One waiting for a rebuild is still
  // represented by its earlier CLASes.
  const auto count_absent = [this](std::uint32_t mesh) {
    if (!states_[mesh]) ++absent_meshes_;
  };
  for (PendingClasBuild& entry : waiting) {
    const bool admitted_any = !plan.entries.empty();
    if (admitted_any && std::chrono::steady_clock::now() - start > admission_budget_) {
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
    // Without tiers there is no coarser cut to fall back on, and a skinned mesh is built whole, so
    // both wait until all of their pages are resident. `first_tier` stays 0 for them.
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
      // The target is worked out anew here, not when the rebuild was queued, so it follows the
      // demand, bias and residency of the frame that builds it.
      first_tier = target_tier(tiers.tier_count(), demand_of(demand, entry.mesh), bias_.tier_bias, *finest);
      const std::optional<ClasMeshState>& current = states_[entry.mesh];
      // Demand may have moved back while the entry waited; then the rebuild is dropped and the
      // mesh may be queued again. A compaction entry goes on even at the same tier, since its
      // purpose is to leave its old slab.
      if (!entry.compaction && current && current->built_tier == first_tier) {
        queued_.erase(entry.mesh);
        continue;
      }
      // Checked before planning so that an entry that cannot fit costs no planning work. The check
      // after the branch covers whole meshes as well and uses the planned cluster count.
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
    ClasBatchEntry batch_entry;
    batch_entry.mesh = entry.mesh;
    batch_entry.first_tier = first_tier;
    // Slots run consecutively through the batch: entries of 100 and 40 clusters get first slots 0
    // and 100 and leave the count at 140. The count must therefore be raised only after this line.
    batch_entry.first_slot = plan.cluster_count;
    batch_entry.page_base = *first_page;
    batch_entry.clusters.reserve(build.clusters.size());
    for (const std::uint32_t cluster : build.clusters) {
      // Works on a copy: the shared plan keeps its mesh-relative references, and only the batch
      // entry gets the global ones for the mesh's current first page.
      ClusterBuildInfo info = tiers.clusters[cluster];
      info.cluster_ref = global_cluster_ref(info.cluster_ref, *first_page);
      batch_entry.clusters.push_back(info);
    }
    std::optional<ClasMicromapBinding> binding;
    if (tiers.micromaps && builder != nullptr) binding = create_micromaps(entry.mesh, tiers, build.clusters, *builder);
    // Needs the binding's buffers, so it has to run before the binding is moved into `micromaps`
    // further down.
    if (tiers.skinned) prepare_skinned(entry.mesh, tiers, *first_page, binding ? &*binding : nullptr, builder);
    // The record is what later sends the result through a tier gather. A result without one is
    // published directly by its batch addresses.
    if (tiers.tiers) batch_entry.record = std::move(build.record);
    // The toggle decides only whether this batch's CLASes refer to the micromap array. The binding
    // is handed on for building either way, as the skinned entry may already use its addresses.
    if (binding && kAllowClusterOpacityMicromaps.get()) {
      const ClusterMicromaps& source = *tiers.micromaps;
      batch_entry.has_omm = true;
      batch_entry.omm_array_address = binding->array_buffer->gpu_va();
      batch_entry.omm_index_address = source.index_buffer ? source.index_buffer->gpu_va() : 0;
      batch_entry.omm_index_size_word = omm_index_size_word(source.index_format);
      // Offsets follow the order of the built clusters, so offset i belongs to slot first_slot +
      // i. They count indices, not bytes, and are left out when every cluster starts at index 0.
      if (!source.index_offsets.empty()) {
        std::vector<std::uint32_t>& offsets = batch_entry.omm_index_offsets.emplace();
        offsets.reserve(build.clusters.size());
        for (const std::uint32_t cluster : build.clusters) {
          offsets.push_back(cluster < source.index_offsets.size() ? source.index_offsets[cluster] : 0);
        }
      }
    }
    if (binding) micromaps.push_back(std::move(*binding));
    plan.cluster_count += static_cast<std::uint32_t>(batch_entry.clusters.size());
    plan.entries.push_back(std::move(batch_entry));
  }
  return plan;
}

std::optional<ClasMicromapBinding> MeshletClasComposer::create_micromaps(std::uint32_t mesh, const ClasTierPlan& plan,
                                                                         std::span<const std::uint32_t> built_clusters,
                                                                         ClasBatchBuilder& builder) const {
  const ClusterMicromaps& source = *plan.micromaps;
  const std::uint32_t index_size = micromap_index_size(source.index_format);
  std::vector<std::uint32_t> byte_offsets;
  byte_offsets.reserve(built_clusters.size());
  for (const std::uint32_t cluster : built_clusters) {
    // Converts index positions to byte offsets, one per built cluster: with 16-bit indices (format
    // 1), a cluster starting at index 300 gets 600. A cluster beyond the offset list starts at 0.
    const std::uint32_t first = cluster < source.index_offsets.size() ? source.index_offsets[cluster] : 0;
    byte_offsets.push_back(first * index_size);
  }
  std::optional<ClasMicromapBinding> binding = builder.create_micromaps(name_of(mesh), plan.micromaps, byte_offsets);
  // The builder is given only a name, so the mesh is filled in here; `queue_results` matches
  // bindings to results by it.
  if (binding) binding->mesh = mesh;
  return binding;
}

void MeshletClasComposer::queue_results(const StaticBatchPlan& plan, const ClasBatchBuffers& buffers,
                                        std::vector<ClasMicromapBinding> micromaps) {
  // Limits the search for a binding's mesh below to the results of this batch.
  const std::size_t first_result = results_.size();
  // The live count starts at 0 and is raised by `install_results`, once per mesh. The slab's bytes
  // count towards the budget from now on.
  ClasBatch batch{.meshes = {}, .slab_bytes = buffers.slab_bytes, .live = 0};
  for (const ClasBatchEntry& entry : plan.entries) {
    batch.meshes.push_back(entry.mesh);
    results_.push_back({.state = {.batch_id = plan.batch_id,
                                  .built_tier = entry.first_tier,
                                  .cluster_count = static_cast<std::uint32_t>(entry.clusters.size()),
                                  .first_slot = entry.first_slot,
                                  .holds_dst_addresses = true,
                                  .storage = buffers.storage,
                                  .dst_addresses = buffers.dst_addresses,
                                  .micromaps = nullptr},
                        .mesh = entry.mesh,
                        .record = entry.record,
                        .old_state = std::nullopt});
  }
  batches_[plan.batch_id] = std::move(batch);
  // A binding goes to the result of its mesh; one without a result is dropped.
  for (ClasMicromapBinding& binding : micromaps) {
    const auto result = std::find_if(results_.begin() + static_cast<std::ptrdiff_t>(first_result), results_.end(),
                                     [&](const PublishedClasResult& r) { return r.mesh == binding.mesh; });
    if (result != results_.end()) {
      result->state.micromaps = std::make_shared<const ClasMicromapBinding>(std::move(binding));
    }
  }
}

// Makes each recorded result the mesh's current state and moves the mesh from its old batch's live
// count to the new one's. Results with a tier record continue to the gather queue; the others are
// complete here.
void MeshletClasComposer::install_results() {
  std::vector<PublishedClasResult> results = std::move(results_);
  results_.clear();
  for (PublishedClasResult& result : results) {
    published_meshes_.push_back(result.mesh);
    queued_.erase(result.mesh);
    if (auto batch = batches_.find(result.state.batch_id); batch != batches_.end()) ++batch->second.live;
    std::optional<ClasMeshState> old = std::exchange(states_[result.mesh], result.state);
    if (old) {
      if (auto batch = batches_.find(old->batch_id); batch != batches_.end()) {
        // The last mesh to leave takes the batch entry with it, and its bytes drop out of the
        // memory statistics. The buffers themselves live on through the old state until its
        // release is due.
        if (batch->second.live <= 1) {
          batches_.erase(batch);
        } else {
          --batch->second.live;
        }
      }
    }
    // The mesh is now reached through its batch addresses, so tier references left from an earlier
    // build must go, or `clas_address_range` would still prefer them.
    if (!result.record) {
      retire_tier_refs(result.mesh);
      tier_refs_changed_.push_back(result.mesh);
      if (old) defer(std::move(*old));
    } else {
      // The old tier references stay in use until the new ones are gathered, and they point at
      // CLASes in the old storage. The old state therefore travels with the result and is not yet
      // deferred.
      result.old_state = std::move(old);
      pending_gathers_.push_back(std::move(result));
    }
  }
}

// Takes the references away from the mesh at once, but delays both the object and its arena range.
// Handing the range out earlier could overwrite references that a frame in flight still reads. A
// mesh with its own buffer has no range to return.
void MeshletClasComposer::retire_tier_refs(std::uint32_t mesh) {
  std::optional<TierRefs> old = std::exchange(tier_refs_[mesh], std::nullopt);
  if (!old) return;
  if (old->in_arena) deferred_ranges_.push_back({frame_, old->base, old->length});
  defer(std::move(*old));
}

void MeshletClasComposer::release_deferred() {
  std::erase_if(deferred_ranges_, [this](const DeferredArenaRange& range) {
    if (range.frame + kReleaseDelayFrames > frame_) return false;
    arena_.release(range.offset, range.length);
    return true;
  });
  std::erase_if(deferred_objects_,
                [this](const DeferredObject& object) { return object.frame + kReleaseDelayFrames <= frame_; });
}

// Gives each newly built tiered mesh its reference table and records the copy of its CLAS
// addresses into it. Stops at the time budget once one mesh is done; the rest, along with their
// old states, wait for the next call.
void MeshletClasComposer::encode_pending_tier_gathers(ClasBatchBuilder* builder) {
  std::vector<PublishedClasResult> gathers = std::move(pending_gathers_);
  pending_gathers_.clear();
  const auto start = std::chrono::steady_clock::now();
  bool gathered_any = false;
  for (PublishedClasResult& gather : gathers) {
    if (gathered_any && std::chrono::steady_clock::now() - start > admission_budget_) {
      pending_gathers_.push_back(std::move(gather));
      continue;
    }
    if (gather.old_state) defer(std::move(*gather.old_state));
    std::optional<ClasMeshState>& state = states_[gather.mesh];
    // Without the batch's destination addresses there is nothing to gather from.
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
                  .root_sphere = record.root_sphere,
                  .buffer = nullptr};
    // `base` counts 8-byte references, not bytes. When no free range is long enough, the mesh gets
    // a buffer of its own and its base stays 0.
    if (const std::optional<std::uint32_t> base = arena_.allocate(n)) {
      refs.base = *base;
      refs.in_arena = true;
    } else {
      TAVIK_WARN(kLogTarget, "RT tier refs arena full; {} gets its own buffer", name_of(gather.mesh));
    }
    if (builder != nullptr && state->dst_addresses) {
      // The shared buffer, 32 MiB for all references, is created when the first range is needed
      // and then kept.
      if (refs.in_arena && !arena_buffer_) {
        arena_buffer_ = builder->create_storage_buffer("MeshletRT tier CLAS refs arena", TierRefArena::kReferences * 8);
      }
      refs.buffer = refs.in_arena
                        ? arena_buffer_
                        : builder->create_storage_buffer(
                              fmt::format("MeshletRT tier CLAS refs[{}]", name_of(gather.mesh)), std::uint64_t{n} * 8);
      if (refs.buffer) {
        builder->gather_tier_refs({.name = name_of(gather.mesh),
                                   .slots = refs.slots,
                                   .dst_addresses = state->dst_addresses,
                                   .first_slot = state->first_slot,
                                   .refs = refs.buffer,
                                   .base = refs.base});
      }
    }
    gathered_any = true;
    tier_refs_changed_.push_back(gather.mesh);
    // From here on the mesh is reached through its tier references alone. The address buffer is
    // deferred because the copy just recorded still has to read it on the GPU.
    state->holds_dst_addresses = false;
    if (state->dst_addresses) defer(std::exchange(state->dst_addresses, nullptr));
    // Must come before the new references are stored, since it takes whatever the table holds. The
    // old range is still allocated at this point, so the new one cannot overlap it.
    retire_tier_refs(gather.mesh);
    tier_refs_[gather.mesh] = std::move(refs);
  }
}

// Prepares what a skinned build of the mesh needs: its cluster sizes, the micromap addresses and,
// for a mesh with tiers, one uploaded buffer of cluster locators per tier. It runs again on each
// admission and replaces the earlier entry.
void MeshletClasComposer::prepare_skinned(std::uint32_t mesh, const ClasTierPlan& plan, std::uint32_t page_base,
                                          const ClasMicromapBinding* micromaps, ClasBatchBuilder* builder) {
  SkinnedMeshEntry entry{.cluster_count = plan.cluster_count(), .micromaps = std::nullopt, .tiers = {}, .clusters = {}};
  // The skinned build reads the array and the index buffer whole, with the
  // mesh's index size word as its micromap parameter.
  if (micromaps != nullptr) {
    entry.micromaps =
        OpacityMicromapData{.first_address = micromaps->array_buffer->gpu_va(),
                            .second_address = plan.micromaps->index_buffer ? plan.micromaps->index_buffer->gpu_va() : 0,
                            .handle_buffer = micromaps->index_offsets->render_handle().raw(),
                            .parameter = omm_index_size_word(plan.micromaps->index_format)};
  }
  entry.clusters.reserve(plan.clusters.size());
  for (const ClusterBuildInfo& cluster : plan.clusters) {
    entry.clusters.push_back({.vertex_count = cluster.vertex_count, .triangle_count = cluster.index_count / 3});
  }
  if (plan.tiers && builder != nullptr) {
    SkinnedTierRefs refs{.tiers = {}, .finest_exponent = plan.finest_exponent, .root_sphere = plan.root_sphere};
    for (const TierCut& tier : *plan.tiers) {
      std::vector<std::uint32_t> words;
      words.reserve(tier.cut.size() * kClusterLocatorWords);
      for (const std::uint32_t c : tier.cut) {
        const ClusterBuildInfo& cluster = plan.clusters[c];
        // The page stays mesh-relative while the id is global. A reference of 0x205 means page 2,
        // cluster 5; only its id takes the mesh's first page into account.
        const ClusterLocator locator{.page = cluster.cluster_ref >> 8,
                                     .byte_offset = cluster.page_offset,
                                     .vertex_count = cluster.vertex_count,
                                     .triangle_count = cluster.index_count / 3,
                                     .id = global_cluster_ref(cluster.cluster_ref, page_base)};
        const auto locator_words = locator.words();
        words.insert(words.end(), locator_words.begin(), locator_words.end());
      }
      // A buffer is never empty: a tier without clusters still gets one word.
      if (words.empty()) words.push_back(0);
      std::shared_ptr<api::Buffer> buffer = builder->upload_storage_buffer(
          fmt::format("SkinnedCLAS-tier-refs[{}]", name_of(mesh)), std::as_bytes(std::span(words)));
      // Tiers are all or nothing. After a failed upload the count below no longer matches the
      // plan, the entry's tiers are cleared, and any earlier references stay in place.
      if (!buffer) break;
      entry.tiers.push_back({.clusters = tier.cut, .source_handle = buffer->render_handle().raw()});
      refs.tiers.push_back({.cut = tier.cut, .buffer = std::move(buffer)});
    }
    if (refs.tiers.size() == plan.tiers->size()) {
      // Replaced buffers may still be read by frames in flight, so they are deferred, not dropped.
      if (skinned_tier_refs_[mesh]) defer(std::move(*skinned_tier_refs_[mesh]));
      skinned_tier_refs_[mesh] = std::move(refs);
    } else {
      entry.tiers.clear();
    }
  }
  skinned_entries_[mesh] = std::move(entry);
}

std::string_view MeshletClasComposer::name_of(std::uint32_t mesh) const {
  return mesh < names_.size() && names_[mesh] ? std::string_view(*names_[mesh]) : std::string_view("mesh");
}

void MeshletClasComposer::update_tier_bias() {
  bias_.update(memory_stats().slab_bytes, kClasMemoryBudget.get(), queued_.empty());
}

// Requeues the remaining meshes of batches that have lost at least half of theirs, so that the
// slab can be freed once they have moved. A batch of 8 meshes qualifies at 4 live, not at 5, and a
// batch of one never does. A live count of 0 means that its results are not installed yet.
void MeshletClasComposer::queue_batch_compaction() {
  for (const auto& [id, batch] : batches_) {
    if (batch.live == 0 || batch.meshes.size() < 2 * static_cast<std::size_t>(batch.live)) continue;
    for (const std::uint32_t mesh : batch.meshes) {
      const std::optional<ClasMeshState>& state = states_[mesh];
      // Meshes that have since moved to another batch are skipped, as are those already queued,
      // which will leave this one anyway.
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
    // Spreads the work over the period: a mesh is looked at only in frames with the same remainder
    // as its index, so once per period.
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
    // A built tier outside the plan counts as an empty cut.
    const std::size_t current_cut = current < plan.tier_count() ? (*plan.tiers)[current].cut.size() : 0;
    const DemandDecision decision =
        decide_demand(target, current, (*plan.tiers)[target].cut.size(), current_cut, coarsen_votes_[mesh]);
    if (decision.settled) settled.push_back(mesh);
    if (decision.rebuild) rebuild.push_back(mesh);
  }
  for (const std::uint32_t mesh : settled) coarsen_votes_.erase(mesh);
  for (const std::uint32_t mesh : rebuild) {
    queued_.insert(mesh);
    // The entry carries no target tier; admission chooses it when the build is planned.
    pending_.push_back({plans_[mesh], mesh, false});
  }
}

// Tier references come first: during a rebuild they stay valid until the new gather replaces them.
// `first` then counts references in their buffer, otherwise slots in the batch's address buffer.
// The front range is that of tier 0, which repeats the first built tier when finer ones were not
// built. None is returned while the mesh has neither source.
std::optional<ClasAddressRange> MeshletClasComposer::clas_address_range(std::uint32_t mesh) const {
  if (mesh >= states_.size() || !states_[mesh] || states_[mesh]->cluster_count == 0) return std::nullopt;
  if (const std::optional<TierRefs>& refs = tier_refs_[mesh]; refs && !refs->tier_table.empty()) {
    return ClasAddressRange{.source = ClasAddressRange::Source::TierRefs,
                            .batch_id = 0,
                            .first = refs->base + refs->tier_table.front().offset,
                            .count = refs->tier_table.front().count,
                            .buffer = refs->buffer};
  }
  const ClasMeshState& state = *states_[mesh];
  if (!state.holds_dst_addresses) return std::nullopt;
  return ClasAddressRange{.source = ClasAddressRange::Source::BatchDstAddresses,
                          .batch_id = state.batch_id,
                          .first = state.first_slot,
                          .count = state.cluster_count,
                          .buffer = state.dst_addresses};
}

ClasMemoryStats MeshletClasComposer::memory_stats() const {
  ClasMemoryStats stats{
      .slab_bytes = 0, .budget_bytes = kClasMemoryBudget.get(), .slabs = batches_.size(), .tier_bias = bias_.tier_bias};
  // A slab counts in full for as long as one mesh lives in it, which is why compaction matters to
  // the budget.
  for (const auto& [id, batch] : batches_) stats.slab_bytes += batch.slab_bytes;
  return stats;
}

// Hands over the list and leaves it empty, so an installation is reported to one caller only.
std::vector<std::uint64_t> MeshletClasComposer::take_published_meshes() { return std::exchange(published_meshes_, {}); }
std::vector<std::uint64_t> MeshletClasComposer::take_tier_refs_changed() {
  return std::exchange(tier_refs_changed_, {});
}

// The pointer leads into the table itself: a registration that grows the tables invalidates it,
// and `build_pending` may change what it points to.
const ClasMeshState* MeshletClasComposer::state(std::uint32_t mesh) const {
  return mesh < states_.size() && states_[mesh] ? &*states_[mesh] : nullptr;
}
const TierRefs* MeshletClasComposer::tier_refs(std::uint32_t mesh) const {
  return mesh < tier_refs_.size() && tier_refs_[mesh] ? &*tier_refs_[mesh] : nullptr;
}

const SkinnedTierRefs* MeshletClasComposer::skinned_tier_refs(std::uint32_t mesh) const {
  return mesh < skinned_tier_refs_.size() && skinned_tier_refs_[mesh] ? &*skinned_tier_refs_[mesh] : nullptr;
}

const SkinnedMeshEntry* MeshletClasComposer::skinned_mesh(std::uint32_t mesh) const {
  // The entry is written at admission, but stays hidden until the mesh's first build has been
  // installed.
  if (mesh >= states_.size() || !states_[mesh] || !skinned_entries_[mesh]) return nullptr;
  return &*skinned_entries_[mesh];
}

}  // namespace tavik_clas_composer
