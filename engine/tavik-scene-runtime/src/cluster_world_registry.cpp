/*
 * Gives meshes their ranges in one run of cluster descriptors and keeps the GPU records that name
 * those ranges. register_mesh files a mesh and, unless it shares another's clusters, hands its
 * pages to the cluster world; the range itself comes in flush, once the world reports the mesh, by
 * way of report_of and place. Meshes that share clusters resolve to one owner, whose range and
 * pages stand for them all. Skinned instances get pages of their own, tracked per instance so that
 * they can be given back.
 */
#include "tavik_scene_runtime/cluster_world_registry.hpp"

#include <tavik_foundation/log.hpp>

#include <algorithm>

namespace tavik_scene_runtime::meshlet_raster_world {

namespace {
constexpr std::string_view kLogTarget = "tavik_scene_runtime::cluster_world_registry";
}  // namespace

ClusterWorldRegistry::ClusterWorldRegistry(tavik_cluster_world::ClusterWorld& world)
    : world_(world), records_("world meshlet cluster roots", kMeshRecordReservation, kUnplacedRecord) {}

void ClusterWorldRegistry::register_mesh(MeshletMeshHandle handle, const MeshletMeshSource& mesh,
                                         std::optional<MeshletMeshHandle> shares) {
  if (handle >= kMeshRecordReservation) {
    TAVIK_ERROR(kLogTarget, "mesh handle {} is out of range", handle);
    return;
  }
  // Handles index both tables directly, so each grows to cover the handle and any gap below it:
  // with three entries, handle 5 brings them to six.
  if (meshes_.size() <= handle) meshes_.resize(std::size_t{handle} + 1);
  while (records_.len() <= handle) records_.push(kUnplacedRecord);
  const bool shared = shares && *shares < meshes_.size() && *shares != handle;
  Mesh& entry = meshes_[handle];
  // The owner is stored already resolved, so no chain has to be walked later: if 5 shares 2 and 7
  // shares 5, then 7 is filed under 2.
  entry.owner = shared ? meshes_[*shares].owner : handle;
  entry.skinned_cluster_count = mesh.skinned_cluster_count;
  entry.record = {kNoCluster, mesh.meshlet_count, mesh.level_count, mesh.mesh_database_value};
  if (shared) {
    Mesh& owner = meshes_[entry.owner];
    // Sharing the owner's clusters, the mesh may not reach past them.
    entry.record.cluster_count = std::min(entry.record.cluster_count, owner.record.cluster_count);
    // An owner that already has its range passes it on here; otherwise this copies kNoCluster, and
    // place fills in both later.
    entry.record.first_cluster = owner.record.first_cluster;
    entry.page_count = owner.page_count;
    owner.sharers.push_back(handle);
  } else {
    entry.page_count = mesh.cluster_page_count;
    world_.add_mesh(handle, mesh.cluster_page_count, mesh.cluster_pages, mesh.cluster_root_pages, mesh.cluster_refs);
  }
  records_.set(handle, {entry.record.first_cluster, entry.skinned_cluster_count, entry.record.cluster_count,
                        entry.record.level_count});
}

ClusterMeshRecord ClusterWorldRegistry::mesh_record(MeshletMeshHandle handle) const {
  if (handle >= meshes_.size()) return {};
  return meshes_[handle].record;
}

void ClusterWorldRegistry::request_skinned_pages(std::uint32_t instance, MeshletMeshHandle mesh,
                                                 std::uint32_t skinned_cluster_count) {
  // These checks come before the release, so a rejected call leaves the instance's earlier pages
  // alone.
  if (mesh >= meshes_.size() || skinned_cluster_count == 0) return;
  const MeshletMeshHandle owner = meshes_[mesh].owner;
  // The old pages go back first because they may belong to another owner, which skinned_ names
  // only until the next line overwrites it.
  release_skinned_pages(instance);
  skinned_[instance] = owner;
  world_.add_skinned_instance(instance, owner, meshes_[owner].page_count);
}

void ClusterWorldRegistry::release_skinned_pages(std::uint32_t instance) {
  const auto found = skinned_.find(instance);
  if (found == skinned_.end()) return;
  world_.remove_skinned_instance(instance, found->second);
  skinned_.erase(found);
}

std::optional<std::array<std::uint32_t, 2>> ClusterWorldRegistry::skinned_page_offsets(std::uint32_t instance) const {
  const std::optional<std::uint32_t> even = world_.skinned_first_page(instance, 0);
  const std::optional<std::uint32_t> odd = world_.skinned_first_page(instance, 1);
  // Pages count as ready only when both indices have a first page; one alone gives no result.
  if (!even || !odd) return std::nullopt;
  return std::array{*even, *odd};
}

// Takes the next free range for an owner and writes it to the owner and its sharers. With
// next_cluster_ at 100 and a count of 40, they all start at 100 and the next owner at 140. An
// owner that already has a range is left as it is, so a mesh reported again keeps its clusters and
// is not listed twice.
void ClusterWorldRegistry::place(MeshletMeshHandle owner, ClusterFlushReport& report) {
  Mesh& mesh = meshes_[owner];
  if (mesh.record.first_cluster != kNoCluster) return;
  // The sum is taken in 64 bits so that it cannot wrap and slip past the check below. Reaching
  // kNoCluster itself is refused too, which keeps a real first cluster distinct from the marker.
  const std::uint64_t end = std::uint64_t{next_cluster_} + mesh.record.cluster_count;
  if (end >= kNoCluster) {
    TAVIK_ERROR(kLogTarget, "mesh {} needs {} cluster descriptors past the {} in use; it stays unplaced", owner,
                mesh.record.cluster_count, next_cluster_);
    return;
  }
  const std::uint32_t first = next_cluster_;
  next_cluster_ = static_cast<std::uint32_t>(end);
  const auto assign = [&](MeshletMeshHandle handle) {
    Mesh& entry = meshes_[handle];
    entry.record.first_cluster = first;
    records_.set(handle, {first, entry.skinned_cluster_count, entry.record.cluster_count, entry.record.level_count});
    report.meshes.push_back(handle);
  };
  assign(owner);
  for (const MeshletMeshHandle sharer : mesh.sharers) assign(sharer);
}

ClusterFlushReport ClusterWorldRegistry::flush(tavik_render_backend_api::Device& device,
                                               tavik_render_backend_api::CommandBuffer& command_buffer,
                                               tavik_asset_streamer::StorageQueue& queue,
                                               const tavik_cluster_world::PagingFeedback& feedback,
                                               std::uint64_t now_us) {
  return report_of(world_.flush(device, command_buffer, queue, feedback, now_us), device, command_buffer);
}

ClusterFlushReport ClusterWorldRegistry::flush(tavik_render_backend_api::Device& device,
                                               tavik_render_backend_api::CommandBuffer& command_buffer,
                                               tavik_asset_streamer::StorageQueue& queue, std::uint64_t now_us) {
  return report_of(world_.flush(device, command_buffer, queue, now_us), device, command_buffer);
}

ClusterFlushReport ClusterWorldRegistry::report_of(const tavik_cluster_world::ClusterFlushResult& placed,
                                                   tavik_render_backend_api::Device& device,
                                                   tavik_render_backend_api::CommandBuffer& command_buffer) {
  ClusterFlushReport report;
  for (const std::uint32_t mesh : placed.meshes) {
    // Sharers are skipped here, since place reaches them through their owner.
    if (mesh < meshes_.size() && meshes_[mesh].owner == mesh) place(mesh, report);
  }
  report.instances = placed.instances;
  // The upload follows the placements so that the records go out with the ranges just assigned.
  records_.upload(device, command_buffer);
  return report;
}

}  // namespace tavik_scene_runtime::meshlet_raster_world
