// The meshlet raster world's attach, detach and flush bookkeeping against a
// recording cluster world: stable instance indices, the counters the passes
// are sized by, the descriptors as the GPU reads them, and the refusals.
#include <gtest/gtest.h>
#include <tavik_foundation/testing/log_capture.hpp>

#include <map>
#include <string>
#include <vector>

#include "tavik_scene_runtime/meshlet_raster_world.hpp"

namespace {

using namespace tavik_scene_runtime::meshlet_raster_world;
using tavik_model_streamer::mesh::MeshType;

// Drives a MeshletRasterWorld through attach_instances, detach_instance and apply_cluster_flush,
// then checks its counters, its descriptors and the calls an in-memory ClusterRegistry received.
// The fixture gives each test a fresh registry and world, and instance and mesh indices are
// expected to count up from zero in attach order, so the literal indices below depend on the order
// of the attach calls. Registered meshes start without a cluster, so descriptors show a real first
// cluster only after a test edits the registry's records and flushes. Tests that count log
// messages clear the captured log first.
struct Registration {
  MeshletMeshHandle handle;
  std::string name;
  std::optional<MeshletMeshHandle> shares;
};

// Places each registered mesh as the test says and records every call.
class RecordingClusters : public ClusterRegistry {
 public:
  void register_mesh(MeshletMeshHandle handle, const MeshletMeshSource& mesh,
                     std::optional<MeshletMeshHandle> shares) override {
    registrations.push_back({handle, mesh.name, shares});
    // The record starts at kNoCluster, as if the mesh were known but not yet placed; a test places
    // it later by writing first_cluster into records.
    records[handle] = {kNoCluster, mesh.meshlet_count, mesh.level_count, mesh.mesh_database_value};
  }
  // at() throws for a handle that was never registered, so a lookup made too early fails the test
  // instead of returning an empty record.
  ClusterMeshRecord mesh_record(MeshletMeshHandle handle) const override { return records.at(handle); }
  void request_skinned_pages(std::uint32_t instance, MeshletMeshHandle mesh, std::uint32_t count) override {
    requested.push_back({instance, mesh, count});
  }
  void release_skinned_pages(std::uint32_t instance) override { released.push_back(instance); }
  // A request alone places nothing: the answer stays nullopt until the test fills pages for that
  // instance, which lets a test choose when pages arrive.
  std::optional<std::array<std::uint32_t, 2>> skinned_page_offsets(std::uint32_t instance) const override {
    const auto found = pages.find(instance);
    if (found == pages.end()) return std::nullopt;
    return found->second;
  }

  std::vector<Registration> registrations;
  std::map<MeshletMeshHandle, ClusterMeshRecord> records;
  // Each entry is {instance, mesh, cluster count}, in call order.
  std::vector<std::array<std::uint32_t, 3>> requested;
  std::vector<std::uint32_t> released;
  std::map<std::uint32_t, std::array<std::uint32_t, 2>> pages;
};

// Derives the identifying values from key, so a failed comparison shows which mesh it came from:
// key 1 with 12 meshlets gives asset 101, 120 triangles and database value 0x41. Different keys
// give different assets, so meshes share cluster data only where a test copies the asset across.
MeshletMeshSource mesh(std::uint32_t key, std::string name, std::uint32_t meshlets, std::uint32_t levels,
                       MeshType type = MeshType::Default) {
  MeshletMeshSource m;
  m.key = {1, key};
  m.name = std::move(name);
  m.asset = 100 + key;
  m.type = type;
  m.has_meshlet_data = true;
  m.meshlet_count = meshlets;
  m.level_count = levels;
  m.triangle_count = meshlets * 10;
  m.mesh_database_value = 0x40 + key;
  return m;
}

// The second member is 1 for each handle, so {9, 1} elsewhere names the same node as nodes({9}).
std::vector<NodeHandle> nodes(std::initializer_list<std::uint32_t> indices) {
  std::vector<NodeHandle> out;
  for (const std::uint32_t index : indices) out.push_back({index, 1});
  return out;
}

class MeshletRasterWorldTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper only, and the calling test carries on. The error text
  // is streamed only on failure, so error() is not called on a successful result.
  void attach(const std::vector<NodeHandle>& keys, const MeshletMeshSource& m) {
    const auto attached = world.attach_instances(clusters, keys, &m);
    ASSERT_TRUE(attached.has_value()) << format_as(attached.error());
  }

  RecordingClusters clusters;
  MeshletRasterWorld world{2};
};

