// The meshlet path's ray tracing as the world runs it each frame, on the
// back end's recording fakes: the tier plan cut from a mesh's cooked cluster
// descriptors, and the frame steps (tier demand, the composer's
// `build_pending`, then the meshlet ray-traced world's own steps) publishing a
// TLAS over the placed instances as soon as the composer publishes their mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "tavik_acceleration_structures/native.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_meshlet_rt_world/testing/cluster_device.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/world_meshlet_raytracing.hpp"
#include "tavik_shader_database/testing/named_pipelines.hpp"

namespace tavik_scene_runtime::world {
namespace {

namespace fakes = api::fakes;

using tavik_meshlet_rt_world::testing::AddressedBuffer;
using tavik_meshlet_rt_world::testing::WorldDevice;
using tavik_shader_database::testing::NamedPipelines;

// Every page of every mesh is resident from page 0; a mesh's cluster
// references are at handle-less "cluster refs" from main page 0, and a skinned
// instance's posed copy starts at page 4 of pool 0 (even frames) or page 9 of
// pool 1 (odd frames), each pool one slice.
class AllResident final : public MeshletClusterSource {
 public:
  std::optional<std::uint32_t> first_page(std::uint32_t) const override { return 0; }
  bool mesh_pages_resident(std::uint32_t) const override { return true; }
  bool pages_resident(std::span<const std::uint32_t>) const override { return true; }
  tavik_clas_composer::StaticBatchPool static_pool() const override { return {}; }
  std::optional<tavik_cluster_world::MeshClusterRefs> mesh_cluster_refs(std::uint32_t) const override {
    return tavik_cluster_world::MeshClusterRefs{refs_, 0};
  }
  std::optional<std::uint32_t> skinned_first_page(std::uint32_t, std::uint64_t frame) const override {
    return frame % 2 == 0 ? 4 : 9;
  }
  std::optional<SkinnedClusterPools> skinned_pools(std::size_t index) const override {
    if (!pools_ready) return std::nullopt;
    SkinnedClusterPools pools;
    pools.bindings = {.main_page_table = table_,
                      .main_page_handles = table_,
                      .skinned_page_table = table_,
                      .main_slice_shift = 10,
                      .skinned_slice = slices_[index]};
    pools.skinned = {"Meshlet Skinned Cluster Pool", {slices_[index]->gpu_va()}};
    pools.main = {"Meshlet Cluster Pool", {0x1000}};
    return pools;
  }
  bool pools_ready = true;

