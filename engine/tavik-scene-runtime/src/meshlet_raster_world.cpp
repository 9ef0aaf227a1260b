/*
 * Keeps a stable index for each scene node that draws a meshlet mesh and mirrors those instances
 * into arrays that upload records for the GPU. Attaching registers the mesh with the cluster
 * registry on first use, writes the node's descriptor and adds to the running counters; releasing
 * takes the same amounts off again. Cluster and root page placements arrive later, when a registry
 * flush report is applied, so a frame applies the report before it uploads. The records, the
 * mirror, the descriptors and both root page arrays share one index, and a water value of 2 marks
 * a released slot.
 */
#include "tavik_scene_runtime/meshlet_raster_world.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_virtualized_geometry/frame_services.hpp>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tavik_scene_runtime::meshlet_raster_world {

namespace {

using tavik_model_streamer::mesh::MeshType;

constexpr std::string_view kLogTarget = "tavik_scene_runtime::meshlet_raster_world";

MeshletWorldError limit_error(std::string message) {
  return {MeshletWorldError::Kind::Limit, {}, 0, std::move(message)};
}

// Refuses an attach whose instance record indices would pass 24 bits or the
// arrays' reservation, or whose mesh has 32 or more levels; logged at error level.
std::optional<MeshletWorldError> check_limits(std::uint64_t records_after, std::uint64_t reservation,
                                              std::uint32_t level_count) {
  namespace vg = tavik_virtualized_geometry;
  // Covers only counts between the reservation and the 24-bit bound; larger ones fall through to
  // the general check below, which words its own refusal.
  if (records_after > reservation && records_after <= vg::kMaxMeshletInstances) {
    std::string message =
        fmt::format("meshlet instance count {} exceeds the {} instance records reserved", records_after, reservation);
    TAVIK_ERROR(kLogTarget, "{}", message);
    return limit_error(std::move(message));
  }
  // The highest index in use is one less than the count. A count of 0, from an attach without
  // nodes, gives 0 instead of wrapping, and a count past 32 bits is clamped so that the cast
  // cannot cut it down to a small index that passes.
  const auto last =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(records_after, 1) - 1, 0xFFFFFFFF));
  if (auto checked = vg::check_attach_limits(last, level_count); !checked) {
    return limit_error(std::move(checked.error()));
  }
  return std::nullopt;
}

}  // namespace

// Lets fmt print the error directly. A limit error already carries its finished text, while the
// other kinds are worded here from the mesh name or handle.
std::string format_as(const MeshletWorldError& error) {
  switch (error.kind) {
    case MeshletWorldError::Kind::EmptyMesh:
      return fmt::format("mesh {} is empty \xe2\x80\x94 refusing to upload", error.mesh_name);
    case MeshletWorldError::Kind::HandleOutOfRange: return fmt::format("mesh handle {} is out of range", error.handle);
    case MeshletWorldError::Kind::Limit: return error.limit;
  }
  return {};
}

MeshletRasterWorld::MeshletRasterWorld(std::uint32_t reservation_units)
    : reservation_(std::uint64_t{reservation_units} * kReservationUnit),
      descs_("meshlet instance descs", reservation_, kReleasedDesc),
      root_pages_{PageArray("meshlet skinned root pages 0", reservation_, kNoRootPage),
                  PageArray("meshlet skinned root pages 1", reservation_, kNoRootPage)} {}

