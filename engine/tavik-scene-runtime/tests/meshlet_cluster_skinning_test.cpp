// Skinned meshlet instances as the world poses them: what an attach takes of
// a composed mesh's skinning (joints and weights on the mesh, an animated
// copy in its runtime data, a skin list in its cluster pages) decides which
// instances the raster world holds as skinned and which get posed copies;
// and each frame's cluster-skinning jobs are the skinned instances that have
// their copy in the frame's pool, a posed skeleton and a placed mesh with
// skin.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_scene_runtime/world_meshlet_raster.hpp"

namespace tavik_scene_runtime::world {
namespace {

namespace fakes = api::fakes;
namespace mrw = meshlet_raster_world;

// Records what the raster world asks of the cluster world; every mesh is placed unplaced.
class Clusters final : public mrw::ClusterRegistry {
 public:
  void register_mesh(mrw::MeshletMeshHandle handle, const mrw::MeshletMeshSource& mesh,
                     std::optional<mrw::MeshletMeshHandle>) override {
    records[handle] = {mrw::kNoCluster, mesh.meshlet_count, mesh.level_count, 0};
  }
  mrw::ClusterMeshRecord mesh_record(mrw::MeshletMeshHandle handle) const override { return records.at(handle); }
  void request_skinned_pages(std::uint32_t instance, mrw::MeshletMeshHandle, std::uint32_t count) override {
    requested[instance] = count;
  }
  void release_skinned_pages(std::uint32_t) override {}
  std::optional<std::array<std::uint32_t, 2>> skinned_page_offsets(std::uint32_t) const override {
    return std::nullopt;
  }
  std::map<mrw::MeshletMeshHandle, mrw::ClusterMeshRecord> records;
  std::map<std::uint32_t, std::uint32_t> requested;  // instance -> skinned cluster count
};

TEST(MeshletSkinAttach, OnlyASkinnedMeshWithSkinDataAttachesSkinnedInstances) {
  fakes::FakeDevice device;
  const auto buffer = [&](const char* name) { return device.create_buffer(name, 16, {}); };
  struct Case {
    const char* name;
    bool joints, weights, animated_copy, skin_list;
    bool skinned;                         // the instance is held as skinned
    std::uint32_t skinned_cluster_count;  // and asks for copies of that many clusters
  };
  const Case cases[] = {
      {"skinned mesh drawn from its animated copy", true, true, true, true, true, 5},
      {"the same under meshlet rendering, without classical buffers", false, false, true, true, true, 5},
      {"skinned mesh cooked without a skin list", true, true, true, false, true, 0},
      {"skinned mesh without an animated copy", true, true, false, true, false, 0},
      {"joints without weights", true, false, true, false, false, 0},
      {"static mesh drawn from an animated copy", false, false, true, false, false, 0},
      {"static mesh", false, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamedMesh streamed;
    streamed.name = c.name;
    if (c.joints) streamed.buffers.joints = buffer("joints");
    if (c.weights) streamed.buffers.weights = buffer("weights");
    MeshRuntimeData data{.database_key = 3, .animated_buffers = std::nullopt};
    if (c.animated_copy) data.animated_buffers = 11;
    tavik_model_api::ClusterPages pages;
    pages.cluster_count = 5;
    if (c.skin_list) pages.skin = {0, 0xFF};

    const MeshletSkin skin = meshlet_skin(streamed, data, &pages);
    mrw::MeshletMeshSource source;
    source.name = c.name;
    source.has_meshlet_data = true;
    source.meshlet_count = 5;
    source.level_count = 1;
    source.skinning = skin.skinning;
    source.skin_data = skin.skin_data;
    source.skinned_cluster_count = skin.skinned_cluster_count;
    Clusters clusters;
    mrw::MeshletRasterWorld raster(1);
    const NodeHandle node{4, 1};
    ASSERT_TRUE(raster.attach_instances(clusters, std::span(&node, 1), &source).has_value());

    EXPECT_EQ(raster.is_skinned(0), c.skinned);
    EXPECT_EQ(raster.instance_descs().get(0).flags & mrw::instance_flag::kSkinned, c.skinned ? 1u : 0u);
    EXPECT_EQ(raster.mesh_skinned(0), c.skinned);
    const mrw::MeshletSkinData* held = raster.skin_data(0);
    ASSERT_EQ(held != nullptr, c.skinned);
    if (held != nullptr) {
      EXPECT_EQ(held->animated_mesh, 11u);
    }
    if (c.skinned_cluster_count == 0) {
      EXPECT_FALSE(clusters.requested.contains(0));
    } else {
      EXPECT_EQ(clusters.requested.at(0), c.skinned_cluster_count);
    }
  }
}

// Instances of a world of three mesh records, in skinned pool 1: instance
// i's copy starts at page 100 + i, animated copy 20 + i has a posed skeleton
// for i in {1, 3, 4, 5, 6}, mesh 0 is placed at page 7 with skin (6
// clusters), mesh 1 is placed without skin, mesh 2 is not placed yet.
class Sources final : public ClusterSkinningSources {
 public:
  struct Instance {
    bool live_animated = true;
    bool has_copy = true;
    std::uint32_t mesh = 0;
  };
  std::optional<SkinnedMeshletInstance> skinned_instance(std::uint32_t instance) const override {
    const auto found = instances.find(instance);
    if (found == instances.end() || !found->second.live_animated) return std::nullopt;
    return SkinnedMeshletInstance{20 + instance, found->second.mesh};
  }
  std::uint32_t mesh_count() const override { return 3; }
  std::optional<std::uint32_t> skinned_first_page(std::uint32_t instance, std::uint32_t pool) const override {
    const auto found = instances.find(instance);
    if (pool != 1 || found == instances.end() || !found->second.has_copy) return std::nullopt;
    return 100 + instance;
  }
  std::optional<ClusterSkinningMesh> skinning_mesh(std::uint32_t mesh) const override {
    if (mesh == 0) return ClusterSkinningMesh{skin, 6, 7};
    if (mesh == 1) return ClusterSkinningMesh{nullptr, 4, 9};
    return std::nullopt;
  }
  std::map<std::uint32_t, Instance> instances;
  std::shared_ptr<api::Buffer> skin;
};

class ClusterSkinningJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    sources_.skin = device_.create_buffer("meshlet cluster skin[mesh 0]", 64, {});
    for (const std::uint32_t i : {1u, 3u, 4u, 5u, 6u}) samples_[20 + i] = sample_;
  }
  fakes::FakeDevice device_;
  Sources sources_;
  SkeletonSamples samples_;
  std::shared_ptr<tavik_animation::SkeletonSample> sample_ = std::make_shared<tavik_animation::SkeletonSample>();
};

TEST_F(ClusterSkinningJobs, OneJobPerSkinnedInstanceWithItsCopyItsSkeletonAndItsPlacedMesh) {
  sources_.instances = {
      {1, {}},                        // a job
      {2, {}},                        // its animated copy has no posed skeleton
      {3, {.live_animated = false}},  // released, or not animated
      {4, {.has_copy = false}},       // its copies are not made yet
      {5, {.mesh = 2}},               // its mesh is not placed yet
      {6, {.mesh = 1}},               // its mesh's clusters carry no skin
      {9, {}},                        // would be one, but is not a skinned instance
  };
  // 8: no record at all.
  const std::vector<tavik_animation::ClusterSkinningWork> jobs =
      cluster_skinning_jobs({1, 2, 3, 4, 5, 6, 8}, sources_, samples_, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].sample, sample_);
  EXPECT_EQ(jobs[0].skin, sources_.skin);
  EXPECT_EQ(jobs[0].cluster_count, 6u);
  EXPECT_EQ(jobs[0].source_first_page, 7u);
  EXPECT_EQ(jobs[0].skinned_first_page, 101u);
  // The other pool holds no copies here: nothing to pose in it.
  EXPECT_TRUE(cluster_skinning_jobs({1}, sources_, samples_, 0).empty());
}

TEST_F(ClusterSkinningJobs, AMeshSlotPastTheMeshRecordsStopsTheProgram) {
  sources_.instances = {{1, {.mesh = 3}}};
  EXPECT_DEATH(cluster_skinning_jobs({1}, sources_, samples_, 1), "mesh slot 3 past the 3 mesh records");
}

}  // namespace
}  // namespace tavik_scene_runtime::world
