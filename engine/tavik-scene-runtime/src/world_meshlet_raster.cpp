/*
 * Keeps the world's meshlet instances and cluster tables and hands them to the frame's raster,
 * skinning and light passes. Attaching instances registers a mesh and parks its descriptors; a
 * later update_streamed_clusters flushes the registry, moves the parked words of the reported
 * meshes into the world's arrays, and uploads them. The getters for a frame return nothing while a
 * buffer they need is missing, so the update comes before them. Meshes that share cluster data are
 * served through their owner in the registry.
 */
#include "tavik_scene_runtime/world_meshlet_raster.hpp"

#include <tavik_animation/record_packing.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_virtualized_geometry/lod_selection.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "tavik_scene_runtime/world_meshlet_raytracing.hpp"

namespace tavik_scene_runtime::world {

namespace {
constexpr std::string_view kMeshletRasterLogTarget = "tavik_scene_runtime::world_meshlet_raster";
// Descriptors the array may hold: a ceiling, not an allocation.
constexpr std::uint64_t kDescReservation = std::uint64_t{1} << 22;
// Ceilings of the group array and of the list of root groups, which is indexed by mesh handle. A
// mesh that would pass them is left without a tree.
constexpr std::uint64_t kGroupReservation = std::uint64_t{1} << 20;
constexpr std::uint64_t kRootGroupReservation = std::uint64_t{1} << 20;
// Index of the childless record the constructor pushes first. A mesh whose root entry still holds
// it leads a descent to no clusters.
constexpr std::uint32_t kEmptyGroup = 0;

// The pages (counted from the mesh's first) of the root group's clusters.
std::vector<std::uint32_t> root_pages(const tavik_model_api::ClusterPages& pages) {
  std::vector<std::uint32_t> found;
  const std::size_t root = pages.root_group;
  // The offsets hold one entry more than there are groups, since group g spans offsets g to g + 1.
  // A root without both ends yields no pages.
  if (root + 1 >= pages.child_offsets.size()) return found;
  for (std::uint32_t i = pages.child_offsets[root]; i < pages.child_offsets[root + 1] && i < pages.children.size();
       ++i) {
    const std::size_t at = std::size_t{pages.children[i]} * tavik_model_api::kClusterDescriptorWords;
    // Word 0 of a descriptor is its page within the mesh, the same word write_descs later shifts
    // to the world's pages.
    if (at < pages.descs.size()) found.push_back(pages.descs[at]);
  }
  // unique drops only equal neighbours, so the sort has to come first: pages 3, 1, 3 become 1, 3.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// A mesh with joints and weights is skinned: under meshlet rendering its
// classical buffers are not loaded, and its cluster pages' skin list tells.
bool has_skinning(const StreamedMesh& streamed, const tavik_model_api::ClusterPages* pages) {
  return (streamed.buffers.joints != nullptr && streamed.buffers.weights != nullptr) ||
         (pages != nullptr && !pages->skin.empty());
}

// The graph's handle of `buffer`: its import earlier in this graph, or a new
// one. The frame's light sampling and its cluster passes both read the
// cluster buffers, and an object is imported into a graph once.
tavik_render_graph::RenderGraphBuffer import_once(tavik_render_graph::RenderGraph& graph,
                                                  const std::shared_ptr<api::Buffer>& buffer) {
  namespace rg = tavik_render_graph;
  const auto& resources = graph.resources();
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const auto* imported = resources[i] ? std::get_if<rg::ImportedEntry>(&*resources[i]) : nullptr;
    const auto* held = imported ? std::get_if<std::shared_ptr<api::Buffer>>(&imported->resource) : nullptr;
    // Compares the pointers, so only the very same buffer object matches, not one with equal
    // contents.
    if (held == nullptr || *held != buffer) continue;
    // The handle is rebuilt from the resource's index in the graph and the buffer's own name, size
    // and description.
    std::string name = buffer->name().empty() ? std::string("<untitled buffer>") : std::string(buffer->name());
    return rg::RenderGraphBuffer{std::make_unique<rg::RenderGraphBufferMetaData>(rg::RenderGraphBufferMetaData{
                                     std::move(name), buffer->size_in_bytes(), buffer->desc()}),
                                 rg::MutRenderGraphHandle(static_cast<std::uint32_t>(i))};
  }
  return graph.import_buffer(buffer);
}

// The epoch of a steady clock is arbitrary, so only differences mean something; the update
// subtracts start_us_. The clock never runs backwards, so that unsigned difference cannot wrap.
std::uint64_t steady_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

// The three results are independent: a mesh can count as skinned through its joints and weights
// while the skinned cluster count keeps its default, because that count needs a skin list in the
// cluster pages. The skin data depends on the animated buffers alone.
MeshletSkin meshlet_skin(const StreamedMesh& streamed, const MeshRuntimeData& data,
                         const tavik_model_api::ClusterPages* pages) {
  MeshletSkin skin;
  skin.skinning = has_skinning(streamed, pages);
  if (data.animated_buffers) {
    skin.skin_data = std::make_shared<const meshlet_raster_world::MeshletSkinData>(
        meshlet_raster_world::MeshletSkinData{*data.animated_buffers});
  }
  if (skin.skinning && pages != nullptr && !pages->skin.empty()) skin.skinned_cluster_count = pages->cluster_count;
  return skin;
}

// Builds one job for each instance that has everything it needs, in ascending order of instance.
// An instance that lacks its page copy, its sample, its skin buffer or resident source pages is
// passed over without an error, and the next call tries it afresh.
std::vector<tavik_animation::ClusterSkinningWork> cluster_skinning_jobs(const std::set<std::uint32_t>& instances,
                                                                        const ClusterSkinningSources& sources,
                                                                        const SkeletonSamples& samples,
                                                                        std::uint32_t pool) {
  std::vector<tavik_animation::ClusterSkinningWork> jobs;
  for (const std::uint32_t instance : instances) {
    const std::optional<SkinnedMeshletInstance> skinned = sources.skinned_instance(instance);
    if (!skinned) continue;
    const std::optional<std::uint32_t> copy = sources.skinned_first_page(instance, pool);
    if (!copy) continue;
    const auto sample = samples.find(skinned->animated_mesh);
    if (sample == samples.end() || sample->second == nullptr) continue;
    // Unlike the gaps above, a slot out of range is not something that arrives later, so it stops
    // the program. The test stands before skinning_mesh, which looks the slot up in the registry.
    if (skinned->mesh >= sources.mesh_count()) {
      tavik_panic(fmt::format("skinned meshlet instance {} names mesh slot {} past the {} mesh records", instance,
                              skinned->mesh, sources.mesh_count()));
    }
    const std::optional<ClusterSkinningMesh> mesh = sources.skinning_mesh(skinned->mesh);
    if (!mesh || mesh->skin == nullptr) continue;
    // The source pages and skin belong to the mesh, the target pages to the instance. Two
    // instances of one mesh therefore read the same source and write separate copies.
    jobs.push_back({.sample = sample->second,
                    .skin = mesh->skin,
                    .cluster_count = mesh->cluster_count,
                    .source_first_page = mesh->first_page,
                    .skinned_first_page = *copy});
  }
  return jobs;
}

// The registry is built on *clusters_, so clusters_ has to be declared ahead of it in the class:
// members are initialised in order of declaration, whatever the order written here.
ClusterMeshletRasterWorld::ClusterMeshletRasterWorld(api::Device& device, const MeshComposer& meshes,
                                                     std::shared_ptr<tavik_asset_streamer::StorageQueue> queue,
                                                     std::uint32_t reservation_units)
    : device_(device),
      meshes_(meshes),
      queue_(std::move(queue)),
      clusters_(std::make_unique<tavik_cluster_world::ClusterWorld>(device)),
      registry_(std::make_unique<meshlet_raster_world::ClusterWorldRegistry>(*clusters_)),
      raster_(reservation_units),
      descs_("world meshlet cluster descs", kDescReservation, ClusterDesc{}),
      groups_("world meshlet group records", kGroupReservation, {}),
      children_("world meshlet group children", kDescReservation, 0),
      root_groups_("world meshlet root groups", kRootGroupReservation, kEmptyGroup),
      start_us_(steady_us()) {
  // Must be the first push, as it fills the slot kEmptyGroup names. Groups of real meshes start at
  // index 1.
  groups_.push({0, 0, 0, 0});
  // Never empty, so the passes always have a buffer to bind.
  children_.push(0);
}

std::optional<std::uint32_t> ClusterMeshletRasterWorld::instance_of(NodeHandle node) const {
  return raster_.instance_index(node);
}

bool ClusterMeshletRasterWorld::is_live_animated(std::uint32_t instance) const {
  return raster_.is_attached(instance) && raster_.is_skinned(instance);
}

bool ClusterMeshletRasterWorld::is_live(std::uint32_t instance) const { return raster_.is_attached(instance); }

void ClusterMeshletRasterWorld::release_node_instance(NodeHandle node) { raster_.detach_instance(*registry_, node); }

// Success does not mean that something was attached: a mesh not yet composed, or one whose page
// layout was refused, also returns without an error. Only a failure of the raster world's own
// attach is passed on.
std::expected<void, std::string> ClusterMeshletRasterWorld::attach_instances(std::span<const NodeHandle> nodes,
                                                                             const SharedMesh& mesh, bool cut_out,
                                                                             bool emissive) {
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
  source.cut_out = cut_out;
  const auto& layout = streamed->cluster_page_layout;
  source.has_meshlet_data = streamed->cluster_metadata.has_value() && streamed->cluster_pages.has_value();
  // The layout has two layers: the outer one tells whether there is a layout at all, the inner one
  // whether reading it succeeded. Only a present layout that holds an error is refused here.
  if (source.has_meshlet_data && layout && !layout->has_value()) {
    // insert reports whether the name is new, so repeated attaches of the same mesh log the
    // refusal once.
    if (refused_names_.insert(source.name).second) {
      TAVIK_ERROR(kMeshletRasterLogTarget, "mesh {} stays invisible under meshlet rendering: {}", source.name,
                  layout->error());
    }
    return {};
  }
  if (source.has_meshlet_data && layout) {
    const tavik_model_api::ClusterPages& pages = **layout;
    source.meshlet_count = pages.cluster_count;
    source.level_count = pages.level_count;
    source.cluster_page_count = pages.page_count;
    // The root group's clusters are where every descent starts: their pages
    // stay resident, the others stream in as the cut asks for them.
    source.cluster_root_pages = root_pages(pages);
    source.cluster_refs = cooked_cluster_locators(pages);
    source.cluster_pages = {.cid = streamed->cluster_pages,
                            .offset = pages.pages_offset,
                            .size = std::uint64_t{pages.page_count} * tavik_model_api::kClusterPageBytes};
    for (std::uint32_t c = 0; c < pages.cluster_count; ++c) {
      // Word 2 packs two counts, vertices in the low half and triangles in the high half:
      // 0x007C0040 adds 64 vertices and 124 triangles. The sums run over the clusters of all
      // levels, and descs must hold a full descriptor for each of them.
      const std::uint32_t counts = pages.descs[std::size_t{c} * tavik_model_api::kClusterDescriptorWords + 2];
      source.vertex_count += counts & 0xFFFF;
      source.triangle_count += counts >> 16;
    }
  } else if (source.has_meshlet_data) {
    // Without a page layout the count comes from the metadata and the mesh has a single level; the
    // page fields of the source keep their defaults.
    source.meshlet_count = streamed->cluster_metadata->word_0;
    source.level_count = 1;
  }
  // The inner check is still needed: a layout holding an error gets this far when the mesh lacks
  // metadata or pages.
  MeshletSkin skin = meshlet_skin(*streamed, *data, layout && layout->has_value() ? &**layout : nullptr);
  source.skinning = skin.skinning;
  source.skin_data = std::move(skin.skin_data);
  source.skinned_cluster_count = skin.skinned_cluster_count;
  // Read before the attach, because growth of this count is the sign that the mesh was new.
  // Attaching more nodes to a known mesh leaves it as it is and queues nothing again.
  const std::size_t known = raster_.mesh_count();
  auto attached = raster_.attach_instances(*registry_, nodes, &source);
  if (!attached) return std::unexpected(format_as(attached.error()));
  // A newly registered owner of cluster data gets its descriptors once the cluster world places its pages.
  if (raster_.mesh_count() > known && layout && layout->has_value()) {
    // A new mesh takes the last slot: if the count goes from 4 to 5, its handle is 4.
    const auto handle = static_cast<meshlet_raster_world::MeshletMeshHandle>(raster_.mesh_count() - 1);
    const tavik_model_api::ClusterPages& pages = **layout;
    // Copies the words, so they last until the flush that places the mesh, independently of the
    // streamed mesh.
    pending_[handle] = {pages.descs, pages.child_offsets, pages.children, pages.root_group};
    // Only the owner of the cluster data gets a skin buffer; skinning_mesh looks it up by owner
    // for the meshes that share it.
    if (registry_->owner(handle) == handle) make_skin_buffer(handle, *streamed, pages);
    if (emissive) record_emissive_groups(handle, data->database_key, pages);
  }
  return {};
}

void ClusterMeshletRasterWorld::record_emissive_groups(meshlet_raster_world::MeshletMeshHandle mesh, std::uint32_t key,
                                                       const tavik_model_api::ClusterPages& pages) {
  // The list is indexed by mesh handle, so slots in between may stay empty, and readers skip
  // those.
  if (emissive_groups_.size() <= mesh) emissive_groups_.resize(std::size_t{mesh} + 1);
  std::vector<tavik_model_api::ClusterGroup>& groups = emissive_groups_[mesh];
  groups.clear();
  // The finest level is the mesh as its classical buffers hold it: each of its clusters is one group.
  for (const tavik_cluster_world::ClusterLocator& locator : cooked_cluster_locators(pages)) {
    // The upper half of locator word 2 is the count: 0x00050008 gives 5. A cluster with a count of
    // zero adds no group.
    if ((locator[2] >> 16) > 0) groups.push_back({.key = key, .local_ref = locator[3], .count = locator[2] >> 16});
  }
  // Several registered meshes can carry the same key, and the work list is to see it once.
  if (std::find(emissive_keys_.begin(), emissive_keys_.end(), key) == emissive_keys_.end()) {
    emissive_keys_.push_back(key);
  }
}

tavik_model_api::EmissiveClusterWorkList ClusterMeshletRasterWorld::emissive_cluster_work_list() const {
  if (emissive_keys_.empty()) return {};
  // Meshes sharing another's cluster data are placed in the owner's pages.
  std::vector<std::int64_t> first_pages(emissive_groups_.size(), -1);
  // Meshes without emissive groups, or whose owner has no pages placed, keep -1. The signed 64-bit
  // type leaves room for that mark beside every 32-bit page number.
  for (meshlet_raster_world::MeshletMeshHandle mesh = 0; mesh < emissive_groups_.size(); ++mesh) {
    if (emissive_groups_[mesh].empty()) continue;
    const std::uint32_t first = clusters_->mesh_pages_resident(registry_->owner(mesh)).second;
    if (first != tavik_cluster_world::kNoFirstPage) first_pages[mesh] = first;
  }
  // Indexed by instance, so an unattached one leaves an empty slot instead of shifting those after
  // it. Instances past the flushed descriptors are not listed.
  std::vector<std::optional<std::uint32_t>> instances(raster_.counters().flushed_descriptor_count);
  for (std::uint32_t instance = 0; instance < instances.size(); ++instance) {
    if (raster_.is_attached(instance)) instances[instance] = raster_.mesh_of(instance);
  }
  const tavik_model_api::ClusterWorldMeshes meshes{.first_global_page = first_pages, .groups = emissive_groups_};
  return tavik_model_api::build_emissive_cluster_work_list(&meshes, instances, emissive_keys_);
}

std::optional<ClusterMeshletRasterWorld::EmissiveClusterBindings> ClusterMeshletRasterWorld::emissive_cluster_bindings(
    tavik_render_graph::RenderGraph& graph) const {
  const tavik_cluster_world::ClusterPagePool& pool = clusters_->pool();
  const auto buffers = frame_buffers();
  // Only the first seven entries are tested, as light sampling does not bind the mesh records or
  // the group hierarchy. Entries point at shared pointers, hence the dereference before the null
  // test.
  if (std::any_of(buffers.begin(), buffers.begin() + 7, [](const auto* buffer) { return *buffer == nullptr; })) {
    return std::nullopt;
  }
  EmissiveClusterBindings bindings{
      .clusters = {{import_once(graph, *buffers[0]), import_once(graph, *buffers[1]), import_once(graph, *buffers[2]),
                    import_once(graph, *buffers[3]), import_once(graph, *buffers[4]), import_once(graph, *buffers[5]),
                    import_once(graph, *buffers[6])}},
      .slice_shift = pool.slice_shift()};
  return bindings;
}

void ClusterMeshletRasterWorld::make_skin_buffer(meshlet_raster_world::MeshletMeshHandle mesh,
                                                 const StreamedMesh& streamed,
                                                 const tavik_model_api::ClusterPages& pages) {
  if (pages.skin.empty()) return;
  const auto words = tavik_animation::pack_cluster_skin_buffer(pages.descs, pages.skin);
  // On a mismatch no buffer is stored, so skinning_mesh finds none and no skinning job is built
  // for the mesh.
  if (!words) {
    TAVIK_ERROR(kMeshletRasterLogTarget,
                "mesh {} keeps its rest pose under meshlet rendering: its skin list does not match its clusters",
                streamed.name);
    return;
  }
  skin_buffers_[mesh] = device_.create_buffer_with_data(
      fmt::format("meshlet cluster skin[mesh {}]", mesh),
      {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage}, std::as_bytes(std::span(*words)));
}

// Joins the two things a job needs: the animated mesh, by which the pose sample is found, and the
// mesh slot, by which pages and skin are found.
std::optional<SkinnedMeshletInstance> ClusterMeshletRasterWorld::skinned_instance(std::uint32_t instance) const {
  const meshlet_raster_world::MeshletSkinData* skin = raster_.skin_data(instance);
  const auto mesh = raster_.mesh_of(instance);
  if (skin == nullptr || !mesh) return std::nullopt;
  return SkinnedMeshletInstance{skin->animated_mesh, *mesh};
}

std::optional<ClusterSkinningMesh> ClusterMeshletRasterWorld::skinning_mesh(std::uint32_t mesh) const {
  // A mesh sharing another's cluster data is posed from that mesh's pages and skin.
  const meshlet_raster_world::MeshletMeshHandle owner = registry_->owner(mesh);
  const auto skin = skin_buffers_.find(owner);
  if (skin == skin_buffers_.end()) return std::nullopt;
  const std::uint32_t first_page = clusters_->mesh_pages_resident(owner).second;
  // The owner's pages are not placed yet, so there is nothing to pose from and the instance gets
  // no job for now.
  if (first_page == tavik_cluster_world::kNoFirstPage) return std::nullopt;
  // The skin and first page are the owner's, while the cluster count comes from the mesh's own
  // record.
  return ClusterSkinningMesh{skin->second, registry_->mesh_record(mesh).cluster_count, first_page};
}

std::optional<tavik_animation::ClusterSkinningBuffers> ClusterMeshletRasterWorld::skinning_buffers(
    std::uint32_t pool) const {
  const tavik_cluster_world::ClusterPagePool& main = clusters_->pool();
  // The lowest bit picks one of two pools, so a running counter works as an argument: 4 gives pool
  // 0 and 5 gives pool 1.
  const tavik_cluster_world::ClusterPagePool& skinned = clusters_->skinned_pool(pool & 1);
  // The posed pages are bound as one buffer, so the skinned pool must have exactly one slice. The
  // main pool may have several, since it is reached through its table of handles.
  if (!main.page_table_buffer() || !main.page_data_handles() || !skinned.page_table_buffer() ||
      skinned.slices().size() != 1) {
    return std::nullopt;
  }
  return tavik_animation::ClusterSkinningBuffers{.page_table = main.page_table_buffer(),
                                                 .page_data_handles = main.page_data_handles(),
                                                 .skinned_page_table = skinned.page_table_buffer(),
                                                 .skinned_pages = skinned.slices().front(),
                                                 .slice_shift = main.slice_shift()};
}

// Moves a mesh's parked descriptors into the world's arrays once its place is known. A mesh
// without a cluster range stays parked for a later report; one that has no pages of its own is
// dropped from the queue, and one that is written is dropped too.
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
  const PendingDescs& pending = found->second;
  const std::vector<std::uint32_t>& words = pending.descs;
  // Takes the smaller of the recorded count and the descriptors at hand, so the copy below never
  // reads past the parked words.
  const std::uint32_t count = std::min<std::uint32_t>(
      record.cluster_count, static_cast<std::uint32_t>(words.size() / tavik_model_api::kClusterDescriptorWords));
  // The mesh's groups follow the world's: its finer-group words move with them.
  const auto first_group = static_cast<std::uint32_t>(groups_.len());
  for (std::uint32_t c = 0; c < count; ++c) {
    ClusterDesc desc{};
    std::copy_n(words.begin() + std::ptrdiff_t{c} * 16, 16, desc.begin());
    // Turns a page of the mesh into a page of the world: page 3 of a mesh placed at page 100
    // becomes 103. The change is made on a copy, so the parked words stay relative.
    desc[0] += first_page;
    // The marker for no finer group must stay as it is; shifted, it would read as a real group
    // index.
    if (desc[kFinerGroupWord] != kNoFinerGroup) desc[kFinerGroupWord] += first_group;
    const std::uint32_t index = record.first_cluster + c;
    // Indices only rise within the loop, so the first one past the limit ends it, with a single
    // log line.
    if (index >= kDescReservation) {
      TAVIK_ERROR(kMeshletRasterLogTarget,
                  "mesh {} reaches past the {} cluster descriptors; its clusters past them stay unset", mesh,
                  kDescReservation);
      break;
    }
    while (descs_.len() <= index) descs_.push(ClusterDesc{});
    // The loop above has padded the array with empty descriptors up to this index, so the slot
    // exists even when meshes are placed out of order.
    descs_.set(index, desc);
  }
  // first_group was read before this call and must still be the end of the group array here,
  // because the finer-group words written above already count on it.
  write_hierarchy(mesh, pending, first_group);
  // Comes last, since pending refers to the entry being erased.
  pending_.erase(found);
}

// Appends the mesh's group tree to the world's arrays and points its root entry at it. The root
// entry is first padded with kEmptyGroup and set only at the end, so each early return after that
// padding leaves the mesh with an empty tree.
void ClusterMeshletRasterWorld::write_hierarchy(meshlet_raster_world::MeshletMeshHandle mesh,
                                                const PendingDescs& pending, std::uint32_t first_group) {
  if (mesh >= kRootGroupReservation) return;
  while (root_groups_.len() <= mesh) root_groups_.push(kEmptyGroup);
  // The reader checked the lists against each other: offsets ascend within the children, the root is a group.
  const std::size_t group_count = pending.child_offsets.empty() ? 0 : pending.child_offsets.size() - 1;
  if (group_count == 0 || pending.root_group >= group_count) {
    TAVIK_ERROR(kMeshletRasterLogTarget,
                "mesh {} stays invisible under meshlet rendering: its cluster pages hold no group tree", mesh);
    return;
  }
  // Both limits are tested before either array is touched, so a refused mesh leaves no partial
  // tree behind.
  if (first_group + group_count > kGroupReservation || children_.len() + pending.children.size() > kDescReservation) {
    TAVIK_ERROR(kMeshletRasterLogTarget,
                "mesh {} stays invisible under meshlet rendering: its {} groups do not fit the world's", mesh,
                group_count);
    return;
  }
  // Read before the pushes below, as the group records need the position of the mesh's first
  // child. It is at least 1 because of the constructor's filler.
  const auto first_child = static_cast<std::uint32_t>(children_.len());
  // Children stay clusters of the mesh: the kernels add the instance's first cluster.
  for (const std::uint32_t child : pending.children) children_.push(child);
  for (std::size_t g = 0; g < group_count; ++g) {
    const std::uint32_t begin = pending.child_offsets[g], end = pending.child_offsets[g + 1];
    // Offsets become a start and a length. With offsets {0, 2, 5} and a first child at 11, the
    // records are {11, 2} and {13, 3}.
    groups_.push({first_child + begin, end - begin, 0, 0});
  }
  // Rebases the root as well: with the mesh's groups starting at 7, its root group 1 is the
  // world's group 8.
  root_groups_.set(mesh, first_group + pending.root_group);
}

// Runs in a fixed order: the flush places pages, write_descs uses those places, the raster world
// takes in the report, and the uploads come last so that they carry this call's changes.
void ClusterMeshletRasterWorld::update_streamed_clusters(api::Device& device, api::CommandBuffer& command_buffer) {
  // The flush serves the pages the cut asked for in earlier frames, as far as their read-backs have completed.
  const meshlet_raster_world::ClusterFlushReport report =
      registry_->flush(device, command_buffer, *queue_, steady_us() - start_us_);
  for (const meshlet_raster_world::MeshletMeshHandle mesh : report.meshes) write_descs(mesh);
  raster_.apply_cluster_flush(*registry_, report);
  raster_.upload(device, command_buffer);
  descs_.upload(device, command_buffer);
  groups_.upload(device, command_buffer);
  children_.upload(device, command_buffer);
  // No mesh may have reached write_hierarchy yet, and the cull inputs need this buffer. The filler
  // entry stands for mesh 0 and is overwritten once that mesh gets its tree.
  if (root_groups_.len() == 0) root_groups_.push(kEmptyGroup);
  root_groups_.upload(device, command_buffer);
}

// Looks only into meshes marked as skinned and stops at the first skinned instance, so the full
// scan happens only when there is none.
bool ClusterMeshletRasterWorld::has_skinned_instances() const {
  for (meshlet_raster_world::MeshletMeshHandle mesh = 0; mesh < raster_.mesh_count(); ++mesh) {
    if (!raster_.mesh_skinned(mesh)) continue;
    for (const std::uint32_t instance : raster_.mesh_instances(mesh)) {
      if (raster_.is_skinned(instance)) return true;
    }
  }
  return false;
}

// The order is a contract with the callers, which index the array by number: 0 to 6 are the
// cluster buffers, 7 the mesh records, 8 to 10 the groups, children and root groups. A new entry
// belongs at the end. The pointers refer to the owners' own shared pointers, so they are meant for
// use at once, not for keeping past an upload.
std::array<const std::shared_ptr<api::Buffer>*, 11> ClusterMeshletRasterWorld::frame_buffers() const {
  const tavik_cluster_world::ClusterPagePool& pool = clusters_->pool();
  // The copies this frame's cluster skinning posed.
  const tavik_cluster_world::ClusterPagePool& skinned = clusters_->skinned_pool(skinned_pool_);
  return {&raster_.instance_descs().buffer(),
          &descs_.buffer(),
          &pool.page_table_buffer(),
          &pool.page_data_handles(),
          &raster_.skinned_root_pages(skinned_pool_).buffer(),
          &skinned.page_data_handles(),
          &skinned.page_table_buffer(),
          &registry_->mesh_records().buffer(),
          &groups_.buffer(),
          &children_.buffer(),
          &root_groups_.buffer()};
}

std::optional<tavik_virtualized_geometry::SingleCullInputs> ClusterMeshletRasterWorld::frame_inputs(
    tavik_render_graph::RenderGraph& graph, tavik_render_graph::RenderGraphBuffer node_transforms,
    tavik_render_graph::RenderGraphBuffer mesh_buffer) const {
  const meshlet_raster_world::MeshletRasterCounters& counters = raster_.counters();
  const tavik_cluster_world::ClusterPagePool& pool = clusters_->pool();
  const auto buffers = frame_buffers();
  // With no attached instance, no flushed descriptor, or one of the eleven buffers missing, the
  // frame has no cluster inputs at all.
  if (counters.attached_instances == 0 || counters.flushed_descriptor_count == 0 ||
      std::any_of(buffers.begin(), buffers.end(), [](const auto* buffer) { return *buffer == nullptr; })) {
    return std::nullopt;
  }
  // View, culling and extent are left empty here. The 64-bit cluster totals are capped at
  // UINT32_MAX instead of wrapping to a small count. The first seven buffers may already be in the
  // graph through emissive_cluster_bindings, so they go through import_once; the other four are
  // imported directly, which allows one call per graph.
  tavik_virtualized_geometry::SingleCullInputs inputs{
      .view = {},
      .culling = {},
      .extent = {},
      .instance_count = counters.flushed_descriptor_count,
      .world_cluster_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(counters.cluster_total, UINT32_MAX)),
      .pool_page_count = pool.page_count(),
      .slice_shift = pool.slice_shift(),
      .lod_level_count = raster_.descend_level_count(),
      .water_cluster_count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(counters.water_cluster_total, UINT32_MAX)),
      .water_instance_count = counters.water_instances,
      .skinned_instances = has_skinned_instances(),
      .clusters = {import_once(graph, *buffers[0]), import_once(graph, *buffers[1]), import_once(graph, *buffers[2]),
                   import_once(graph, *buffers[3]), import_once(graph, *buffers[4]), import_once(graph, *buffers[5]),
                   import_once(graph, *buffers[6])},
      .cluster_roots = graph.import_buffer(*buffers[7]),
      .group_records = graph.import_buffer(*buffers[8]),
      .group_children = graph.import_buffer(*buffers[9]),
      .root_groups = graph.import_buffer(*buffers[10]),
      .mesh_buffer = std::move(mesh_buffer),
      .node_transforms = std::move(node_transforms),
  };
  // The cut asks for the pages it misses; the next flushes read its requests back.
  if (const auto paging = clusters_->gpu_bindings()) {
    // Without GPU bindings the paging fields keep their defaults, and the rest of the inputs is
    // still returned.
    inputs.paging = tavik_virtualized_geometry::PagingFeedbackBuffers{
        .requests = graph.import_buffer(paging->requests),
        .request_count = graph.import_buffer(paging->request_count),
        .request_stamps = graph.import_buffer(paging->request_stamps),
        .use_ages = graph.import_buffer(paging->use_ages),
        .request_spheres = graph.import_buffer(paging->request_spheres)};
    inputs.paging_stamp = paging->use_stamp;
    inputs.debug_spheres = paging->debug_spheres;
  }
  // The pool's pressure coarsens the next cut.
  inputs.cluster_world_scale = clusters_->lod_error_scale();
  return inputs;
}

}  // namespace tavik_scene_runtime::world
