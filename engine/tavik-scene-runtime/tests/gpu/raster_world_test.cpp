// The raster world and draw-block composer inside a world on lavapipe: the
// draws and buckets of the nodes' meshes, the incremental layout, and the
// per-draw-instance records the kernel writes from the node transforms.
#include "tavik_scene_runtime/raster_world.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime/draw_block_composer.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::raster_world {
namespace {

using tavik_model_streamer::mesh::LoddedMeshPart;
using tavik_model_streamer::mesh::MeshType;
using world::World;
namespace testing = world::testing;

// Builds a CPU-side mesh with one LOD that holds all its parts. Part p owns one triangle: its
// vertices start at 3 p and its indices at byte 12 p, three 4-byte indices further on per part, so
// part 1 starts at vertex 3 and byte 12. The position buffer is created in either case. With
// `buffers` false only the index buffer stays null, and that is enough to keep the mesh out of the
// layout.
std::shared_ptr<const StreamedMesh> make_mesh(tavik_render_backend_api::Device& device, std::uint32_t parts,
                                              bool buffers = true, MeshType type = MeshType::Default) {
  auto mesh = std::make_shared<StreamedMesh>();
  mesh->name = "raster mesh";
  mesh->mesh_type = type;
  for (std::uint32_t p = 0; p < parts; ++p) {
    mesh->mesh_part_buffer.push_back({{p, p + 1, p + 2}});
    mesh->lodded_mesh_parts.push_back(
        LoddedMeshPart{.first_vertex = 3 * p, .index_byte_offset = 12 * p, .triangle_count = 1});
  }
  mesh->num_mesh_parts_per_lod = {parts};
  mesh->lod_part_offsets = {0};
  mesh->lod_activation_screen_sizes = {0.5f};
  mesh->mesh_part_primitive_count.assign(parts, 1);
  mesh->bounding_box = {{0, 0, 0}, {1, 1, 1}};
  // Serves as both position and index data. As indices, the first three words are the triangle of
  // part 0, so a test that compares index contents can do so for part 0 only.
  const std::uint32_t words[4] = {0, 1, 2, 0};
  mesh->buffers.positions = device.create_buffer_with_data("positions", {}, std::as_bytes(std::span(words)));
  if (buffers) mesh->buffers.index = device.create_buffer_with_data("indices", {}, std::as_bytes(std::span(words)));
  return mesh;
}

class RasterWorldTest : public testing::WorldGpuTest {
 protected:
  // `monolith`: the mesh database copies every mesh's indices into the monolith.
  explicit RasterWorldTest(bool monolith = false) {
    // Set before World::create, so the world is built with the chosen index path.
    world::kMonolithIndexBuffer.set(monolith);
    auto neighbours = testing::recording_neighbours(log, shared_device());
    auto raster = std::make_unique<RasterWorld>();
    // The raw pointer is taken before ownership moves into the world. It stays usable for as long
    // as world_ lives, and lets the tests read raster state that the world does not hand out.
    raster_ = raster.get();
    neighbours.raster_world = std::move(raster);
    neighbours.draw_block_composer = std::make_unique<draw_block_composer::Composer>();
    world_ = World::create({.device = shared_device(), .shaders = &pipelines(), .freelist_pipeline = nullptr},
                           std::move(neighbours));
    gpu_.device = shared_device();
    gpu_.queue = device().graphics_queue();
    gpu_.shaders = &pipelines();
  }
  ~RasterWorldTest() override {
    // The world goes first, so the flag does not change under a living world. Resetting the flag
    // keeps a test with the monolith from altering the tests that run after it in the same
    // process.
    world_.reset();
    world::kMonolithIndexBuffer.set(false);
  }

