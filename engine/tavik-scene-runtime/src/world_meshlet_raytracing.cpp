/*
 * Turns a model's cooked cluster pages into CLAS build plans, feeds those plans to the composer,
 * and steps the meshlet ray-traced world once a frame. Plans and their bounds enter through
 * `MeshletClas::register_mesh`; residency and page pool addresses come from the cluster world
 * through `ClusterWorldResidency`. In a frame the order matters: the traced world states its tier
 * demand, pending CLASes are built for it, and then the traced world patches in what was
 * published, refreshes its skinned instances and updates the TLAS. `ComposerQueries` is the
 * short-lived adapter through which the traced world reads the composer, the cluster source and
 * the hierarchy during one of those calls.
 */
#include "tavik_scene_runtime/world_meshlet_raytracing.hpp"

#include <tavik_clas_composer/static_batch_recording.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_profiler/scope.hpp>
#include <tavik_virtualized_geometry/frame_services.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <mutex>

#include "tavik_scene_runtime/hierarchy.hpp"

namespace tavik_scene_runtime::world {

namespace {

constexpr std::string_view kMeshletRtLogTarget = "tavik_scene_runtime::meshlet_raytraced_world";
// Descriptor words: 0 the page within the mesh, 1 the data's byte offset in
// the page, 2 vertex count (bits 0-15) and triangle count (bits 16-31), 3 the
// level, 4-7 the bounding sphere, 8 the cluster's error (f32 bits), 10 the
// group that refines the cluster (none at the finest level).
constexpr std::size_t kPageWord = 0;
constexpr std::size_t kOffsetWord = 1;
constexpr std::size_t kCountsWord = 2;
constexpr std::size_t kLevelWord = 3;
constexpr std::size_t kSphereWord = 4;  // centre x, y, z and radius
constexpr std::size_t kErrorWord = 8;
constexpr std::size_t kDescFinerGroupWord = 10;
constexpr std::uint32_t kDescNoFinerGroup = 0xFFFFFFFF;

// `first` counts 8-byte entries, not bytes: entry 10 lies 80 bytes past the buffer's start. The
// product is taken in 64 bits, so a large entry number does not wrap.
std::uint64_t address_of(const std::shared_ptr<api::Buffer>& buffer, std::uint32_t first) {
  return buffer->gpu_va() + std::uint64_t{8} * first;
}

// What the meshlet ray-traced world asks of the composer, the cluster world
// and the hierarchy during one call.
class ComposerQueries final : public tavik_meshlet_rt_world::InstanceComposer,
                              public tavik_meshlet_rt_world::StagingComposer,
                              public tavik_meshlet_rt_world::SkinnedRefreshQueries,
                              public tavik_meshlet_rt_world::SkinnedClasBuilder {
 public:
  // `frame`: none outside the frame step, where nothing is refreshed or built.
  ComposerQueries(MeshletClas& clas, const MeshletRaytracingFrame* frame) : clas_(&clas), frame_(frame) {}

  // Meshes are registered with their plans when the raster world places them.
  void register_mesh(std::uint32_t) override {}
  std::optional<std::uint32_t> mesh_category(std::uint32_t mesh) const override { return clas_->category(mesh); }
  // A mesh with a range of zero clusters counts as unpublished, the same as a mesh without a
  // range.
  bool has_published_clusters(std::uint32_t mesh) const override {
    const auto range = clas_->composer().clas_address_range(mesh);
    return range && range->count > 0;
  }
  std::vector<std::uint64_t> take_published_meshes() override { return clas_->composer().take_published_meshes(); }
  std::vector<std::uint64_t> take_tier_refs_changed() override { return clas_->composer().take_tier_refs_changed(); }

  std::optional<tavik_meshlet_rt_world::PublishedReferences> published_references(std::uint32_t mesh) const override {
    const auto range = clas_->composer().clas_address_range(mesh);
    // Without a buffer there is nothing a cluster BLAS could point at.
    if (!range || range->count == 0 || !range->buffer) return std::nullopt;
    // The address is that of the mesh's own first reference, as the buffer's start may belong to
    // other entries.
    return tavik_meshlet_rt_world::PublishedReferences{address_of(range->buffer, range->first), range->count};
  }
  std::optional<tavik_meshlet_rt_world::PublishedTiers> tier_refs(std::uint32_t mesh) const override {
    const tavik_clas_composer::TierRefs* refs = clas_->composer().tier_refs(mesh);
    // An unknown mesh, an empty tier table and a missing buffer all give the same answer, no
    // tiers, so the caller has one case to handle.
    if (refs == nullptr || refs->tier_table.empty() || !refs->buffer) return std::nullopt;
    tavik_meshlet_rt_world::PublishedTiers tiers;
    // The address already includes the base entry, while the tier offsets below are passed on
    // unchanged, without the base added to them.
    tiers.address = address_of(refs->buffer, refs->base);
    for (const tavik_clas_composer::TierRange& tier : refs->tier_table)
      tiers.tiers.emplace_back(tier.offset, tier.count);
    tiers.finest_exponent = refs->finest_exponent;
    tiers.root_sphere = {refs->root_sphere.center, refs->root_sphere.radius};
    return tiers;
  }
  tavik_meshlet_rt_world::MeshSphere bounds(std::uint32_t mesh) const override {
    const tavik_clas_composer::Sphere sphere = clas_->bounds(mesh);
    return {sphere.center, sphere.radius};
  }

  std::optional<tavik_meshlet_rt_world::SkinnedTierRefs> skinned_tier_refs(std::uint32_t mesh) const override {
    const tavik_clas_composer::SkinnedTierRefs* refs = clas_->composer().skinned_tier_refs(mesh);
    // No buffer is asked for here, unlike in `tier_refs`: the answer carries just the tier count,
    // the finest exponent and the root sphere, and no address.
    if (refs == nullptr || refs->tiers.empty()) return std::nullopt;
    return tavik_meshlet_rt_world::SkinnedTierRefs{static_cast<std::uint32_t>(refs->tiers.size()),
                                                   refs->finest_exponent, refs->root_sphere.center,
                                                   refs->root_sphere.radius};
  }
  std::optional<tavik_meshlet_rt_world::MeshClusterRefs> mesh_cluster_refs(std::uint32_t mesh) const override {
    const MeshletClusterSource* clusters = clas_->clusters();
    if (clusters == nullptr) return std::nullopt;
    const auto refs = clusters->mesh_cluster_refs(mesh);
    // The "no first page" marker becomes an empty answer here, so that it cannot reach a request
    // and be taken for a page number.
    if (!refs || !refs->buffer || refs->first_page == tavik_cluster_world::kNoFirstPage) return std::nullopt;
    return tavik_meshlet_rt_world::MeshClusterRefs{refs->buffer->render_handle().raw(), refs->first_page};
  }
  std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint64_t frame) const override {
    const MeshletClusterSource* clusters = clas_->clusters();
    return clusters != nullptr ? clusters->skinned_first_page(instance, frame) : std::nullopt;
  }
  std::array<std::array<float, 4>, 4> world_transform(std::uint64_t node) const override {
    TAVIK_ASSERT(frame_ != nullptr, "the skinned refresh reads the hierarchy");
    // The node key holds the index in its low 32 bits and the version in its high 32 bits, as
    // `add_instances` packs it. The two places must change together, or the lookup names another
    // node.
    const hierarchy::Mat4 m =
        frame_->hierarchy.world_transform({static_cast<std::uint32_t>(node), static_cast<std::uint32_t>(node >> 32)});
    // The flat matrix is split four floats at a time, column by column: element 13 becomes
    // `columns[3][1]`.
    std::array<std::array<float, 4>, 4> columns{};
    for (std::size_t c = 0; c < 4; ++c) {
      for (std::size_t r = 0; r < 4; ++r) columns[c][r] = m[c * 4 + r];
    }
    return columns;
  }