TEST_F(MeshletRasterWorldTest, AttachingAKeyTwiceLeavesOneRecordWithItsIndex) {
  const auto rock = mesh(1, "rock", 12, 3);
  attach(nodes({7, 9}), rock);
  const MeshletRasterCounters once = world.counters();
  const std::uint64_t descs = world.instance_descs().len();
  attach(nodes({9}), rock);
  EXPECT_EQ(world.counters(), once);
  EXPECT_EQ(world.instance_index({9, 1}), 1u);
  EXPECT_EQ(world.instance_descs().len(), descs);
  EXPECT_EQ(std::vector(world.mesh_instances(0).begin(), world.mesh_instances(0).end()),
            (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(clusters.registrations.size(), 1u);
  EXPECT_EQ(world.statistics().instance_records_created.load(), 2u);
  // Two instances of 12 meshlets each; counting the repeated attach of node 9 would give 36.
  EXPECT_EQ(world.counters().cluster_total, 24u);
  // Indexed by the mesh's level count, 3 for rock, not by a level inside the mesh.
  EXPECT_EQ(world.counters().instances_per_level[3], 2u);
  // Node 9, mesh 0, no flags, database value 0x40 + 1, and no cluster because nothing has been
  // flushed.
  EXPECT_EQ(world.instance_descs().get(1), (InstanceDesc{9, 0, 0, 0x41, kNoCluster}));
}

TEST_F(MeshletRasterWorldTest, DetachReleasesTheSlotAndAReattachReusesIt) {
  const auto rock = mesh(1, "rock", 12, 3);
  attach(nodes({7, 9, 11}), rock);
  world.detach_instance(clusters, {9, 1});
  EXPECT_FALSE(world.is_attached(1));
  // The slot is overwritten rather than erased, so instances 0 and 2 keep their indices.
  EXPECT_EQ(world.instance_descs().get(1), kReleasedDesc);
  EXPECT_EQ(world.counters().attached_instances, 2u);
  EXPECT_EQ(world.counters().cluster_total, 24u);
  // The release call is made even though rock was not set up with skinning.
  EXPECT_EQ(clusters.released, (std::vector<std::uint32_t>{1}));

  const MeshletRasterCounters detached = world.counters();
  world.detach_instance(clusters, {9, 1});   // already detached
  world.detach_instance(clusters, {50, 1});  // never attached
  EXPECT_EQ(world.counters(), detached);
  EXPECT_EQ(clusters.released.size(), 1u);

  attach(nodes({9}), rock);
  EXPECT_EQ(world.instance_index({9, 1}), 1u);
  EXPECT_TRUE(world.is_attached(1));
  EXPECT_EQ(world.instance_descs().len(), 3u);
  EXPECT_EQ(world.counters().attached_instances, 3u);
  EXPECT_EQ(world.instance_descs().get(1).node_index, 9u);
  // A detached record's skinned pages were released with the detach, not again.
  EXPECT_EQ(clusters.released.size(), 1u);
}

TEST_F(MeshletRasterWorldTest, MeshesOfOneAssetShareTheFirstOnesClusterData) {
  auto first = mesh(1, "tree", 8, 2);
  auto second = mesh(2, "tree copy", 8, 2);
  second.asset = first.asset;
  attach(nodes({1}), first);
  attach(nodes({2}), second);
  attach(nodes({3}), mesh(3, "bush", 4, 1));
  ASSERT_EQ(clusters.registrations.size(), 3u);
  EXPECT_EQ(clusters.registrations[0].shares, std::nullopt);
  EXPECT_EQ(clusters.registrations[1].handle, 1u);
  // The second tree is registered under its own handle 1 and points at handle 0 for its data; its
  // instance's descriptor still names mesh 1.
  EXPECT_EQ(clusters.registrations[1].shares, 0u);
  EXPECT_EQ(clusters.registrations[2].shares, std::nullopt);
  EXPECT_EQ(world.instance_descs().get(1).mesh, 1u);
  EXPECT_EQ(world.statistics().meshes_registered.load(), 3u);
  // The sharing mesh counts in full: 8 + 8 + 4 meshlets, and ten times that in triangles.
  EXPECT_EQ(world.statistics().meshlets_registered.load(), 20u);
  EXPECT_EQ(world.statistics().triangles_registered.load(), 200u);
}

TEST_F(MeshletRasterWorldTest, MeshTypesAndMissingDataDecideWhatAttaches) {
  tavik_foundation::testing::capture_logs().clear();
  struct Row {
    MeshType type;
    bool has_meshlets;
    std::uint32_t attached;  // after the row
    std::uint32_t flags;     // of the row's instance, when attached
  };
  // The attached column is a running total: only the first two rows raise it. The other rows must
  // still return success, since attach() asserts it, but add no instance.
  const Row rows[] = {
      {MeshType::Default, true, 1, 0}, {MeshType::Water, true, 2, instance_flag::kWater},
      {MeshType::Decal, true, 2, 0},   {MeshType::Particle, true, 2, 0},
      {MeshType::Cloth, true, 2, 0},   {MeshType::Default, false, 2, 0},
  };
  std::uint32_t key = 0;
  for (const Row& row : rows) {
    ++key;
    auto m = mesh(key, "mesh " + std::to_string(key), 5, 2, row.type);
    m.has_meshlet_data = row.has_meshlets;
    // With no detach in this test, the count before the attach is also the index the new instance
    // receives.
    const std::uint32_t before = world.counters().attached_instances;
    attach(nodes({key}), m);
    EXPECT_EQ(world.counters().attached_instances, row.attached) << key;
    if (world.counters().attached_instances > before) {
      EXPECT_EQ(world.instance_descs().get(before).flags, row.flags);
    }
  }
  EXPECT_EQ(world.counters().water_instances, 1u);
  EXPECT_EQ(world.counters().water_cluster_total, 5u);
  // Water clusters are part of the total as well as having their own: 5 + 5.
  EXPECT_EQ(world.counters().cluster_total, 10u);
  // A null mesh is accepted as nothing to do, not reported as an error.
  EXPECT_EQ(world.attach_instances(clusters, nodes({99}), nullptr), (std::expected<void, MeshletWorldError>{}));

  // The mesh without meshlets is named once however often it is attached.
  auto bare = mesh(20, "bare", 5, 2);
  bare.has_meshlet_data = false;
  attach(nodes({30}), bare);
  attach(nodes({31}), bare);
  std::size_t named = 0;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    // The prefix includes the name, so a message about the earlier mesh 6 is not counted here.
    if (record.message.starts_with("mesh bare has no meshlet data and will be INVISIBLE under ")) {
      EXPECT_EQ(record.level, tavik_foundation::log::Level::Error);
      ++named;
    }
  }
  EXPECT_EQ(named, 1u);
  EXPECT_EQ(world.counters().attached_instances, 2u);
}

// The cut-out flag follows the mesh the nodes are attached with, beside the water flag.
TEST_F(MeshletRasterWorldTest, InstancesOfACutOutMeshCarryTheCutOutFlag) {
  struct Row {
    MeshType type;
    bool cut_out;
    std::uint32_t flags;
  };
  const Row rows[] = {{MeshType::Default, true, instance_flag::kCutOut},
                      {MeshType::Default, false, 0},
                      {MeshType::Water, true, instance_flag::kWater | instance_flag::kCutOut}};
  std::uint32_t key = 0;
  for (const Row& row : rows) {
    ++key;
    auto m = mesh(key, "mesh " + std::to_string(key), 5, 2, row.type);
    m.cut_out = row.cut_out;
    // Nodes key and key + 10 stay distinct for these three rows; a repeated node would reuse its
    // record and shift the indices checked below.
    attach(nodes({key, key + 10}), m);
    // Each row adds two instances, so key 1 owns 0 and 1, key 2 owns 2 and 3, and key 3 owns 4 and
    // 5.
    for (const std::uint32_t instance : {2 * key - 2, 2 * key - 1}) {
      EXPECT_EQ(world.instance_descs().get(instance).flags, row.flags) << "mesh " << key;
    }
  }
}

TEST_F(MeshletRasterWorldTest, RefusalsLeaveTheWorldAsItWas) {
  tavik_foundation::testing::capture_logs().clear();
  struct Row {
    std::uint32_t meshlets, levels, instances;
    const char* error;
  };
  // The limits are tested from both sides: 32 levels are refused and 31 accepted, 16385 instances
  // are refused and 16384 accepted. The accepted row must come last, because each refusal is
  // compared with an untouched world.
  const Row rows[] = {
      {0, 2, 1, "mesh m1 is empty \xe2\x80\x94 refusing to upload"},
      {4, 32, 1, "mesh level_count 32 exceeds MAX_DESCEND_LEVELS 32; raise it"},
      {4, 2, 16385, "meshlet instance count 16385 exceeds the 16384 instance records reserved"},
      {4, 31, 16384, nullptr},
  };
  std::uint32_t key = 0;
  for (const Row& row : rows) {
    ++key;
    const auto m = mesh(key, "m" + std::to_string(key), row.meshlets, row.levels);
    std::vector<NodeHandle> keys;
    // Every node index is distinct, so no duplicate lowers the number of records requested.
    for (std::uint32_t i = 0; i < row.instances; ++i) keys.push_back({i + 1, 1});
    const auto attached = world.attach_instances(clusters, keys, &m);
    ASSERT_EQ(attached.has_value(), row.error == nullptr) << key;
    if (row.error == nullptr) continue;
    EXPECT_EQ(format_as(attached.error()), row.error);
    EXPECT_EQ(world.counters(), MeshletRasterCounters{});
    EXPECT_EQ(world.instance_descs().len(), 0u);
  }
  // Only the accepted mesh reached the registry, so the checks run before registration.
  EXPECT_EQ(clusters.registrations.size(), 1u);
  EXPECT_EQ(world.counters().attached_instances, 16384u);
  EXPECT_EQ(world.descend_level_count(), 31u);
  const auto logs = tavik_foundation::testing::capture_logs().records();
  std::size_t limits = 0;
  for (const auto& record : logs) limits += record.message.find("exceeds") != std::string::npos ? 1 : 0;
  // The level and instance refusals each log once; the empty mesh's message has no "exceeds" in
  // it.
  EXPECT_EQ(limits, 2u);
}

// The result never drops below 1, for an empty world or for meshes with 0 or 1 levels. Detaching
// the seven-level mesh must bring it back to 3, so a maximum that only grows would fail.
TEST_F(MeshletRasterWorldTest, DescendLevelCountIsTheDeepestAttachedMesh) {
  EXPECT_EQ(world.descend_level_count(), 1u);
  attach(nodes({1}), mesh(1, "flat", 3, 0));
  attach(nodes({2}), mesh(2, "single", 3, 1));
  EXPECT_EQ(world.descend_level_count(), 1u);
  attach(nodes({3}), mesh(3, "three", 3, 3));
  attach(nodes({4}), mesh(4, "seven", 3, 7));
  EXPECT_EQ(world.descend_level_count(), 7u);
  world.detach_instance(clusters, {4, 1});
  EXPECT_EQ(world.descend_level_count(), 3u);
}

TEST_F(MeshletRasterWorldTest, FlushGivesAttachedInstancesTheirClustersAndSkinnedPages) {
  auto body = mesh(1, "body", 6, 2);
  body.skinning = true;
  body.skin_data = std::make_shared<MeshletSkinData>();
  body.skinned_cluster_count = 6;
  auto statue = mesh(2, "statue", 6, 2);
  statue.skinning = true;  // no skin data at runtime: not skinned
  attach(nodes({1, 2, 3}), body);
  attach(nodes({4}), statue);
  // One request per body instance, for its 6 skinned clusters; statue, instance 3, asks for none.
  EXPECT_EQ(clusters.requested, (std::vector<std::array<std::uint32_t, 3>>{{0, 0, 6}, {1, 0, 6}, {2, 0, 6}}));
  EXPECT_TRUE(world.is_skinned(0));
  EXPECT_FALSE(world.is_skinned(3));
  EXPECT_EQ(world.instance_descs().get(0).flags, instance_flag::kSkinned);
  world.detach_instance(clusters, {2, 1});

  clusters.records[0].first_cluster = 500;
  clusters.pages[0] = {10, 20};
  clusters.pages[2] = {16, 26};
  // The lists also name 9 and 77, which match no mesh or instance in this test, and the flush must
  // cope with them. The returned count is the one kept in the counters.
  EXPECT_EQ(world.apply_cluster_flush(clusters, {{0, 1, 9}, {0, 2, 3, 77}}), 4u);
  EXPECT_EQ(world.counters().flushed_descriptor_count, 4u);
  EXPECT_EQ(world.instance_descs().get(0), (InstanceDesc{1, 0, instance_flag::kSkinned, 0x41, 500}));
  EXPECT_EQ(world.instance_descs().get(2).first_cluster, 500u);
  // Mesh 0 now has a cluster, but the detached instance's descriptor must stay released.
  EXPECT_EQ(world.instance_descs().get(1), kReleasedDesc);
  // Mesh 1 is still unplaced, so its instance keeps no cluster.
  EXPECT_EQ(world.instance_descs().get(3).first_cluster, kNoCluster);
  // The two offsets of an instance go to separate tables: {10, 20} puts 10 in table 0 and 20 in
  // table 1, both at the instance's index.
  EXPECT_EQ(world.skinned_root_pages(0).get(0), 10u);
  EXPECT_EQ(world.skinned_root_pages(1).get(0), 20u);
  EXPECT_EQ(world.skinned_root_pages(1).get(2), 26u);
  EXPECT_EQ(world.skinned_root_pages(0).get(3), kNoRootPage);

  // Re-attaching a skinned key releases its pages and asks for new ones.
  clusters.released.clear();
  attach(nodes({1}), body);
  EXPECT_EQ(clusters.released, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(clusters.requested.back(), (std::array<std::uint32_t, 3>{0, 0, 6}));
  // The registry still holds {10, 20} for instance 0, yet the old root page is dropped at the
  // attach, not kept until the next flush.
  EXPECT_EQ(world.skinned_root_pages(0).get(0), kNoRootPage);
}

}  // namespace