  // Records one world update into a fresh command buffer and submits what the update hands back.
  // Tests that read buffers back need this submit, since the kernel's records are written on the
  // GPU.
  void run_update() {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    submit(world_->update(std::move(command_buffer), gpu_, time_, params_, nullptr));
  }
  // A new node reaches the raster world in the update after the one that
  // takes it in; answers the entries the two updates laid out again.
  std::size_t settle() {
    run_update();
    // Read between the two updates because the count covers the latest update alone. Reading it
    // once at the end would lose what the first update laid out.
    const std::size_t first = raster_->last_relayout_count();
    run_update();
    return first + raster_->last_relayout_count();
  }
  // Each call registers a new mesh, so two calls with the same arguments give two meshes with
  // their own draws. Nodes share draws only when they are added with the same handle.
  SharedMesh mesh(std::uint32_t parts, bool buffers = true, MeshType type = MeshType::Default) {
    return world_->mesh_composer().create_mesh({"mesh", make_mesh(device(), parts, buffers, type)});
  }
  NodeHandle add(const SharedMesh& mesh, bool mirrored = false, float x = 0) {
    hierarchy::Mat4 m = hierarchy::kIdentity;
    // Negating the x axis makes the determinant negative, which is what marks the node as
    // mirrored. It flips the triangle winding, so such a node cannot share a draw with unmirrored
    // ones.
    if (mirrored) m[0] = -1;
    // The matrix is column-major, so element 12 is the x translation.
    m[12] = x;
    return world_->hierarchy().add_node({m, mesh, std::nullopt});
  }
  testing::RecordingMaterialDatabase& materials() {
    // The cast is unchecked. It relies on the constructor replacing only the raster world and the
    // composer, which leaves the recording material database in place.
    return static_cast<testing::RecordingMaterialDatabase&>(*world_->neighbours().material_database);
  }
  // Gives one number per draw in bucket order, so a test can compare draws and instances at once:
  // {2, 2} means two draws of two instances each.
  std::vector<std::uint32_t> instance_counts(std::size_t bucket) const {
    std::vector<std::uint32_t> counts;
    for (const RasterDraw& draw : raster_->bucket(bucket)) counts.push_back(draw.instance_count);
    return counts;
  }