  // The composer's skinned CLAS batch over the skinned pool this frame's
  // cluster skinning posed (`MeshletRaytracingFrame::skinned_pool`): a
  // request's posed pages are looked up from its first page in that pool, its
  // other pages from its mesh's first main-pool page, and without a tier its
  // clusters are the mesh's own cluster references.
  std::vector<tavik_meshlet_rt_world::SkinnedClasOutput> build_skinned_clas(
      std::span<const tavik_meshlet_rt_world::SkinnedClasRequest> requests,
      tavik_meshlet_rt_world::SkinnedClasBatch& batch, std::vector<tavik_clas_composer::DeferredRelease>& retired,
      std::uint64_t frame_index) override {
    TAVIK_ASSERT(frame_ != nullptr, "skinned CLASes are built in the frame step");
    const MeshletClusterSource* clusters = clas_->clusters();
    // With no requests, or no cluster source, nothing is planned or recorded and the batch stays
    // as it was.
    if (requests.empty() || clusters == nullptr) return {};
    const std::optional<SkinnedClusterPools> pools = clusters->skinned_pools(frame_->skinned_pool);
    if (!pools) {
      // The flag is static, so the warning appears once per process however many frames go by
      // before the pools are ready.
      static std::once_flag logged;
      std::call_once(logged, [] {
        TAVIK_WARN(kMeshletRtLogTarget,
                   "the skinned cluster pools are not ready: skinned meshlet instances wait for them");
      });
      return {};
    }
    std::vector<tavik_clas_composer::SkinnedClasInstance> instances;
    instances.reserve(requests.size());
    for (const tavik_meshlet_rt_world::SkinnedClasRequest& request : requests) {
      // The slot set here is what identifies an instance in the recorded ranges below. The two
      // fill parameters are ordered: first the page in the skinned pool, then the page in the main
      // pool.
      instances.push_back({.tier_selected = request.has_tier != 0,
                           .selected_tier = request.tier_index,
                           .source_handle = request.cluster_refs.buffer,
                           .instance_slot = request.instance,
                           .mesh = request.mesh,
                           .fill_parameters = {request.first_page, request.cluster_refs.first_page}});
    }
    // Planning works from the batch's state and the pools' addresses; recording then needs the
    // plan, the batch's resources and the frame's device, shaders and command buffer. The batch is
    // the caller's, so both its state and its resources outlive this call.
    const tavik_clas_composer::SkinnedClasBatchPlan plan = tavik_clas_composer::plan_skinned_clas_batch(
        clas_->composer(), batch.state, instances, pools->skinned, pools->main);
    const std::vector<tavik_clas_composer::RecordedSkinnedRange> ranges =
        tavik_clas_composer::record_skinned_clas_batch(plan, batch.resources, retired, frame_index, pools->bindings,
                                                       frame_->shaders, frame_->device, frame_->command_buffer);
    std::vector<tavik_meshlet_rt_world::SkinnedClasOutput> outputs;
    // There is one output per recorded range, not per request, so a caller has to match them by
    // instance slot and not by position.
    outputs.reserve(ranges.size());
    for (const tavik_clas_composer::RecordedSkinnedRange& range : ranges) {
      outputs.push_back({range.instance_slot, range.dst_addresses, range.first, range.count});
    }
    return outputs;
  }

