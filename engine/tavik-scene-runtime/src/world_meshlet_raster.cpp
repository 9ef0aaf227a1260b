#include "tavik_scene_runtime/world_meshlet_raster.hpp"

#include <tavik_foundation/log.hpp>

#include <algorithm>
#include <chrono>

namespace tavik_scene_runtime::world {

namespace {
constexpr std::string_view kLogTarget = "tavik_scene_runtime::world_meshlet_raster";
// Descriptors the array may hold: a ceiling, not an allocation.
constexpr std::uint64_t kDescReservation = std::uint64_t{1} << 22;

std::uint64_t steady_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

ClusterMeshletRasterWorld::ClusterMeshletRasterWorld(api::Device& device, const MeshComposer& meshes,
                                                     std::shared_ptr<tavik_asset_streamer::StorageQueue> queue,
                                                     std::uint32_t reservation_units)
    : meshes_(meshes),
      queue_(std::move(queue)),
      clusters_(std::make_unique<tavik_cluster_world::ClusterWorld>(device)),
      registry_(std::make_unique<meshlet_raster_world::ClusterWorldRegistry>(*clusters_)),
      raster_(reservation_units),
      descs_("world meshlet cluster descs", kDescReservation, ClusterDesc{}),
      start_us_(steady_us()) {}

std::optional<std::uint32_t> ClusterMeshletRasterWorld::instance_of(NodeHandle node) const {
  return raster_.instance_index(node);
}

bool ClusterMeshletRasterWorld::is_live_animated(std::uint32_t instance) const {
  return raster_.is_attached(instance) && raster_.is_skinned(instance);
}

bool ClusterMeshletRasterWorld::is_live(std::uint32_t instance) const { return raster_.is_attached(instance); }

void ClusterMeshletRasterWorld::release_node_instance(NodeHandle node) { raster_.detach_instance(*registry_, node); }

std::expected<void, std::string> ClusterMeshletRasterWorld::attach_instances(std::span<const NodeHandle> nodes,
                                                                             const SharedMesh& mesh) {
  const MeshKey key = mesh.key();
  const MeshRuntimeData* data = meshes_.mesh_data(key);
  const StreamedMesh* streamed = meshes_.streamed_mesh(key);
  // Not composed yet: the world attaches the instances again once it is.
  if (data == nullptr || streamed == nullptr) return {};

  meshlet_raster_world::MeshletMeshSource source;
  source.key = key;
  source.name = streamed->name;
  source.asset = data->database_key;
  source.type = streamed->mesh_type;
  source.level_count = 1;  // the cook stores clusters of level 0
  const auto& layout = streamed->cluster_page_layout;
  source.has_meshlet_data = streamed->cluster_metadata.has_value() && streamed->cluster_pages.has_value();
  if (source.has_meshlet_data && layout && !layout->has_value()) {
    if (refused_names_.insert(source.name).second) {
      TAVIK_ERROR(kLogTarget, "mesh {} stays invisible under meshlet rendering: {}", source.name, layout->error());
    }
    return {};
  }
  if (source.has_meshlet_data && layout) {
    const tavik_model_api::ClusterPages& pages = **layout;
    source.meshlet_count = pages.cluster_count;
    source.cluster_page_count = pages.page_count;
    // Every page holds clusters of the only level: all stay resident as the mesh's fallback.
    source.cluster_root_pages = pages.page_count;
    source.cluster_pages = {.cid = streamed->cluster_pages,
                            .offset = pages.pages_offset,
                            .size = std::uint64_t{pages.page_count} * tavik_model_api::kClusterPageBytes};
    for (std::uint32_t c = 0; c < pages.cluster_count; ++c) {
      const std::uint32_t counts = pages.descs[std::size_t{c} * tavik_model_api::kClusterDescriptorWords + 2];
      source.vertex_count += counts & 0xFFFF;
      source.triangle_count += counts >> 16;
    }
  } else if (source.has_meshlet_data) {
    source.meshlet_count = streamed->cluster_metadata->word_0;
  }
  const std::size_t known = raster_.mesh_count();
  auto attached = raster_.attach_instances(*registry_, nodes, &source);
  if (!attached) return std::unexpected(format_as(attached.error()));
  // A newly registered owner of cluster data gets its descriptors once the cluster world places its pages.
  if (raster_.mesh_count() > known && layout && layout->has_value()) {
    const auto handle = static_cast<meshlet_raster_world::MeshletMeshHandle>(raster_.mesh_count() - 1);
    pending_[handle] = {(*layout)->descs};
  }
  return {};
}

void ClusterMeshletRasterWorld::write_descs(meshlet_raster_world::MeshletMeshHandle mesh) {
  const auto found = pending_.find(mesh);
  if (found == pending_.end()) return;
  const meshlet_raster_world::ClusterMeshRecord record = registry_->mesh_record(mesh);
  if (record.first_cluster == meshlet_raster_world::kNoCluster) return;
  const std::uint32_t first_page = clusters_->mesh_pages_resident(mesh).second;
  // A mesh sharing another's cluster data has no pages of its own: the owner's descriptors serve it.
  if (first_page == tavik_cluster_world::kNoFirstPage) {
    pending_.erase(found);
    return;
  }
  const std::vector<std::uint32_t>& words = found->second.descs;
  const std::uint32_t count = std::min<std::uint32_t>(
      record.cluster_count, static_cast<std::uint32_t>(words.size() / tavik_model_api::kClusterDescriptorWords));
  for (std::uint32_t c = 0; c < count; ++c) {
    ClusterDesc desc{};
    std::copy_n(words.begin() + std::ptrdiff_t{c} * 16, 16, desc.begin());
    desc[0] += first_page;
    const std::uint32_t index = record.first_cluster + c;
    if (index >= kDescReservation) {
      TAVIK_ERROR(kLogTarget, "mesh {} reaches past the {} cluster descriptors; its clusters past them stay unset",
                  mesh, kDescReservation);
      break;
    }
    while (descs_.len() <= index) descs_.push(ClusterDesc{});
    descs_.set(index, desc);
  }
  pending_.erase(found);
}

void ClusterMeshletRasterWorld::update_streamed_clusters(api::Device& device, api::CommandBuffer& command_buffer) {
  // No frame reads the cut's feedback back yet: the flush maps the meshes' pinned pages.
  const meshlet_raster_world::ClusterFlushReport report =
      registry_->flush(device, command_buffer, *queue_, {}, steady_us() - start_us_);
  for (const meshlet_raster_world::MeshletMeshHandle mesh : report.meshes) write_descs(mesh);
  raster_.apply_cluster_flush(*registry_, report);
  raster_.upload(device, command_buffer);
  descs_.upload(device, command_buffer);
}

}  // namespace tavik_scene_runtime::world
