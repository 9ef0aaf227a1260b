/*
 * Keeps the staged static instances current and turns them, together with the live skinned
 * instances, into the parallel per-slot arrays of a frame. apply_staging_updates drains the book's
 * pending meshes and pending instances into its retained staging. assemble_staged copies that
 * staging when its change counter has moved, appends the skinned instances behind it and returns
 * the source records for the skinned batch. apply_instance_cap works on the finished arrays, so it
 * has to follow assembly. The version field links those two steps, because a changed limit forces
 * a new copy at the next assembly.
 */
#include "tavik_meshlet_rt_world/assembly.hpp"

#include <tavik_profiler/scope.hpp>

#include <algorithm>

#include "tavik_meshlet_rt_world/toggles.hpp"

namespace tavik_meshlet_rt_world {
namespace {

// Same test as asking whether the upper 16 bits are nonzero: 0x8002 has no tiers, 0x38002 has
// them.
constexpr std::uint32_t kTieredDescriptor = 0x10000;  // descriptors at or above it carry tiers

// How one mesh is staged this frame.
struct MeshStaging {
  TierList list;
  bool with_tiers = false;
  std::int32_t finest_exponent = 0;
  MeshSphere sphere;
};

// None while the mesh has no published references. A tier list without
// tiers would describe no cluster BLAS at all, so such a mesh is staged whole.
std::optional<MeshStaging> mesh_staging(const StagingComposer& composer, std::uint32_t mesh, bool tiers_on) {
  const std::optional<PublishedReferences> references = composer.published_references(mesh);
  if (!references) return std::nullopt;
  if (tiers_on) {
    if (std::optional<PublishedTiers> tiers = composer.tier_refs(mesh); tiers && !tiers->tiers.empty()) {
      // Only the tier vector is moved out, so the exponent and root sphere of the same object can
      // still be read by the later initialisers.
      return MeshStaging{.list = {tiers->address, std::move(tiers->tiers)},
                         .with_tiers = true,
                         .finest_exponent = tiers->finest_exponent,
                         .sphere = tiers->root_sphere};
    }
  }
  // The whole mesh becomes a one-entry list built from 0 and the full cluster count, which lets
  // both modes share one list type.
  return MeshStaging{.list = {references->address, {{0, references->cluster_count}}},
                     .with_tiers = false,
                     .finest_exponent = 0,
                     .sphere = composer.bounds(mesh)};
}

StageRequest stage_request(const MeshletInstance& record, std::uint32_t instance, const MeshStaging& staging) {
  return {.instance = instance,
          .mesh = record.mesh,
          .node_index = static_cast<std::uint32_t>(record.node),
          .mask = record.mask,
          .with_tiers = staging.with_tiers,
          .finest_exponent = staging.finest_exponent,
          .center = staging.sphere.center,
          .radius = staging.sphere.radius};
}

bool instance_is_live(const SkinnedRefreshState& refresh, std::uint32_t instance) {
  return instance < refresh.instances.size() && refresh.instances[instance].state != MeshletInstanceState::Removed;
}

// Restages, in place, the staged instances of `mesh` whose mode (with or
// without tiers) differs from the mesh's staging this frame.
void convert_staged_mode(MeshletInstanceBook& book, std::uint32_t mesh, const MeshStaging& staging) {
  RetainedStaticStaging& staged = book.staging;
  // Counting the slots in the wrong mode first lets the scan stop once the last one is converted,
  // and skips it entirely when there are none.
  std::uint32_t remaining = staging.with_tiers ? staged.count_without_tiers(mesh) : staged.count_with_tiers(mesh);
  for (std::size_t slot = 0; remaining > 0 && slot < staged.staged_count(); ++slot) {
    const std::uint32_t instance = staged.staged_instances()[slot];
    const bool slot_tiered = staged.lod_records()[slot].tier_descriptor >= kTieredDescriptor;
    if (staged.staged_meshes()[slot] != mesh || slot_tiered == staging.with_tiers ||
        !instance_is_live(book.refresh, instance)) {
      continue;
    }
    staged.restage_slot(static_cast<std::uint32_t>(slot),
                        stage_request(book.refresh.instances[instance], instance, staging), staging.list);
    --remaining;
  }
}

void restage_republished_meshes(MeshletInstanceBook& book, const StagingComposer& composer, bool tiers_on) {
  // Exchanging the set for an empty one consumes the requests, including those for meshes skipped
  // because they have no published references.
  for (const std::uint32_t mesh : std::exchange(book.pending_meshes, {})) {
    const std::optional<MeshStaging> staging = mesh_staging(composer, mesh, tiers_on);
    if (!staging) continue;
    book.staging.republish(mesh, staging->list);
    convert_staged_mode(book, mesh, *staging);
  }
}

void stage_pending_instances(MeshletInstanceBook& book, const StagingComposer& composer, bool tiers_on) {
  for (const std::uint32_t instance : std::exchange(book.pending_static, {})) {
    // Unstaging comes before the checks, so an instance that is out of range, no longer Static or
    // without published references ends up unstaged, and one already staged is replaced rather
    // than duplicated.
    book.staging.remove(instance);
    if (instance >= book.refresh.instances.size()) continue;
    const MeshletInstance& record = book.refresh.instances[instance];
    if (record.state != MeshletInstanceState::Static) continue;
    const std::optional<MeshStaging> staging = mesh_staging(composer, record.mesh, tiers_on);
    if (!staging) continue;
    book.staging.stage(stage_request(record, instance, *staging), staging->list);
  }
}

}  // namespace

void apply_staging_updates(MeshletInstanceBook& book, const StagingComposer& composer, bool tiers_on) {
  TAVIK_PROFILE_SCOPE("apply_staging_updates");
  restage_republished_meshes(book, composer, tiers_on);
  // The set iterates in ascending instance order.
  stage_pending_instances(book, composer, tiers_on);
}

void AssembledInstances::truncate(std::size_t count) {
  if (count >= size()) return;
  tlas.resize(count);
  instances.resize(count);
  meshes.resize(count);
  lod.resize(count);
  patch.resize(count);
  // A cut that reaches into the static part must lower static_count too, or the next assembly
  // would take skinned slots for static ones.
  static_count = std::min(static_count, count);
}

SkinnedBatchSources assemble_staged(AssembledInstances& assembled, const RetainedStaticStaging& staging,
                                    const SkinnedRefreshState& refresh) {
  TAVIK_PROFILE_SCOPE("assemble_staged");
  if (assembled.version != staging.change_counter()) {
    assembled.version = staging.change_counter();
    assembled.tlas.assign(staging.tlas_records().begin(), staging.tlas_records().end());
    assembled.instances = staging.staged_instances();
    assembled.meshes = staging.staged_meshes();
    assembled.lod.assign(staging.lod_records().begin(), staging.lod_records().end());
    assembled.patch.assign(staging.patch_inputs().begin(), staging.patch_inputs().end());
    assembled.static_count = staging.staged_count();
  }
  // When no copy was made, the arrays still hold the skinned tail of the previous assembly;
  // cutting back to the static part keeps it from being appended twice.
  assembled.truncate(assembled.static_count);

  SkinnedBatchSources skinned;
  for (const std::uint32_t instance : refresh.skinned_instances) {
    if (!instance_is_live(refresh, instance) || instance >= refresh.skinned_inputs.size()) continue;
    const std::optional<SkinnedClusterBlasInput>& input = refresh.skinned_inputs[instance];
    if (!input) continue;
    const MeshletInstance& record = refresh.instances[instance];
    // Read before the push, so it is the index this record gets in the batch. Skipped instances
    // leave no gap in the numbering.
    const auto batch_slot = static_cast<std::uint32_t>(skinned.records.size());
    // The offset counts 8-byte references, so an offset of 10 lies 80 bytes past the start of the
    // buffer.
    skinned.records.push_back({input->cluster_count, 8, input->buffer + 8ull * input->offset});
    skinned.meshes.push_back(record.mesh);
    skinned.reference_total += input->cluster_count;
    // The instance takes the low 24 bits and the mask the top 8: instance 5 with mask 0xFF gives
    // 0xFF000005.
    assembled.tlas.push_back({.id_and_mask = (instance & 0xFFFFFFu) | static_cast<std::uint32_t>(record.mask) << 24});
    assembled.instances.push_back(instance);
    assembled.meshes.push_back(kSkinnedMesh);
    assembled.lod.push_back({});
    assembled.patch.push_back({static_cast<std::uint32_t>(record.node), batch_slot | kSkinnedBatchSlotBit});
  }
  return skinned;
}

std::uint64_t apply_instance_cap(AssembledInstances& assembled, InstanceCap& cap, bool partitioned) {
  const InstanceCap::Result result =
      cap.apply(assembled.size(), partitioned, kMaxInstanceGrowth.get(), kMaxTlasInstances.get());
  // Slots cut under the old limit are gone from the arrays while the staging counter may not have
  // moved. Marking the version makes the next assemble_staged copy them again.
  if (result.limit_changed) assembled.version = kForceRecopy;
  // Skinned instances sit behind the static ones, so they are the first to be dropped.
  assembled.truncate(result.instance_count);
  return result.instance_count;
}

}  // namespace tavik_meshlet_rt_world