 private:
  // Neither pointer is owned. The object is made as a local for one call, and both targets must
  // live until that call ends.
  MeshletClas* clas_;
  const MeshletRaytracingFrame* frame_;
};

}  // namespace

// Tries a tiered plan for a mesh that is not skinned and falls back to a flat list of its finest
// clusters when that yields no tiers; a skinned mesh takes the flat list at once. `box` holds the
// minimum corner in elements 0-2 and the maximum corner in 3-5.
std::shared_ptr<const tavik_clas_composer::ClasTierPlan> cooked_clas_plan(const tavik_model_api::ClusterPages& pages,
                                                                          const std::array<float, 6>& box, bool skinned,
                                                                          std::string_view name) {
  if (!skinned) {
    auto tiered = std::make_shared<tavik_clas_composer::ClasTierPlan>(cooked_tier_plan(pages, name));
    if (tiered->tiers) return tiered;
  }
  // Untiered, a plan is built whole: only the finest level, so that no
  // surface is traced twice.
  auto plan = std::make_shared<tavik_clas_composer::ClasTierPlan>();
  plan->skinned = skinned;
  for (const tavik_cluster_world::ClusterLocator& locator : cooked_cluster_locators(pages)) {
    // Locator words are page, byte offset, counts and reference. Counts of 0x00400030 give 0x30 =
    // 48 vertices and 0x40 = 64 triangles, hence 192 indices.
    plan->clusters.push_back({.vertex_count = locator[2] & 0xFFFF,
                              .index_count = 3 * (locator[2] >> 16),
                              .cluster_ref = locator[3],
                              .cluster_flags = 0,
                              .page_offset = locator[1]});
  }
  // The sphere goes around the whole box: from (0, 0, 0) to (2, 4, 4) the centre is (1, 2, 2), the
  // diagonal 6 and the radius 3.
  const std::array<float, 3> center{(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f};
  const float radius = 0.5f * std::hypot(box[3] - box[0], box[4] - box[1], box[5] - box[2]);
  plan->bounds = {center, radius};
  // There is no root cluster to take a sphere from in a flat plan, so the mesh's bounds serve for
  // both.
  plan->root_sphere = plan->bounds;
  return plan;
}

// Gives null unless the index, data and descriptor buffers are all present, so a caller never gets
// a partly filled result.
std::shared_ptr<const tavik_clas_composer::ClusterMicromaps> cooked_cluster_micromaps(
    const std::optional<tavik_model_streamer::mesh::OpacityMicromap>& micromaps) {
  if (!micromaps || !micromaps->index_buffer || !micromaps->data_buffer || !micromaps->desc_buffer) return nullptr;
  auto out = std::make_shared<tavik_clas_composer::ClusterMicromaps>();
  for (const auto& entry : micromaps->histogram) {
    // The format is cast by value without a check, so the streamed numbering has to agree with
    // `api::OpacityMicromapFormat`.
    out->input.histogram_entries.push_back(
        {entry.count, entry.subdivision_level, static_cast<api::OpacityMicromapFormat>(entry.format)});
  }
  out->input.input_buffer = micromaps->data_buffer;
  out->input.per_omm_descs_buffer = micromaps->desc_buffer;
  out->index_buffer = micromaps->index_buffer;
  out->index_format = 0;
  return out;
}

// Describes each cluster twice, as a node of the level-of-detail hierarchy and as a build input,
// and lets `plan_tiers` choose tiers from both. The two arrays share the cluster's index, and
// `ClusterNode::children` and the roots are indices into them.
tavik_clas_composer::ClasTierPlan cooked_tier_plan(const tavik_model_api::ClusterPages& pages, std::string_view name) {
  // The smaller of the stated count and the descriptors present is used, so the loop cannot read
  // past the descriptor array: 100 clusters stated with words for 90 gives 90.
  const std::size_t count =
      std::min<std::size_t>(pages.cluster_count, pages.descs.size() / tavik_model_api::kClusterDescriptorWords);
  // The offsets hold one entry more than there are groups: {0, 3, 5} is two groups, and group 1 is
  // children 3 and 4. The test for empty keeps 0 - 1 from wrapping to a huge count.
  const std::size_t groups = pages.child_offsets.empty() ? 0 : pages.child_offsets.size() - 1;
  // Group g's clusters, those of a malformed range or past the clusters left out.
  const auto group_clusters = [&](std::uint32_t g) {
    std::vector<std::uint32_t> members;
    if (g >= groups) return members;
    const std::uint32_t first = pages.child_offsets[g];
    // The end is clamped to the child list. A range whose start lies at or past its end runs the
    // loop zero times and gives an empty group.
    const std::uint32_t last = std::min<std::size_t>(pages.child_offsets[g + 1], pages.children.size());
    for (std::uint32_t i = first; i < last; ++i) {
      if (pages.children[i] < count) members.push_back(pages.children[i]);
    }
    return members;
  };
  std::vector<tavik_clas_composer::ClusterNode> nodes(count);
  std::vector<tavik_clas_composer::ClusterBuildInfo> builds(count);
  std::vector<std::uint32_t> in_page(pages.page_count, 0);
  // Clusters are visited in descriptor order at all levels, because the position within a page is
  // counted along the way. Skipping or reordering clusters here would shift the references of
  // those after them.
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint32_t* desc = pages.descs.data() + c * tavik_model_api::kClusterDescriptorWords;
    const std::uint32_t page = desc[kPageWord];
    std::uint32_t index = 0;
    // A page number outside the table is not counted, which keeps the write within `in_page`; the
    // index then stays 0.
    if (page < in_page.size()) index = in_page[page]++;
    // The page sits above the low 8 bits and the position within the page in them: page 3,
    // position 5 gives 0x305. `cooked_cluster_locators` builds its references the same way, and
    // both must agree.
    const std::uint32_t ref = page << 8 | (index & 0xFF);
    tavik_clas_composer::ClusterNode& node = nodes[c];
    // The sphere and the error are floats stored as raw bits in integer words. `bit_cast` restores
    // them, where an ordinary conversion would turn the bit pattern into a large number.
    node.center = {std::bit_cast<float>(desc[kSphereWord]), std::bit_cast<float>(desc[kSphereWord + 1]),
                   std::bit_cast<float>(desc[kSphereWord + 2])};
    node.radius = std::bit_cast<float>(desc[kSphereWord + 3]);
    node.error = std::bit_cast<float>(desc[kErrorWord]);
    // The level is capped before it is narrowed to a byte: 300 becomes 255 and not 44.
    node.level = static_cast<std::uint8_t>(std::min<std::uint32_t>(desc[kLevelWord], 0xFF));
    node.cluster_ref = ref;
    // A cluster's children are the members of the group that refines it. At the finest level there
    // is no such group and the list stays empty.
    if (desc[kDescFinerGroupWord] != kDescNoFinerGroup) node.children = group_clusters(desc[kDescFinerGroupWord]);
    builds[c] = {.vertex_count = desc[kCountsWord] & 0xFFFF,
                 .index_count = 3 * (desc[kCountsWord] >> 16),
                 .cluster_ref = ref,
                 .cluster_flags = 0,
                 .page_offset = desc[kOffsetWord]};
  }
  // A root group outside the table gives no roots, since `group_clusters` returns an empty list
  // for it.
  const std::vector<std::uint32_t> roots = group_clusters(pages.root_group);
  return tavik_clas_composer::plan_tiers(nodes, roots, builds, false, name);
}