std::expected<void, MeshletWorldError> MeshletRasterWorld::attach_instances(ClusterRegistry& clusters,
                                                                            std::span<const NodeHandle> nodes,
                                                                            const MeshletMeshSource* mesh) {
  // A missing mesh, or one of another type, counts as success: nothing is attached and an instance
  // the node already has stays as it was.
  if (mesh == nullptr) return {};
  if (mesh->type != MeshType::Default && mesh->type != MeshType::Water) return {};
  if (!mesh->has_meshlet_data) {
    // The set insert succeeds once per mesh name, so attaching the same mesh again does not repeat
    // the error. The call still returns success, without an instance.
    if (warned_names_.insert(mesh->name).second) {
      TAVIK_ERROR(kLogTarget,
                  "mesh {} has no meshlet data and will be INVISIBLE under                      meshlet-rendering "
                  "\xe2\x80\x94 its asset was cooked without                      `build_meshlets` (re-cook, or check "
                  "the pipeline threads                      the flag like ManifestModelBlob / TerrainModelArgs do)",
                  mesh->name);
    }
    return {};
  }
  if (mesh->meshlet_count == 0)
    return std::unexpected(MeshletWorldError{MeshletWorldError::Kind::EmptyMesh, mesh->name, 0, {}});

  // The limits are checked before any instance changes, so a refused attach
  // leaves the instances as they were.
  std::uint64_t new_keys = 0;
  // A node listed twice counts twice here but gets one record, since its second turn in the loop
  // finds the first. The sum is therefore an upper bound.
  for (const NodeHandle node : nodes) new_keys += instances_.contains(node) ? 0 : 1;
  const std::uint64_t records_after = records_.size() + new_keys;
  if (auto refused = check_limits(records_after, reservation_, mesh->level_count))
    return std::unexpected(std::move(*refused));

  const auto found = mesh_keys_.find(mesh->key);
  const MeshletMeshHandle handle = found != mesh_keys_.end() ? found->second : register_mesh(clusters, *mesh);
  const ClusterMeshRecord placed = clusters.mesh_record(handle);
  // The registry's level count is checked as well, because it later indexes the per-level
  // counters. A refusal here leaves the mesh registered, but no instance has changed yet.
  if (auto refused = check_limits(records_after, reservation_, placed.level_count))
    return std::unexpected(std::move(*refused));
  const bool water = mesh->type == MeshType::Water;
  const bool skinned = mesh->skinning && mesh->skin_data != nullptr;
  if (skinned) meshes_[handle].skinned = true;
  const std::uint32_t flags = (skinned ? instance_flag::kSkinned : 0) | (water ? instance_flag::kWater : 0) |
                              (mesh->cut_out ? instance_flag::kCutOut : 0);
  instances_.reserve(instances_.size() + new_keys);
  records_.reserve(records_after);
  mirror_.reserve(records_after);

  for (const NodeHandle node : nodes) {
    const InstanceRecord record{node, skinned ? mesh->skin_data : nullptr, handle, skinned,
                                static_cast<std::uint8_t>(water ? 1 : 0)};
    const auto existing = instances_.find(node);
    std::uint32_t index = 0;
    if (existing != instances_.end()) {
      index = existing->second;
      // Must read the old record before it is overwritten; a slot already detached gave its pages
      // back then.
      if (records_[index].water != 2) clusters.release_skinned_pages(index);
      records_[index] = record;
      // Works from the mirror, which still describes the old mesh, so the old counts come off
      // although the record is already new.
      release_instance(index);
    } else {
      index = static_cast<std::uint32_t>(records_.size());
      records_.push_back(record);
      instances_.emplace(node, index);
      statistics_.instance_records_created.fetch_add(1, std::memory_order_relaxed);
    }

    const InstanceDesc desc{node.index, handle, flags, placed.mesh_database_value, placed.first_cluster};
    const Mirror mirrored{desc, placed.cluster_count, placed.level_count, record.water};
    // Equal only for a record just pushed, as the arrays grow together; a node attached again has
    // a smaller index and overwrites its slot.
    if (index == descs_.len()) {
      descs_.push(desc);
      root_pages_[0].push(kNoRootPage);
      root_pages_[1].push(kNoRootPage);
      mirror_.push_back(mirrored);
    } else {
      descs_.set(index, desc);
      root_pages_[0].set(index, kNoRootPage);
      root_pages_[1].set(index, kNoRootPage);
      mirror_[index] = mirrored;
    }
    meshes_[handle].instances.push_back(index);

    counters_.cluster_total += placed.cluster_count;
    counters_.instances_per_level[placed.level_count] += 1;
    counters_.attached_instances += 1;
    if (water) {
      counters_.water_cluster_total += placed.cluster_count;
      counters_.water_instances += 1;
    }
    // The root pages stay unset until a flush report names this instance.
    if (skinned && meshes_[handle].skinned_cluster_count != 0) {
      clusters.request_skinned_pages(index, handle, meshes_[handle].skinned_cluster_count);
    }
  }
  return {};
}

// The handle is the mesh's position in the mesh list, so it must be taken before the push. The
// first mesh of an asset is remembered, and later meshes of that asset pass its handle to the
// registry as the one to share with.
MeshletMeshHandle MeshletRasterWorld::register_mesh(ClusterRegistry& clusters, const MeshletMeshSource& mesh) {
  TAVIK_DEBUG(kLogTarget, "meshlet upload: mesh={} meshlets={} verts={} tangents={}", mesh.name, mesh.meshlet_count,
              mesh.vertex_count, mesh.tangents ? "yes" : "no");
  const auto shared = assets_.find(mesh.asset);
  const std::optional<MeshletMeshHandle> shares =
      shared != assets_.end() ? std::optional(shared->second) : std::nullopt;
  const auto handle = static_cast<MeshletMeshHandle>(meshes_.size());
  clusters.register_mesh(handle, mesh, shares);
  meshes_.push_back({mesh.name, mesh.skinned_cluster_count, mesh.skinning && mesh.skin_data != nullptr, {}});
  mesh_keys_.emplace(mesh.key, handle);
  if (!shares) assets_.emplace(mesh.asset, handle);
  statistics_.meshes_registered.fetch_add(1, std::memory_order_relaxed);
  statistics_.meshlets_registered.fetch_add(mesh.meshlet_count, std::memory_order_relaxed);
  statistics_.triangles_registered.fetch_add(mesh.triangle_count, std::memory_order_relaxed);
  return handle;
}