 private:
  std::shared_ptr<api::Buffer> refs_ = std::make_shared<AddressedBuffer>("cluster refs", 0xC000);
  std::shared_ptr<api::Buffer> table_ = std::make_shared<AddressedBuffer>("page table", 0x3000);
  std::array<std::shared_ptr<api::Buffer>, 2> slices_{std::make_shared<AddressedBuffer>("skinned slice 0", 0x5000),
                                                      std::make_shared<AddressedBuffer>("skinned slice 1", 0x6000)};
};

// Records each planned batch into addressed buffers, as the GPU recorder does.
class AddressedBatches final : public tavik_clas_composer::ClasBatchBuilder {
 public:
  std::uint32_t batches = 0;
  std::uint64_t build(const tavik_clas_composer::StaticBatchPlan& plan) override { return record(plan).slab_bytes; }
  tavik_clas_composer::ClasBatchBuffers record(const tavik_clas_composer::StaticBatchPlan&) override {
    ++batches;
    return {.slab_bytes = 4096,
            .storage = std::make_shared<AddressedBuffer>("slab", 0xA0000),
            .dst_addresses = std::make_shared<AddressedBuffer>("dst addresses", 0xD0000),
            .addresses_readback = nullptr};
  }
  std::shared_ptr<api::Buffer> create_storage_buffer(std::string_view name, std::uint64_t) override {
    return std::make_shared<AddressedBuffer>(std::string(name), 0xF00000);
  }
  std::shared_ptr<api::Buffer> upload_storage_buffer(std::string_view name, std::span<const std::byte>) override {
    return std::make_shared<AddressedBuffer>(std::string(name), 0xF80000);
  }
  void gather_tier_refs(const tavik_clas_composer::ClasRefGather&) override { ++gathers; }
  std::uint32_t gathers = 0;
};

// Three clusters over two pages: two finest ones (group 0) and the coarser
// cluster of the root group 1, which group 0 refines.
tavik_model_api::ClusterPages three_clusters(float coarse_error = 2.0f) {
  tavik_model_api::ClusterPages pages;
  pages.page_count = 2;
  pages.cluster_count = 3;
  pages.level_count = 2;
  pages.root_group = 1;
  pages.child_offsets = {0, 2, 3};
  pages.children = {0, 1, 2};
  pages.descs.assign(3 * tavik_model_api::kClusterDescriptorWords, 0);
  const auto set = [&](std::size_t cluster, std::uint32_t page, std::uint32_t offset, std::uint32_t vertices,
                       std::uint32_t triangles, std::uint32_t level, float x, float error, std::uint32_t finer_group) {
    std::uint32_t* desc = pages.descs.data() + cluster * tavik_model_api::kClusterDescriptorWords;
    desc[0] = page;
    desc[1] = offset;
    desc[2] = vertices | triangles << 16;
    desc[3] = level;
    desc[4] = std::bit_cast<std::uint32_t>(x);
    desc[7] = std::bit_cast<std::uint32_t>(1.0f);
    desc[8] = std::bit_cast<std::uint32_t>(error);
    desc[10] = finer_group;
  };
  set(0, 1, 0, 10, 8, 0, 0.0f, 0.0f, 0xFFFFFFFF);
  set(1, 1, 400, 12, 6, 0, 1.0f, 0.0f, 0xFFFFFFFF);
  set(2, 0, 64, 4, 2, 1, 0.5f, coarse_error, 0);
  return pages;
}

TEST(CookedClasPlan, CutsAStaticMeshsCookedTreeIntoTiers) {
  const auto plan = cooked_clas_plan(three_clusters(), {0, 0, 0, 2, 4, 4});
  ASSERT_EQ(plan->cluster_count(), 3u);
  EXPECT_EQ(plan->clusters[2],
            (tavik_clas_composer::ClusterBuildInfo{
                .vertex_count = 4, .index_count = 6, .cluster_ref = 0, .cluster_flags = 0, .page_offset = 64}));
  EXPECT_EQ(plan->clusters[1].cluster_ref, 1u << 8 | 1);
  // Error 2 gives thresholds 1 and 2: below it the finest pair, at it the coarse cluster.
  ASSERT_TRUE(plan->tiers.has_value());
  ASSERT_EQ(plan->tier_count(), 2u);
  EXPECT_EQ(plan->finest_exponent, 0);
  EXPECT_EQ((*plan->tiers)[0].cut, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ((*plan->tiers)[0].pages, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ((*plan->tiers)[1].cut, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ((*plan->tiers)[1].pages, (std::vector<std::uint32_t>{0}));
  EXPECT_FALSE(plan->skinned);
}

// A skinned mesh, or one whose coarser clusters carry no error, is built
// whole from its finest clusters only.
TEST(CookedClasPlan, SkinnedAndErrorlessMeshesTakeTheirFinestClustersUntiered) {
  struct Case {
    bool skinned;
    float coarse_error;
  };
  for (const Case c : {Case{true, 2.0f}, Case{false, 0.0f}}) {
    SCOPED_TRACE(c.skinned ? "skinned" : "no errors");
    const auto plan = cooked_clas_plan(three_clusters(c.coarse_error), {0, 0, 0, 2, 4, 4}, c.skinned);
    ASSERT_EQ(plan->cluster_count(), 2u);
    EXPECT_EQ(
        plan->clusters[0],
        (tavik_clas_composer::ClusterBuildInfo{
            .vertex_count = 10, .index_count = 24, .cluster_ref = 1u << 8, .cluster_flags = 0, .page_offset = 0}));
    EXPECT_EQ(plan->clusters[1], (tavik_clas_composer::ClusterBuildInfo{.vertex_count = 12,
                                                                        .index_count = 18,
                                                                        .cluster_ref = 1u << 8 | 1,
                                                                        .cluster_flags = 0,
                                                                        .page_offset = 400}));
    EXPECT_FALSE(plan->tiers.has_value());
    EXPECT_EQ(plan->skinned, c.skinned);
    EXPECT_EQ(plan->bounds.center, (std::array<float, 3>{1, 2, 2}));
    EXPECT_FLOAT_EQ(plan->bounds.radius, 3.0f);
  }
  // The skinned batch finds those clusters by the same locators, in the same order.
  EXPECT_EQ(cooked_cluster_locators(three_clusters()),
            (std::vector<tavik_cluster_world::ClusterLocator>{{1, 0, 10 | 8 << 16, 1 << 8},
                                                              {1, 400, 12 | 6 << 16, 1 << 8 | 1}}));
}

class MeshletRaytracingFrames : public ::testing::Test {
 protected:
  // One world update's meshlet steps. Cluster skinning alternates its pool
  // frame by frame; here the frame's parity names it.
  void step(tavik_clas_composer::ClasBatchBuilder* builder) {
    commands_.replayed.clear();
    ++frame_;
    step_meshlet_raytracing(clas_, &traced_,
                            {.device = device_,
                             .command_buffer = commands_,
                             .shaders = shaders_,
                             .builder = &builder_,
                             .hierarchy = hierarchy_,
                             .transforms = transforms_,
                             .camera = camera_,
                             .frame_counter = frame_,
                             .skinned_pool = static_cast<std::uint32_t>(frame_ % 2)},
                            builder);
  }
  std::size_t built_top_levels() const {
    return std::ranges::count_if(commands_.replayed,
                                 [](const std::string& line) { return line.starts_with("BuildTopLevel"); });
  }
  void place(std::uint32_t count, std::uint32_t category = 0, bool skinned = false) {
    clas_.register_mesh(0, cooked_clas_plan(three_clusters(), {0, 0, 0, 1, 1, 1}, skinned), "three clusters", category);
    std::vector<MeshletRaytracedInstance> instances;
    for (std::uint32_t i = 0; i < count; ++i) instances.push_back({{i + 1, 1}, i});
    traced_.add_instances(instances, 0, skinned, clas_);
  }
  // The words of the last buffer named `name` the device made with data.
  std::vector<std::uint32_t> uploaded(std::string_view name) {
    for (auto it = device_.buffers.rbegin(); it != device_.buffers.rend(); ++it) {
      if ((*it)->name() != name) continue;
      const std::span<const std::byte> bytes = (*it)->mapped_contents();
      std::vector<std::uint32_t> words(bytes.size() / 4);
      std::memcpy(words.data(), bytes.data(), words.size() * 4);
      return words;
    }
    return {};
  }

  WorldDevice device_;
  fakes::ReplayLogCommandBuffer commands_;
  NamedPipelines shaders_;
  tavik_acceleration_structures::native::AccelerationStructureBuilderNativeDevice builder_{nullptr};
  Hierarchy hierarchy_;
  std::shared_ptr<api::Buffer> transforms_ = device_.create_buffer("IT World Transforms", 64 * 64, {});
  AllResident residency_;
  MeshletClas clas_{residency_, &residency_};
  ClusterMeshletRaytracedWorld traced_;
  std::uint64_t frame_ = 0;
  std::optional<MeshletRaytracingFrame::Camera> camera_;
};

TEST_F(MeshletRaytracingFrames, PlacedInstancesAreTracedTheFrameTheComposerPublishesTheirMesh) {
  AddressedBatches batches;
  place(3);
  // The batch is recorded in the first frame and installed in the second,
  // whose own steps then stage the instances and build the TLAS over them.
  step(&batches);
  EXPECT_EQ(batches.batches, 1u);
  EXPECT_EQ(traced_.world().assembled().size(), 0u);
  step(&batches);
  EXPECT_EQ(traced_.world().assembled().size(), 3u);
  EXPECT_EQ(built_top_levels(), 1u);
  const auto* tlas = dynamic_cast<const fakes::FakeTopLevel*>(traced_.tlas().get());
  ASSERT_NE(tlas, nullptr);
  EXPECT_EQ(tlas->name, "MeshletRaytraced TLAS");
  // The staged instances point at the mesh's published CLAS addresses.
  const auto published = clas_.composer().clas_address_range(0);
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->count, 2u);
  // The cooked tree's two tiers were gathered; without a camera the
  // instances are staged without them.
  const tavik_clas_composer::TierRefs* tiers = clas_.composer().tier_refs(0);
  ASSERT_NE(tiers, nullptr);
  EXPECT_EQ(tiers->tier_table.size(), 2u);
  EXPECT_EQ(batches.gathers, 1u);
  for (const auto& lod : traced_.world().assembled().lod) EXPECT_EQ(lod.tier_descriptor, 0u);

  traced_.remove_instance(1);
  step(&batches);
  EXPECT_EQ(traced_.world().assembled().size(), 2u);
}

// With a camera, a static instance is staged with its mesh's two tiers
// (count in the high half, the finest exponent biased by 0x8000 in the low).
TEST_F(MeshletRaytracingFrames, WithACameraInstancesAreStagedWithTheirMeshsTiers) {
  camera_ = MeshletRaytracingFrame::Camera{
      .view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, .position = {0, 0, -5}, .lod_scale = 1};
  AddressedBatches batches;
  place(2);
  step(&batches);
  step(&batches);
  ASSERT_EQ(traced_.world().assembled().size(), 2u);
  for (const auto& lod : traced_.world().assembled().lod) EXPECT_EQ(lod.tier_descriptor, 2u << 16 | 0x8000);
}

TEST_F(MeshletRaytracingFrames, WithoutABuilderTheComposerPlansAndNothingIsTraced) {
  place(2);
  for (int frame = 0; frame < 4; ++frame) step(nullptr);
  EXPECT_EQ(clas_.composer().frame(), 4u);
  EXPECT_FALSE(clas_.composer().clas_address_range(0).has_value());
  EXPECT_EQ(traced_.world().assembled().size(), 0u);
  const auto* tlas = dynamic_cast<const fakes::FakeTopLevel*>(traced_.tlas().get());
  ASSERT_NE(tlas, nullptr);
  EXPECT_EQ(tlas->name, "MeshletRaytraced empty TLAS");
}

TEST_F(MeshletRaytracingFrames, AnInstanceTakesTheMaskOfItsMeshsCategory) {
  AddressedBatches batches;
  place(2, /*category=*/2);
  step(&batches);
  step(&batches);
  ASSERT_EQ(traced_.world().assembled().size(), 2u);
  for (const auto& staged : traced_.world().assembled().tlas) EXPECT_EQ(staged.id_and_mask >> 24, 4u);
}

// A skinned instance's CLASes are rebuilt each frame from its posed copy in
// the frame's skinned pool, and it is traced through them.
TEST_F(MeshletRaytracingFrames, SkinnedInstancesAreBuiltFromTheFramesSkinnedPoolAndTraced) {
  device_.addresses["SkinnedCLAS-dst_addresses"] = 0xE000;
  AddressedBatches batches;
  place(2, 0, /*skinned=*/true);
  step(&batches);  // frame 1: the mesh's own batch is recorded
  EXPECT_TRUE(uploaded("SkinnedCLAS-fillRecords[batch]").empty());
  step(&batches);  // frame 2: published; its skinning wrote pool 0
  const std::uint32_t refs = residency_.mesh_cluster_refs(0)->buffer->render_handle().raw();
  // Per instance: first cluster, count, posed first page, main first page, source handle.
  const std::vector<std::uint32_t> even = uploaded("SkinnedCLAS-fillRecords[batch]");
  ASSERT_EQ(even.size(), 24u);
  EXPECT_EQ((std::vector<std::uint32_t>(even.begin(), even.begin() + 5)),
            (std::vector<std::uint32_t>{0, 2, 4, 0, refs}));
  EXPECT_EQ((std::vector<std::uint32_t>(even.begin() + 12, even.begin() + 17)),
            (std::vector<std::uint32_t>{2, 2, 4, 0, refs}));
  EXPECT_EQ(uploaded("SkinnedCLAS-poolVAs[batch]"), (std::vector<std::uint32_t>{0x5000, 0, 0x1000, 0}));
  EXPECT_EQ(std::ranges::count(commands_.replayed, std::string("BuildClusterAccelerationStructures")), 1);
  const auto& inputs = traced_.world().book().refresh.skinned_inputs;
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0], (tavik_meshlet_rt_world::SkinnedClusterBlasInput{0xE000, 0, 2}));
  EXPECT_EQ(inputs[1], (tavik_meshlet_rt_world::SkinnedClusterBlasInput{0xE000, 2, 2}));
  EXPECT_EQ(traced_.world().assembled().size(), 2u);
  EXPECT_EQ(built_top_levels(), 1u);

  step(&batches);  // frame 3: its skinning wrote pool 1
  const std::vector<std::uint32_t> odd = uploaded("SkinnedCLAS-fillRecords[batch]");
  ASSERT_EQ(odd.size(), 24u);
  EXPECT_EQ(odd[2], 9u);
  EXPECT_EQ(uploaded("SkinnedCLAS-poolVAs[batch]"), (std::vector<std::uint32_t>{0x6000, 0, 0x1000, 0}));
  EXPECT_EQ(traced_.world().assembled().size(), 2u);
}

TEST_F(MeshletRaytracingFrames, SkinnedInstancesWaitWhileTheSkinnedPoolsAreNotReady) {
  residency_.pools_ready = false;
  device_.addresses["SkinnedCLAS-dst_addresses"] = 0xE000;
  AddressedBatches batches;
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  place(2, 0, /*skinned=*/true);
  for (int frame = 0; frame < 3; ++frame) step(&batches);
  EXPECT_TRUE(uploaded("SkinnedCLAS-fillRecords[batch]").empty());
  EXPECT_EQ(traced_.world().assembled().size(), 0u);
  const auto records = logs.records();
  EXPECT_EQ(std::ranges::count_if(
                records, [](const auto& r) { return r.message.find("skinned cluster pools") != std::string::npos; }),
            1);
  // Once they are, the next frame builds and traces them.
  residency_.pools_ready = true;
  step(&batches);
  EXPECT_EQ(traced_.world().assembled().size(), 2u);
}

TEST(MeshletClasFrameBuilder, ADeviceWithoutClusterStructuresGetsNoBuilderAndSaysSoOnce) {
  fakes::FakeDevice device;
  fakes::ReplayLogCommandBuffer commands;
  NamedPipelines shaders;
  AllResident residency;
  MeshletClas clas(residency, nullptr);
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  EXPECT_EQ(clas.frame_builder(device, commands, shaders), nullptr);
  EXPECT_EQ(clas.frame_builder(device, commands, shaders), nullptr);
  EXPECT_EQ(clas.frames_without_builds(), 2u);
  const auto records = logs.records();
  EXPECT_EQ(std::ranges::count_if(
                records, [](const auto& r) { return r.message.find("planned, not built") != std::string::npos; }),
            1);
}

namespace join {

// A raster world of a few placed instances: node index -> (instance, live, animated, mesh).
struct Placement {
  std::uint32_t node;
  std::uint32_t instance;
  bool live;
  bool animated;
  std::uint32_t mesh;
};

class PlacedInstances final : public MeshletRasterWorld {
 public:
  PlacedInstances(std::vector<Placement> placements, std::vector<std::uint32_t> skinned_meshes)
      : placements_(std::move(placements)), skinned_meshes_(std::move(skinned_meshes)) {}
  std::optional<std::uint32_t> instance_of(NodeHandle node) const override {
    const Placement* p = find_node(node.index);
    return p ? std::optional(p->instance) : std::nullopt;
  }
  bool is_live_animated(std::uint32_t instance) const override {
    const Placement* p = find_instance(instance);
    return p && p->live && p->animated;
  }
  bool is_live(std::uint32_t instance) const override {
    const Placement* p = find_instance(instance);
    return p && p->live;
  }
  std::optional<std::uint32_t> mesh_of(std::uint32_t instance) const override {
    const Placement* p = find_instance(instance);
    return p && p->live ? std::optional(p->mesh) : std::nullopt;
  }
  bool mesh_skinned(std::uint32_t mesh) const override { return std::ranges::count(skinned_meshes_, mesh) > 0; }
  void release_node_instance(NodeHandle) override {}
  std::expected<void, std::string> attach_instances(std::span<const NodeHandle>, const SharedMesh&, bool,
                                                    bool) override {
    return {};
  }
  void update_streamed_clusters(api::Device&, api::CommandBuffer&) override {}
  std::optional<tavik_virtualized_geometry::SingleCullInputs> frame_inputs(
      tavik_render_graph::RenderGraph&, tavik_render_graph::RenderGraphBuffer,
      tavik_render_graph::RenderGraphBuffer) const override {
    return std::nullopt;
  }