// Lists just the clusters that no finer group refines, which together are the mesh at its finest
// level. `cooked_clas_plan` reads the words by position, so their order is part of the contract.
std::vector<tavik_cluster_world::ClusterLocator> cooked_cluster_locators(const tavik_model_api::ClusterPages& pages) {
  std::vector<tavik_cluster_world::ClusterLocator> locators;
  const std::size_t count =
      std::min<std::size_t>(pages.cluster_count, pages.descs.size() / tavik_model_api::kClusterDescriptorWords);
  // A page carries its clusters in descriptor order: a cluster's reference
  // within its page is the count of clusters before it in the same page.
  std::vector<std::uint32_t> in_page(pages.page_count, 0);
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint32_t* desc = pages.descs.data() + c * tavik_model_api::kClusterDescriptorWords;
    const std::uint32_t page = desc[kPageWord];
    std::uint32_t index = 0;
    // The position is counted before coarser clusters are skipped. With a coarse cluster first in
    // a page and a finest one second, the finest still gets position 1, its true place in the
    // page.
    if (page < in_page.size()) index = in_page[page]++;
    if (desc[kDescFinerGroupWord] != kDescNoFinerGroup) continue;
    locators.push_back({page, desc[kOffsetWord], desc[kCountsWord], page << 8 | (index & 0xFF)});
  }
  return locators;
}