// Undoes one attach's counters and blanks its slot. The mirror's mark makes a second call
// harmless, so counters are not taken off twice. The record itself is left to the caller.
void MeshletRasterWorld::release_instance(std::uint32_t index) {
  if (index >= mirror_.size()) return;
  Mirror& mirrored = mirror_[index];
  if (mirrored.water == 2) return;
  const bool water = mirrored.water == 1;
  mirrored.water = 2;
  counters_.cluster_total -= mirrored.cluster_count;
  counters_.instances_per_level[mirrored.level_count] -= 1;
  counters_.attached_instances -= 1;
  if (water) {
    counters_.water_cluster_total -= mirrored.cluster_count;
    counters_.water_instances -= 1;
  }
  auto& list = meshes_[mirrored.desc.mesh].instances;
  if (const auto it = std::find(list.begin(), list.end(), index); it != list.end()) list.erase(it);
  descs_.set(index, kReleasedDesc);
  root_pages_[0].set(index, kNoRootPage);
  root_pages_[1].set(index, kNoRootPage);
}

std::optional<std::uint32_t> MeshletRasterWorld::instance_index(NodeHandle node) const {
  const auto found = instances_.find(node);
  if (found == instances_.end()) return std::nullopt;
  return found->second;
}

bool MeshletRasterWorld::is_attached(std::uint32_t instance) const {
  return instance < records_.size() && records_[instance].water != 2;
}

bool MeshletRasterWorld::is_skinned(std::uint32_t instance) const {
  return is_attached(instance) && records_[instance].skinned;
}

// The pointer is borrowed from the record, which drops its hold when the node is detached or
// attached again.
const MeshletSkinData* MeshletRasterWorld::skin_data(std::uint32_t instance) const {
  return is_skinned(instance) ? records_[instance].skin_data.get() : nullptr;
}

std::optional<MeshletMeshHandle> MeshletRasterWorld::mesh_of(std::uint32_t instance) const {
  if (!is_attached(instance)) return std::nullopt;
  return records_[instance].mesh;
}

// The node keeps its index after this, so attaching it again reuses the slot instead of growing
// the arrays. Unknown or already detached nodes are ignored.
void MeshletRasterWorld::detach_instance(ClusterRegistry& clusters, NodeHandle node) {
  const auto found = instances_.find(node);
  if (found == instances_.end()) return;
  const std::uint32_t index = found->second;
  if (index >= records_.size() || records_[index].water == 2) return;
  records_[index].water = 2;
  clusters.release_skinned_pages(index);
  release_instance(index);
  records_[index].skin_data.reset();
}

std::uint32_t MeshletRasterWorld::apply_cluster_flush(const ClusterRegistry& clusters,
                                                      const ClusterFlushReport& report) {
  for (const MeshletMeshHandle handle : report.meshes) {
    if (handle >= meshes_.size()) continue;
    const std::uint32_t first_cluster = clusters.mesh_record(handle).first_cluster;
    // Without a placed first cluster, the descriptors keep what they have.
    if (first_cluster == kNoCluster) continue;
    for (const std::uint32_t index : meshes_[handle].instances) {
      const Mirror& mirrored = mirror_[index];
      if (mirrored.water == 2) continue;
      // Patches a copy: the mirrored descriptor keeps the first cluster from the attach, and the
      // other fields come from it unchanged.
      InstanceDesc desc = mirrored.desc;
      desc.first_cluster = first_cluster;
      descs_.set(index, desc);
    }
  }
  for (const std::uint32_t index : report.instances) {
    if (index >= records_.size()) continue;
    const auto pages = clusters.skinned_page_offsets(index);
    // An instance without page offsets keeps its present root pages.
    if (!pages) continue;
    root_pages_[0].set(index, (*pages)[0]);
    root_pages_[1].set(index, (*pages)[1]);
  }
  // Counts slots, released ones included: three nodes attached and one detached still give 3.
  counters_.flushed_descriptor_count = static_cast<std::uint32_t>(descs_.len());
  return counters_.flushed_descriptor_count;
}

void MeshletRasterWorld::upload(tavik_render_backend_api::Device& device,
                                tavik_render_backend_api::CommandBuffer& command_buffer) {
  descs_.upload(device, command_buffer);
  root_pages_[0].upload(device, command_buffer);
  root_pages_[1].upload(device, command_buffer);
}

std::uint32_t MeshletRasterWorld::descend_level_count() const {
  // Finds the deepest level count among attached instances: with meshes of 3 and 5 levels it
  // returns 5, and after the last 5-level instance is released, 3. With no instance above one
  // level the result is 1.
  for (std::uint32_t level = kLevelBuckets - 1; level >= 2; --level) {
    if (counters_.instances_per_level[level] != 0) return level;
  }
  return 1;
}

// A view into the mesh's own list, so attaching or releasing one of its instances may invalidate
// it.
std::span<const std::uint32_t> MeshletRasterWorld::mesh_instances(MeshletMeshHandle mesh) const {
  if (mesh >= meshes_.size()) return {};
  return meshes_[mesh].instances;
}

}  // namespace tavik_scene_runtime::meshlet_raster_world