 private:
  const Placement* find_node(std::uint32_t node) const {
    const auto it = std::ranges::find(placements_, node, &Placement::node);
    return it == placements_.end() ? nullptr : &*it;
  }
  const Placement* find_instance(std::uint32_t instance) const {
    const auto it = std::ranges::find(placements_, instance, &Placement::instance);
    return it == placements_.end() ? nullptr : &*it;
  }
  std::vector<Placement> placements_;
  std::vector<std::uint32_t> skinned_meshes_;
};

std::vector<std::uint32_t> instances_of(const std::vector<MeshletRaytracedInstance>& joined) {
  std::vector<std::uint32_t> ids;
  for (const MeshletRaytracedInstance& i : joined) ids.push_back(i.instance);
  return ids;
}

// Nodes 1-6 placed: node 1 static of mesh 4, node 2 skinned of mesh 2, node 3
// static of mesh 2, node 4 released, node 5 static of mesh 7, whose skinned
// placement came in an earlier join, node 6 static of mesh 9; node 8 has no
// instance.
TEST(MeshletRaytracedJoin, InstancesGroupByMeshAndAnySkinnedPlacementMakesTheMeshSkinned) {
  const PlacedInstances raster({{1, 10, true, false, 4},
                                {2, 11, true, true, 2},
                                {3, 12, true, false, 2},
                                {4, 13, false, true, 2},
                                {5, 14, true, false, 7},
                                {6, 15, true, false, 9}},
                               {2, 7});
  const std::vector<NodeHandle> nodes{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {8, 1}};
  const std::vector<MeshletRaytracedJoin> joins = join_meshlet_raytraced_instances(nodes, raster);
  struct Expected {
    std::uint32_t mesh;
    bool skinned_mesh;
    std::vector<std::uint32_t> still, skinned;
  };
  const std::vector<Expected> expected{
      {2, true, {12}, {11}}, {4, false, {10}, {}}, {7, true, {14}, {}}, {9, false, {15}, {}}};
  ASSERT_EQ(joins.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].mesh);
    EXPECT_EQ(joins[i].mesh, expected[i].mesh);
    EXPECT_EQ(joins[i].skinned_mesh, expected[i].skinned_mesh);
    EXPECT_EQ(instances_of(joins[i].still), expected[i].still);
    EXPECT_EQ(instances_of(joins[i].skinned), expected[i].skinned);
  }
}

}  // namespace join