// Translates the cluster world's "no first page" marker into the composer's `kUnassignedPage`. The
// optional always holds a value here, so callers must compare with that constant and not test for
// emptiness.
std::optional<std::uint32_t> ClusterWorldResidency::first_page(std::uint32_t mesh) const {
  const std::uint32_t first = clusters_->mesh_pages_resident(mesh).second;
  return first == tavik_cluster_world::kNoFirstPage ? tavik_clas_composer::kUnassignedPage : first;
}

bool ClusterWorldResidency::mesh_pages_resident(std::uint32_t mesh) const {
  return clusters_->mesh_pages_resident(mesh).first;
}

bool ClusterWorldResidency::pages_resident(std::span<const std::uint32_t> pages) const {
  return clusters_->pages_resident(pages);
}

// Takes a snapshot of the main pool's addresses and tables. Slices keep the pool's order, since a
// page is found by its slice's number; the plain addresses do not keep the slices alive.
tavik_clas_composer::StaticBatchPool ClusterWorldResidency::static_pool() const {
  const tavik_cluster_world::ClusterPagePool& pool = clusters_->pool();
  tavik_clas_composer::StaticBatchPool bindings;
  for (const auto& slice : pool.slices()) bindings.slice_addresses.push_back(slice->gpu_va());
  bindings.page_table = pool.page_table_buffer();
  bindings.page_handles = pool.page_data_handles();
  bindings.slice_shift = pool.slice_shift();
  return bindings;
}