  // Initialized before the constructor body runs, which passes it to the recording neighbours.
  testing::CallLog log = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<World> world_;
  RasterWorld* raster_ = nullptr;
  world::WorldGpuContext gpu_;
  tavik_global_time::GlobalTime time_{std::nullopt, tavik_global_time::GlobalTimeTrackingFlags::NONE};
  world::WorldUpdateParams params_;
};

TEST_F(RasterWorldTest, NodesOfOneMeshShareItsDrawsAndMirroredNodesTakeTheirOwnBucket) {
  struct Case {
    bool second_mirrored;
    std::vector<std::uint32_t> bucket0, bucket1;
  };
  // With two plain nodes, each of the two parts is one draw with two instances in bucket 0. With
  // the second node mirrored, each bucket gets both parts with one instance each, so there are
  // four draws in place of two.
  const std::vector<Case> cases{{false, {2, 2}, {}}, {true, {1, 1}, {1, 1}}};
  for (const Case& c : cases) {
    const SharedMesh two_parts = mesh(2);
    const NodeHandle a = add(two_parts);
    const NodeHandle b = add(two_parts, c.second_mirrored);
    run_update();
    // The previous case's mesh keeps an entry without keys until its handle goes.
    ASSERT_FALSE(raster_->entries().empty());
    EXPECT_EQ(instance_counts(0), c.bucket0) << c.second_mirrored;
    EXPECT_EQ(instance_counts(1), c.bucket1) << c.second_mirrored;
    // The last entry belongs to the current case, since the entry left over from the previous one
    // sits before it.
    const auto& slots = raster_->entries().back().node_slots;
    std::vector<std::uint32_t> nodes;
    for (const auto& slot : slots) nodes.push_back(slot[0]);
    // Slots run by bucket, then by part, then by node. Two plain nodes therefore alternate (part
    // 0: a, b; part 1: a, b), while a mirrored b comes after both parts of a.
    const std::vector<std::uint32_t> want = c.second_mirrored ? std::vector{a.index, a.index, b.index, b.index}
                                                              : std::vector{a.index, b.index, a.index, b.index};
    EXPECT_EQ(nodes, want) << c.second_mirrored;
    ASSERT_TRUE(world_->hierarchy().remove_nodes(std::span(&a, 1)).has_value());
    ASSERT_TRUE(world_->hierarchy().remove_nodes(std::span(&b, 1)).has_value());
    run_update();
    run_update();
    EXPECT_EQ(raster_->draw_instance_count(), 0u) << c.second_mirrored;
  }
}

TEST_F(RasterWorldTest, MaterialFlagsChooseTheBucketAndDrawsCarryTheGlobalPartIndex) {
  const SharedMesh blended = mesh(1);
  // The flags are stored per mesh, one value per part, and are set before the node is added so
  // that the first layout already sees them. This value leads to bucket 8, where meshes with
  // untouched flags land in bucket 0 or 1.
  materials().flags[blended.key().index] = {4 | 1};
  add(blended);
  run_update();
  ASSERT_EQ(raster_->bucket(8).size(), 1u);
  const RasterDraw& draw = raster_->bucket(8)[0];
  // The handle's key leads to the composer's mesh data, which holds the key of the database
  // record. That record's first_part is the global index of the mesh's part 0.
  const auto* record = world_->mesh_database().get(world_->mesh_composer().mesh_data(blended.key())->database_key);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(draw.push_constants[0], record->first_part);
  EXPECT_EQ(draw.index_count, 3u);
}

// An entry's first draw instance is the sum of the instance counts before it, so a change in one
// entry moves those behind it and leaves those in front alone.
TEST_F(RasterWorldTest, AnUpdateLaysOutAgainOnlyFromTheFirstChangedEntry) {
  std::vector<SharedMesh> meshes;
  std::vector<std::uint32_t> first_nodes;
  for (int i = 0; i < 3; ++i) {
    meshes.push_back(mesh(1));
    first_nodes.push_back(add(meshes.back()).index);
  }
  settle();
  ASSERT_EQ(raster_->entries().size(), 3u);
  // The world hands new nodes on grouped by mesh, so find each mesh's queue position.
  std::vector<const SharedMesh*> at_position(3);
  for (std::size_t m = 0; m < 3; ++m) {
    for (std::size_t e = 0; e < 3; ++e) {
      // Each mesh has exactly one node at this point, so the first slot of an entry identifies its
      // mesh. The stored pointers stay valid because `meshes` does not grow after this.
      if (raster_->entries()[e].node_slots.front()[0] == first_nodes[m]) at_position[e] = &meshes[m];
    }
  }
  ASSERT_TRUE(std::ranges::none_of(at_position, [](const SharedMesh* m) { return m == nullptr; }));
  // Changing position 2 lays out one entry again, position 0 all three and position 1 two. The
  // order mixes short and full layouts, so each one starts from the result of a different kind.
  for (const std::size_t changed : {2u, 0u, 1u}) {
    add(*at_position[changed]);
    EXPECT_EQ(settle(), 3 - changed) << changed;
    // The buckets and the node list stay those of a full layout.
    std::uint32_t first = 0;
    // With one-part meshes, draw e of the bucket belongs to entry e. After the first change the
    // instance counts are 1, 1, 2 and the first instances 0, 1, 2, with a total of 4. After the
    // second the counts are 2, 1, 2 and the first instances 0, 2, 3.
    const auto& bucket = raster_->bucket(0);
    ASSERT_EQ(bucket.size(), 3u);
    for (std::size_t e = 0; e < 3; ++e) {
      EXPECT_EQ(raster_->entries()[e].first_draw_instance, first);
      EXPECT_EQ(bucket[e].push_constants[1], first);
      first += bucket[e].instance_count;
    }
    EXPECT_EQ(raster_->draw_instance_count(), first);
  }
  EXPECT_EQ(settle(), 0u) << "nothing changed";
}

TEST_F(RasterWorldTest, TheKernelFillsOneRecordPerDrawInstanceAndTheBufferGrowsToTheCount) {
  const SharedMesh one_part = mesh(1);
  std::vector<NodeHandle> nodes;
  for (int i = 0; i < 10; ++i) nodes.push_back(add(one_part, false, static_cast<float>(i)));
  run_update();
  // The capacity matches the count exactly, with no rounding up or spare room.
  EXPECT_EQ(raster_->per_draw_instance_capacity(), 10u);
  for (int i = 10; i < 65; ++i) nodes.push_back(add(one_part, false, static_cast<float>(i)));
  run_update();
  ASSERT_EQ(raster_->draw_instance_count(), 65u);
  ASSERT_NE(raster_->per_draw_instance_data(), nullptr);
  // 65 records of 47 four-byte words: 65 * 188 = 12220 bytes.
  EXPECT_EQ(raster_->per_draw_instance_data()->size_in_bytes(), 12'220u);
  const auto words = read_back<std::uint32_t>(raster_->per_draw_instance_data());
  ASSERT_EQ(words.size(), 65u * 47);
  // Instance 64 is the only one of the second group of 64.
  for (const std::uint32_t instance : {0u, 63u, 64u}) {
    const std::uint32_t node = raster_->draw_instance_nodes()[instance];
    const std::uint32_t* record = &words[instance * 47];
    EXPECT_EQ(record[33], node) << instance;
    // Row 0 of the world transform ends with the node's x translation.
    const auto m = world_->hierarchy().world_transform(NodeHandle{node, 0});
    float x = 0;
    // The record is read as integers, so the float's bits are copied out. Exact comparison works
    // because the translations are small whole numbers.
    std::memcpy(&x, &record[3], 4);
    EXPECT_EQ(x, m[12]) << instance;
  }
  for (int i = 10; i < 65; ++i) ASSERT_TRUE(world_->hierarchy().remove_nodes(std::span(&nodes[i], 1)).has_value());
  run_update();
  EXPECT_EQ(raster_->draw_instance_count(), 10u);
  EXPECT_EQ(raster_->per_draw_instance_data()->size_in_bytes(), 12'220u) << "the buffer never shrinks";
}

// The mesh lacks its index buffer only. Its node stays in the hierarchy while the second mesh
// arrives, so the final count of 2 comes from the two parts of the complete mesh alone.
TEST_F(RasterWorldTest, AMeshWithoutGpuBuffersGivesNoDrawsUntilItHasThem) {
  const SharedMesh bare = mesh(2, false);
  add(bare);
  run_update();
  EXPECT_TRUE(raster_->entries().empty());
  EXPECT_EQ(raster_->draw_instance_count(), 0u);
  EXPECT_EQ(raster_->per_draw_instance_data(), nullptr) << "no draw instances, no buffer";
  const SharedMesh drawn = mesh(2);
  add(drawn);
  run_update();
  EXPECT_EQ(raster_->draw_instance_count(), 2u);
}

// The tables the GPU culling reads, as the world binds them for the indirect
// path: a two-part mesh on two plain nodes and a mirrored one, a one-part mesh and a
// blended one. Each draw slot is a global mesh part whose first index points
// at the part's indices inside the monolith; each node lists its parts in its
// bucket, nodes in ascending order.
class RasterWorldCullingTest : public RasterWorldTest {
 protected:
  RasterWorldCullingTest() : RasterWorldTest(true) {}
  // Finds the database record of a mesh. Call it once an update has brought the mesh into the
  // database and its indices into the monolith, because the result is dereferenced and the offset
  // is used by the caller.
  const MeshDatabaseEntry& record(const SharedMesh& mesh) {
    const auto* data = world_->mesh_composer().mesh_data(mesh.key());
    EXPECT_NE(data, nullptr);
    const auto* entry = world_->mesh_database().get(data->database_key);
    EXPECT_NE(entry, nullptr);
    EXPECT_TRUE(entry->index_offset.has_value());
    return *entry;
  }
};

TEST_F(RasterWorldCullingTest, TheWorldBindsOneDrawSlotPerPartAndEachNodesPartsInItsBucket) {
  const SharedMesh two_parts = mesh(2);
  const SharedMesh one_part = mesh(1);
  const SharedMesh blended = mesh(1);
  materials().flags[blended.key().index] = {4 | 1};
  const NodeHandle a = add(two_parts);
  const NodeHandle b = add(two_parts, true);
  const NodeHandle c = add(one_part);
  const NodeHandle d = add(blended);
  const NodeHandle e = add(two_parts, false, 2);
  settle();
  const std::optional<world::CullingTableBuffers> tables = raster_->culling_tables();
  ASSERT_TRUE(tables.has_value());

  const MeshDatabaseEntry& two = record(two_parts);
  const MeshDatabaseEntry& one = record(one_part);
  const MeshDatabaseEntry& blend = record(blended);
  struct Slot {
    const MeshDatabaseEntry* mesh;
    std::uint32_t part;
  };
  const std::vector<Slot> used{{&two, 0}, {&two, 1}, {&one, 0}, {&blend, 0}};
  std::uint32_t slot_count = 0;
  // The table is indexed by global part, so its length is the highest used index plus one, not the
  // number of parts in use. Gaps between meshes would count too.
  for (const Slot& s : used) slot_count = std::max(slot_count, s.mesh->first_part + s.part + 1);
  EXPECT_EQ(tables->draw_slot_count, slot_count);
  const auto slots = read_back<std::uint32_t>(tables->draw_slots);
  ASSERT_EQ(slots.size(), 4u * slot_count);
  const auto monolith = read_back<std::uint32_t>(world_->mesh_database().monolith()->buffer());
  for (const Slot& s : used) {
    const std::uint32_t global = s.mesh->first_part + s.part;
    SCOPED_TRACE(global);
    const std::uint32_t first = slots[4 * global];
    // make_mesh: part p starts 12 p bytes into the mesh's indices, at vertex 3 p, one triangle.
    EXPECT_EQ(first, (*s.mesh->index_offset + 12 * s.part) / 4);
    EXPECT_EQ(slots[4 * global + 1], 3u);
    EXPECT_EQ(slots[4 * global + 2], 3 * s.part);
    EXPECT_EQ(slots[4 * global + 3], global);
    if (s.part == 0) {
      ASSERT_LT(first + 2, monolith.size());
      EXPECT_EQ((std::vector<std::uint32_t>(monolith.begin() + first, monolith.begin() + first + 3)),
                (std::vector<std::uint32_t>{0, 1, 2}))
          << "the slot's first index reads the mesh's own indices in the monolith";
    }
  }

  // Packs the bucket into the top 8 bits and the global part into the lower 24. Bucket 8 with part
  // 3 gives 0x08000003.
  const auto record_of = [](std::uint32_t bucket, std::uint32_t part) { return bucket << 24 | part; };
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> want{
      {a.index, {record_of(0, two.first_part), record_of(0, two.first_part + 1)}},
      {b.index, {record_of(1, two.first_part), record_of(1, two.first_part + 1)}},
      {c.index, {record_of(0, one.first_part)}},
      {d.index, {record_of(8, blend.first_part)}},
      {e.index, {record_of(0, two.first_part), record_of(0, two.first_part + 1)}}};
  // The tables list nodes by ascending index, and the test does not assume that indices follow the
  // order in which the nodes were added.
  std::sort(want.begin(), want.end());
  std::vector<std::uint32_t> want_nodes, want_counts, want_parts;
  for (const auto& [node, records] : want) {
    want_nodes.push_back(node);
    want_counts.push_back(static_cast<std::uint32_t>(records.size()));
    // The records of all nodes lie end to end, so the running sum of the counts tells where a
    // node's records begin. Counts of 2, 2, 1, 1, 2 give starts of 0, 2, 4, 5 and 6, and 8 records
    // in total.
    want_parts.insert(want_parts.end(), records.begin(), records.end());
  }
  EXPECT_EQ(tables->instance_count, 5u);
  EXPECT_EQ(tables->record_count, 8u);
  EXPECT_EQ(read_back<std::uint32_t>(tables->instance_nodes), want_nodes);
  EXPECT_EQ(read_back<std::uint32_t>(tables->instance_record_counts), want_counts);
  EXPECT_EQ(read_back<std::uint32_t>(tables->draw_parts), want_parts);

  tavik_render_graph::RenderGraph graph{tavik_render_graph::RenderGraphPersistentStore(device())};
  {
    // The direct bindings get a graph of their own, so the indirect ones below are made in a graph
    // that holds nothing yet.
    tavik_render_graph::RenderGraph direct_graph{tavik_render_graph::RenderGraphPersistentStore(device())};
    const auto direct = world_->render_graph_mesh_bindings(direct_graph, false);
    ASSERT_TRUE(direct.has_value());
    EXPECT_FALSE(direct->indirect.has_value());
  }
  const auto bindings = world_->render_graph_mesh_bindings(graph, true);
  ASSERT_TRUE(bindings.has_value());
  ASSERT_TRUE(bindings->indirect.has_value());
  EXPECT_EQ(bindings->indirect->draw_count, slot_count);
  // The field names differ from the raster world's terms: mesh_part_count carries the number of
  // nodes, 5, and instance_count the number of node and part records, 8.
  EXPECT_EQ(bindings->indirect->mesh_part_count, 5u) << "the first prefix sum runs over the instances";
  EXPECT_EQ(bindings->indirect->instance_count, want_parts.size()) << "one draw instance per record";
  EXPECT_EQ(bindings->indirect->nodes_with_mesh.name(), "Raster World Instance Nodes");
  EXPECT_EQ(bindings->indirect->monolith_index_buffer_mesh_parts.name(), "Raster World Draw Slots");

  // Removing a node drops its records and leaves the others.
  ASSERT_TRUE(world_->hierarchy().remove_nodes(std::span(&b, 1)).has_value());
  settle();
  const auto after = raster_->culling_tables();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->instance_count, 4u);
  const auto nodes = read_back<std::uint32_t>(after->instance_nodes);
  // The count alone would also drop to 4 if the wrong node went, so the list is searched for the
  // removed one.
  EXPECT_EQ(std::count(nodes.begin(), nodes.end(), b.index), 0);
}

// From the world's first update on, before any mesh has arrived, the indirect
// path has its tables: empty ones, so a frame drawn that early culls no
// instance instead of finding nothing to bind. The first node fills them.
TEST_F(RasterWorldCullingTest, BeforeAnyDrawIsLaidOutTheWorldBindsEmptyTables) {
  run_update();
  // The optional must hold a value even with nothing to draw. Empty tables and absent tables are
  // different results, and the bindings below need the former.
  const std::optional<world::CullingTableBuffers> tables = raster_->culling_tables();
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(tables->draw_slot_count, 0u);
  EXPECT_EQ(tables->instance_count, 0u);
  EXPECT_EQ(tables->record_count, 0u);
  {
    tavik_render_graph::RenderGraph graph{tavik_render_graph::RenderGraphPersistentStore(device())};
    const auto bindings = world_->render_graph_mesh_bindings(graph, true);
    ASSERT_TRUE(bindings.has_value() && bindings->indirect.has_value()) << "the indirect path has its bindings";
    EXPECT_EQ(bindings->indirect->draw_count, 0u);
    EXPECT_EQ(bindings->indirect->instance_count, 0u);
  }
  // A second update with nothing new keeps them.
  run_update();
  EXPECT_TRUE(raster_->culling_tables().has_value());

  const NodeHandle node = add(mesh(2));
  settle();
  const auto filled = raster_->culling_tables();
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ(filled->instance_count, 1u);
  // One node with two parts gives one instance and two records.
  EXPECT_EQ(filled->record_count, 2u);
  EXPECT_EQ(read_back<std::uint32_t>(filled->instance_nodes), std::vector<std::uint32_t>{node.index});
}

// Without the monolith no node has indirect records, and the indirect path,
// which draws from the monolith, cannot be asked for.
TEST_F(RasterWorldTest, WithoutTheMonolithNoNodeHasIndirectRecordsAndAskingForThemStops) {
  add(mesh(2));
  settle();
  const auto tables = raster_->culling_tables();
  ASSERT_TRUE(tables.has_value());
  // The node still has its direct draws. It is left out of the culling tables because its mesh has
  // no index offset in a monolith.
  EXPECT_EQ(tables->instance_count, 0u);
  EXPECT_EQ(tables->draw_slot_count, 0u);
  tavik_render_graph::RenderGraph graph{tavik_render_graph::RenderGraphPersistentStore(device())};
  const auto direct = world_->render_graph_mesh_bindings(graph, false);
  ASSERT_TRUE(direct.has_value());
  EXPECT_FALSE(direct->indirect.has_value());
  tavik_render_graph::RenderGraph indirect_graph{tavik_render_graph::RenderGraphPersistentStore(device())};
  // The statement runs in a child process, so the abort does not end the test run. The text is
  // matched against what the child writes to stderr, which ties the test to the wording of that
  // message.
  EXPECT_DEATH((void)world_->render_graph_mesh_bindings(indirect_graph, true),
               "mesh-world-monolith-index-buffer must be enabled to use indirect rasterization");
}

}  // namespace
}  // namespace tavik_scene_runtime::raster_world