namespace micromaps {

// The cooked micromaps reach the composer's plan as they are: the histogram
// with its formats, the data, descriptor and index buffers, 32-bit indices
// from each cluster's first; a mesh missing any of them has none.
TEST(CookedClusterMicromaps, AMeshsMicromapsReachItsPlanAndAnIncompleteSetIsNone) {
  using tavik_model_streamer::mesh::OpacityMicromap;
  const auto buffer = [](const char* name, std::uint64_t address) {
    return std::make_shared<AddressedBuffer>(name, address);
  };
  OpacityMicromap baked;
  baked.histogram = {{.count = 12, .subdivision_level = 3, .format = 2},
                     {.count = 5, .subdivision_level = 1, .format = 1}};
  baked.index_buffer = buffer("omm indices", 0x1000);
  baked.desc_buffer = buffer("omm descs", 0x2000);
  baked.data_buffer = buffer("omm data", 0x3000);

  const auto made = cooked_cluster_micromaps(baked);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->input.histogram_entries.size(), 2u);
  EXPECT_EQ(made->input.histogram_entries[0].count, 12u);
  EXPECT_EQ(made->input.histogram_entries[0].subdivision_level, 3u);
  EXPECT_EQ(made->input.histogram_entries[0].format, static_cast<api::OpacityMicromapFormat>(2));
  EXPECT_EQ(made->input.histogram_entries[1].format, static_cast<api::OpacityMicromapFormat>(1));
  EXPECT_EQ(made->input.input_buffer, baked.data_buffer);
  EXPECT_EQ(made->input.per_omm_descs_buffer, baked.desc_buffer);
  EXPECT_EQ(made->index_buffer, baked.index_buffer);
  EXPECT_EQ(made->index_format, 0u);
  EXPECT_TRUE(made->index_offsets.empty());

  EXPECT_EQ(cooked_cluster_micromaps(std::nullopt), nullptr);
  for (auto OpacityMicromap::* missing :
       {&OpacityMicromap::index_buffer, &OpacityMicromap::desc_buffer, &OpacityMicromap::data_buffer}) {
    OpacityMicromap incomplete = baked;
    incomplete.*missing = nullptr;
    EXPECT_EQ(cooked_cluster_micromaps(incomplete), nullptr);
  }
}

}  // namespace micromaps

}  // namespace
}  // namespace tavik_scene_runtime::world