std::optional<SkinnedClusterPools> ClusterWorldResidency::skinned_pools(std::size_t index) const {
  const tavik_cluster_world::ClusterPagePool& main = clusters_->pool();
  const tavik_cluster_world::ClusterPagePool& skinned = clusters_->skinned_pool(index);
  // The skinned pool must have exactly one slice, because the bindings have room for a single
  // skinned slice; the main pool may have several. Until both page tables exist the answer is
  // empty and the caller waits.
  if (!main.page_table_buffer() || !skinned.page_table_buffer() || skinned.slices().size() != 1) return std::nullopt;
  SkinnedClusterPools pools;
  pools.bindings = {.main_page_table = main.page_table_buffer(),
                    .main_page_handles = main.page_data_handles(),
                    .skinned_page_table = skinned.page_table_buffer(),
                    .main_slice_shift = main.slice_shift(),
                    .skinned_slice = skinned.slices().front()};
  pools.skinned.name = skinned.name();
  // The same slice is given twice, as a buffer in the bindings for recording and as an address
  // here for planning.
  pools.skinned.slice_addresses.push_back(skinned.slices().front()->gpu_va());
  pools.main.name = main.name();
  for (const auto& slice : main.slices()) pools.main.slice_addresses.push_back(slice->gpu_va());
  return pools;
}

// Stores the plan's bounds and the category by mesh number, then passes the plan to the composer.
// `plan` must not be null. Registering a mesh again overwrites the bounds and category held here.
void MeshletClas::register_mesh(std::uint32_t mesh, std::shared_ptr<const tavik_clas_composer::ClasTierPlan> plan,
                                std::string name, std::uint32_t category) {
  // The three arrays grow together and stay the same length. If mesh 5 comes first they get six
  // entries, and 0 to 4 remain marked as unregistered.
  if (bounds_.size() <= mesh) {
    bounds_.resize(std::size_t{mesh} + 1);
    categories_.resize(std::size_t{mesh} + 1, 0);
    registered_.resize(std::size_t{mesh} + 1, false);
  }
  // The bounds have to be read before the plan is moved into the composer below.
  bounds_[mesh] = plan->bounds;
  categories_[mesh] = category;
  registered_[mesh] = true;
  composer_.register_mesh(mesh, std::move(plan), std::move(name));
}

// A mesh past the end gets a default sphere instead of an out-of-range read.
tavik_clas_composer::Sphere MeshletClas::bounds(std::uint32_t mesh) const {
  return mesh < bounds_.size() ? bounds_[mesh] : tavik_clas_composer::Sphere{};
}

std::optional<std::uint32_t> MeshletClas::category(std::uint32_t mesh) const {
  // Gaps in the array hold category 0, so the registration check is what tells a real category 0
  // from a mesh that was never added.
  if (!registered(mesh)) return std::nullopt;
  return categories_[mesh];
}

// Null means that this frame can build nothing, either for lack of device support or of a cluster
// source. `step_meshlet_raytracing` and `update` both accept that.
std::unique_ptr<tavik_clas_composer::ClasBatchBuilder> MeshletClas::frame_builder(
    api::Device& device, api::CommandBuffer& command_buffer,
    const tavik_shader_database::ShaderPipelineSource& shaders) {
  if (!device.capabilities().supports_cluster_acceleration_structures || clusters_ == nullptr) {
    // The counter rises on each call without a builder, but the message is logged on the first one
    // alone.
    if (frames_without_builds_++ == 0) {
      TAVIK_INFO(kMeshletRtLogTarget,
                 "the device has no cluster acceleration structures: meshlet CLASes are planned, not built");
    }
    return nullptr;
  }
  return std::make_unique<tavik_clas_composer::ClasGpuRecorder>(device, command_buffer, shaders,
                                                                clusters_->static_pool());
}

// `residency_` is dereferenced unchecked, so it must be set before the first step. The builder is
// passed on as it is, null included.
void MeshletClas::build_pending(std::span<const std::uint32_t> demand, tavik_clas_composer::ClasBatchBuilder* builder) {
  composer_.build_pending(*residency_, demand, builder);
}

// Groups the nodes by mesh and splits each group into animated and still instances. Nodes without
// a live instance or a mesh are left out. The map orders the result by ascending mesh number, and
// within a list the order of `nodes` is kept.
std::vector<MeshletRaytracedJoin> join_meshlet_raytraced_instances(std::span<const NodeHandle> nodes,
                                                                   const MeshletRasterWorld& raster) {
  std::map<std::uint32_t, MeshletRaytracedJoin> by_handle;
  for (const NodeHandle node : nodes) {
    const auto instance = raster.instance_of(node);
    if (!instance || !raster.is_live(*instance)) continue;
    const auto handle = raster.mesh_of(*instance);
    if (!handle) continue;
    MeshletRaytracedJoin& join = by_handle[*handle];
    join.mesh = *handle;
    (raster.is_live_animated(*instance) ? join.skinned : join.still).push_back({node, *instance});
  }
  std::vector<MeshletRaytracedJoin> joins;
  joins.reserve(by_handle.size());
  for (auto& [handle, join] : by_handle) {
    // A mesh counts as skinned if any instance here is animated or the raster world says so, which
    // means that a skinned mesh with only still instances is marked too.
    join.skinned_mesh = !join.skinned.empty() || raster.mesh_skinned(handle);
    joins.push_back(std::move(join));
  }
  return joins;
}

// Demand is read first so that this frame's builds can follow it, and the traced world is updated
// last so that it can take up what those builds published.
void step_meshlet_raytracing(MeshletClas& clas, MeshletRaytracedWorld* traced, const MeshletRaytracingFrame& frame,
                             tavik_clas_composer::ClasBatchBuilder* builder) {
  {
    TAVIK_PROFILE_SCOPE("rt: mesh tier demand");
    // Without a traced world the demand is empty, yet pending builds still go ahead.
    const std::vector<std::uint32_t> demand = traced ? traced->tier_demand() : std::vector<std::uint32_t>{};
    clas.build_pending(demand, builder);
  }
  if (traced != nullptr) traced->update(frame, clas);
}

void ClusterMeshletRaytracedWorld::add_instances(std::span<const MeshletRaytracedInstance> instances,
                                                 std::uint32_t mesh, bool skinned, MeshletClas& clas) {
  std::vector<tavik_meshlet_rt_world::InstanceEntry> entries;
  entries.reserve(instances.size());
  for (const MeshletRaytracedInstance& instance : instances) {
    // Index 7 with version 2 becomes 0x0000000200000007. Both parts are widened first, as shifting
    // a 32-bit version by 32 would be undefined.
    entries.push_back(
        {static_cast<std::uint64_t>(instance.node.index) | static_cast<std::uint64_t>(instance.node.version) << 32,
         instance.instance});
  }
  // No frame is given, so nothing reached from this call may ask for a world transform or a
  // skinned build; both assert on a frame.
  ComposerQueries queries(clas, nullptr);
  // One state covers the whole span, so a mesh's animated and still instances have to be added in
  // separate calls.
  world_.add_instances(entries, mesh,
                       skinned ? tavik_meshlet_rt_world::MeshletInstanceState::Skinned
                               : tavik_meshlet_rt_world::MeshletInstanceState::Static,
                       queries);
}

void ClusterMeshletRaytracedWorld::remove_instance(std::uint32_t instance) { world_.remove_instance(instance); }

std::vector<std::uint32_t> ClusterMeshletRaytracedWorld::tier_demand() { return world_.collect_tier_demand(); }

void ClusterMeshletRaytracedWorld::update(const MeshletRaytracingFrame& frame, MeshletClas& clas) {
  ComposerQueries queries(clas, &frame);
  // Published results are patched in before the builder is checked, so this part also happens in
  // frames that build nothing.
  world_.patch_published_clas(queries);
  // Without a builder the frame records no acceleration-structure work, the
  // skinned CLAS batch included.
  if (frame.builder == nullptr) return;
  std::optional<tavik_meshlet_rt_world::TlasLodView> view;
  if (frame.camera) {
    view = tlas_lod_view(frame.camera->view_projection, frame.camera->position, frame.camera->lod_scale);
  }
  // The adapter serves twice, once for the queries and once as the skinned CLAS builder. This
  // comes before the TLAS update so that the TLAS is made from the refreshed instances, and both
  // use the same view.
  world_.update_skinned_instances(queries, queries, view, {}, frame.skinned_pool);
  world_.update_tlas(
      {frame.device, frame.command_buffer, frame.shaders, *frame.builder, queries, frame.transforms, view});
}

// Just the frustum planes are kept from the matrix; the camera position and the scale are passed
// through unchanged.
tavik_meshlet_rt_world::TlasLodView tlas_lod_view(const std::array<float, 16>& view_projection,
                                                  const std::array<float, 3>& camera_position, float lod_scale) {
  return {tavik_virtualized_geometry::Frustum::from_matrix(view_projection).planes, camera_position, lod_scale};
}

}  // namespace tavik_scene_runtime::world
