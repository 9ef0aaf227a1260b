// The world's frame step on lavapipe with recording neighbours: the order of
// its steps, the frame counter and parity, the animation clock, the per-node
// mesh records, node bounds, level-of-detail outputs and the render-graph
// import of its buffers.
#include "tavik_scene_runtime/world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"
#include "tavik_scene_runtime/world_lod_designation.hpp"
#include "tavik_scene_runtime/world_update_helpers.hpp"
#include "tavik_virtual_texture/testing/gpu_fixture.hpp"

namespace tavik_scene_runtime::world {
namespace {

using testing::CallLog;
namespace rg = tavik_render_graph;

// Builds a mesh of two levels of detail. Part `p` holds the indices `p, p+1, p+2`, and the first
// `lod0_parts` parts form LOD 0. `lod0_parts` must not exceed `parts`, because the unsigned
// subtraction for LOD 1 would wrap around.
std::shared_ptr<const StreamedMesh> make_mesh(api::Device& device, std::array<float, 3> min, std::array<float, 3> max,
                                              std::uint32_t parts, std::uint32_t lod0_parts) {
  auto mesh = std::make_shared<StreamedMesh>();
  mesh->name = "test mesh";
  for (std::uint32_t p = 0; p < parts; ++p) mesh->mesh_part_buffer.push_back({{p, p + 1, p + 2}});
  // With `parts` 3 and `lod0_parts` 2 this gives `{2, 1}`: parts 0 and 1 are LOD 0 and part 2 is
  // LOD 1. With 1 and 1 it gives `{1, 0}`, a second level without parts.
  mesh->num_mesh_parts_per_lod = {lod0_parts, parts - lod0_parts};
  mesh->lod_activation_screen_sizes = {0.5f, 0.25f};
  mesh->mesh_part_primitive_count.assign(parts, 12);
  mesh->bounding_box = {min, max};
  // The same 16 bytes fill both buffers. The tests compare the buffers' handles and the box given
  // above, never the vertices, so the contents need not describe a shape.
  const std::uint32_t words[4] = {1, 2, 3, 4};
  mesh->buffers.positions = device.create_buffer_with_data("positions", {}, std::as_bytes(std::span(words)));
  mesh->buffers.index = device.create_buffer_with_data("indices", {}, std::as_bytes(std::span(words)));
  return mesh;
}

// Fixture that owns one world whose neighbours write their calls as text into `log`. A test sets
// `params` and the fakes' fields, calls `run_update()`, and then reads the log, the world's
// accessors or its buffers. `params` and the fakes keep their values from one update to the next
// within a test.
class WorldUpdateTest : public testing::WorldGpuTest {
 protected:
  WorldUpdateTest() {
    world = World::create({.device = shared_device(), .shaders = &pipelines(), .freelist_pipeline = nullptr},
                          testing::recording_neighbours(log, shared_device()));
    gpu.device = shared_device();
    gpu.queue = device().graphics_queue();
    gpu.shaders = &pipelines();
  }
  // Members are destroyed in reverse order of declaration, which would take `gpu` away before
  // `world`. Resetting here destroys the world while the context, the log and the base fixture
  // still exist.
  ~WorldUpdateTest() override { world.reset(); }
  // Each update records into a fresh command buffer, which is moved into the world and comes back
  // as the result to submit. The submit is what lets a later `read_back` see the work the update
  // recorded.
  void run_update() {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    submit(world->update(std::move(command_buffer), gpu, time, params, nullptr));
  }
  // The downcast holds because the constructor took its neighbours from `recording_neighbours`. A
  // test that puts another material database into the world must not call this.
  testing::RecordingMaterialDatabase& materials() {
    return static_cast<testing::RecordingMaterialDatabase&>(*world->neighbours().material_database);
  }

  // Shared with the recording neighbours, which append to this same vector. Tests therefore empty
  // it with `log->clear()`; assigning a new vector pointer would leave the neighbours writing to
  // the old one.
  CallLog log = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<World> world;
  WorldGpuContext gpu;
  tavik_global_time::GlobalTime time{std::nullopt, tavik_global_time::GlobalTimeTrackingFlags::NONE};
  WorldUpdateParams params;
};

TEST_F(WorldUpdateTest, FirstUpdateRunsTheStepsInOrderAndAdvancesTheParity) {
  // The counter starts at 1, not 0, so the first update leaves it at 2. The parity that picks
  // between the two record sets follows from this value.
  EXPECT_EQ(world->update_counter(), 1u);
  run_update();
  // The whole log is compared, so an added, dropped or moved step fails here. `blas.update` stands
  // twice on purpose, once on each side of `draw_blocks.update`. The trailing numbers are
  // arguments: 0 seconds for the water normals, and 0 newly streamed meshes for the materials.
  const std::vector<std::string> expected = {
      "physics.process_added_bodies",
      "physics.step",
      "physics.write_back_transforms",
      "animation.add_new_controllers",
      "animation.sync_controllers",
      "animation.controller_changes",
      "animation_system.apply_node_animations",
      "animation_system.apply_skeleton_parenting",
      "materials.early_update",
      "procedural_textures.generate_water_normals 0",
      "materials.update 0",
      "procedural_meshes.update",
      "blas.update",
      "draw_blocks.update",
      "blas.update",
      "raster.update",
      "ray_traced.update true",
  };
  EXPECT_EQ(*log, expected);
  EXPECT_EQ(world->update_counter(), 2u);
  EXPECT_EQ(world->nodes_with_mesh_count(), 0u);
  EXPECT_EQ(world->current_node_aabbs(), nullptr) << "no node boxes without meshes";
  EXPECT_EQ(world->mesh_lod_info_offsets_buffer(), nullptr);
  ASSERT_NE(world->particle_system_properties_buffer(), nullptr);
  ASSERT_TRUE(world->transform_buffers().has_value());
  EXPECT_EQ(world->transform_buffers()->previous, nullptr);

  // Counter 2: this update's records are set 1, the previous ones set 0.
  const auto current = world->mesh_data_buffers();
  const auto previous = world->previous_mesh_data_buffers();
  ASSERT_NE(current, previous);
  const auto words = read_back<std::uint32_t>(current);
  // One record is six words, and the hierarchy holds just its root, so the buffer is exactly one
  // record: five buffer handles that are absent, then a zero.
  EXPECT_EQ(words, (std::vector<std::uint32_t>{kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, 0}))
      << "the root's record is invalid";
  // The list buffer still has one word when no node has a mesh. That zero is filler and not an
  // entry for slot 0; `nodes_with_mesh_count()`, 0 here, tells how much of the list counts.
  EXPECT_EQ(read_back<std::uint32_t>(world->nodes_with_mesh_buffer()), (std::vector<std::uint32_t>{0}));

  log->clear();
  run_update();
  // After the second update the counter is 3, so the roles are the reverse of those at counter 2.
  // Comparing the buffer pointers shows that the two sets alternate.
  EXPECT_EQ(world->mesh_data_buffers(), previous) << "the sets swap roles; nothing is re-created";
  EXPECT_EQ(world->previous_mesh_data_buffers(), current);
  EXPECT_EQ(world->transform_buffers()->previous, nullptr) << "unchanged transforms keep their buffer";
}

// Skinning moves a mesh's vertices, not its nodes: a frame whose only motion
// is the animation composer's work builds the top level again over the
// refitted structures and leaves the instances' transforms as they are; a
// node an animation writes has moved, and its instance takes the transform.
TEST_F(WorldUpdateTest, AnimatedGeometryRebuildsTheTopLevelAndMovedNodesTheirInstances) {
  auto& animation = static_cast<testing::RecordingAnimationComposer&>(*world->neighbours().animation_composer);
  auto& system = static_cast<testing::RecordingAnimationSystem&>(*world->neighbours().animation_system);
  const NodeHandle node = world->hierarchy().add_node({});
  // This update takes in the new node. Without it the first case, "still", would also carry the
  // node's arrival, and its instances would be reported as changed.
  run_update();
  // Stays set for every case, so "still" also shows that animated entities alone do not count as
  // animated work; `animated_work` has to be set as well.
  animation.animated_entities = true;
  struct Case {
    const char* name;
    bool skinned;
    bool node_moved;
    const char* update;
  };
  const Case cases[] = {{"still", false, false, "ray_traced.update false"},
                        {"skinned", true, false, "ray_traced.update false animated"},
                        {"animated node", false, true, "ray_traced.update true"},
                        {"both", true, true, "ray_traced.update true animated"},
                        {"still again", false, false, "ray_traced.update false"}};
  for (const Case& c : cases) {
    animation.animated_work = c.skinned;
    // The fake takes slot indices as the nodes an animation wrote this frame. The list is replaced
    // in each case, so "still again" proves that neither the moved node nor the skinning carries
    // over from "both".
    system.animated_nodes = c.node_moved ? std::vector<std::uint32_t>{node.index} : std::vector<std::uint32_t>{};
    log->clear();
    run_update();
    // The ray-traced update is the last step of a frame, so the last log entry is the one to
    // check. Its `true` or `false` tells whether instances changed, and `animated` follows when
    // geometry was refitted.
    EXPECT_EQ(log->back(), c.update) << c.name;
  }
}

// The start frame equals the counter as read after the first update that plays. Playing on keeps
// it (5 at counter 6), pausing clears it, and playing again starts from the new counter: 8, not 5.
TEST_F(WorldUpdateTest, AnimationClockStartsAtTheFirstPlayingUpdate) {
  struct Step {
    bool play;
    std::uint64_t counter;
    std::optional<std::uint64_t> start;
  };
  const Step steps[] = {{false, 2, std::nullopt},
                        {false, 3, std::nullopt},
                        {false, 4, std::nullopt},
                        {true, 5, 5},
                        {true, 6, 5},
                        {false, 7, std::nullopt},
                        {true, 8, 8}};
  for (const Step& step : steps) {
    params.play_animations = step.play;
    run_update();
    EXPECT_EQ(world->update_counter(), step.counter);
    EXPECT_EQ(world->animation_start_frame(), step.start) << "counter " << step.counter;
  }
}

TEST_F(WorldUpdateTest, TimeOverrideReachesTheProceduralTextures) {
  // 2 s and 500,000,000 ns make 2.5 s. The fractional half shows that the override arrives as
  // fractional seconds and is not cut to whole ones.
  params.time_override = std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'000);
  run_update();
  EXPECT_NE(std::find(log->begin(), log->end(), "procedural_textures.generate_water_normals 2.5"), log->end());
}

// One update over two meshes and 65 nodes, checked from several sides: bounds, mesh records, LOD
// ranges, geometry instances, colliders, scene bounds and render-graph bindings. The expected
// counts below follow from how the loop deals the meshes out to the nodes.
TEST_F(WorldUpdateTest, AttachedMeshesGetRecordsBoundsLodsAndGeometryInstances) {
  auto small = make_mesh(device(), {-1, -2, -3}, {1, 2, 3}, 3, 2);
  auto large = make_mesh(device(), {0, 0, 0}, {10, 20, 30}, 2, 1);
  auto small_mesh = world->mesh_composer().create_mesh({"small", small});
  auto large_mesh = world->mesh_composer().create_mesh({"large", large});
  // One flag per mesh part. The small mesh emits in its three parts, including the one of the
  // coarser level, so that the counts further down can show the coarser level being left out.
  materials().emissive[small_mesh.key().index] = {true, true, true};
  materials().emissive[large_mesh.key().index] = {false, false};
  auto& physics = static_cast<testing::RecordingPhysics&>(*world->neighbours().physics_composer);
  physics.physics_meshes.insert(large_mesh.key().index);

  // Without screen-size selection every node draws LOD 0's parts.
  kLodScreenSizeSelection.set(false);
  // 65 nodes: two thread groups of the bounds pass.
  std::vector<NodeHandle> nodes;
  // Node `i` sits at x = `i`. Multiples of 3 from 0 to 63 take the large mesh, which is 22 nodes;
  // the other 43 take the small one.
  for (int i = 0; i < 65; ++i) {
    hierarchy::Mat4 m = hierarchy::kIdentity;
    m[12] = float(i);
    nodes.push_back(world->hierarchy().add_node({m, i % 3 == 0 ? large_mesh : small_mesh, std::nullopt}));
  }
  run_update();
  // The setting is global to the process, so it is put back as soon as the update has run and
  // before an assertion can leave the test early.
  kLodScreenSizeSelection.set(true);

  EXPECT_EQ(world->streamed_mesh_count(), 2u);
  ASSERT_EQ(world->nodes_with_mesh_count(), 65u);
  const std::uint32_t slots = world->hierarchy().slot_count();
  const auto boxes = read_back<std::array<float, 6>>(world->current_node_aabbs());
  // The box buffer may be larger than the slots need, since buffers of this kind grow with
  // headroom, so only a lower bound is asked for. The records below must match the slot count
  // exactly.
  ASSERT_GE(boxes.size(), slots);
  const auto records = read_back<MeshDataPointers>(world->mesh_data_buffers());
  ASSERT_EQ(records.size(), slots);
  const auto offsets = read_back<std::uint32_t>(world->lod_outputs()->mesh_part_offsets);
  const auto counts = read_back<std::uint32_t>(world->lod_outputs()->mesh_part_counts);
  for (int i = 0; i < 65; ++i) {
    const bool is_large = i % 3 == 0;
    const auto& mesh = is_large ? *large : *small;
    const std::uint32_t slot = nodes[i].index;
    const auto expected_box =
        std::array<float, 6>{mesh.bounding_box.min[0], mesh.bounding_box.min[1], mesh.bounding_box.min[2],
                             mesh.bounding_box.max[0], mesh.bounding_box.max[1], mesh.bounding_box.max[2]};
    // The expected box is the mesh's own, without the node's x offset: these boxes are in mesh
    // space, and the node's transform is applied by whoever reads them, as the scene bounds below
    // do.
    EXPECT_EQ(boxes[slot], expected_box) << "node " << i;
    EXPECT_EQ(world->node_mesh_bounds(nodes[i]), expected_box);
    EXPECT_EQ(records[slot], world->mesh_data_pointers(0)[slot]);
    // Word 0 is the index buffer's raw handle and word 1 the positions'. `make_mesh` sets no
    // further buffers, so word 2 has to say that there is none.
    EXPECT_EQ(records[slot].words[0], mesh.buffers.index->render_handle().raw());
    EXPECT_EQ(records[slot].words[1], mesh.buffers.positions->render_handle().raw());
    EXPECT_EQ(records[slot].words[2], kNoBuffer);
    // The small mesh was composed first: its parts are 0..2, the large one's 3..4.
    EXPECT_EQ(offsets[slot], is_large ? 3u : 0u);
    // The counts are those of LOD 0 alone, 1 of the large mesh's 2 parts and 2 of the small mesh's
    // 3, because selection by screen size was off during the update.
    EXPECT_EQ(counts[slot], is_large ? 1u : 2u);
  }
  // The emissive parts: the two of the small mesh's finest level per small
  // node; its third part, the coarser level, is the same surface again.
  const GeometryInstanceFlags emissive{GeometryInstanceFlags::EMISSIVE};
  // 43 small nodes with 2 LOD 0 parts each give 86 geometries, and at 12 primitives a part that is
  // 1032 primitives. The large mesh adds nothing, as neither of its parts emits.
  EXPECT_EQ(world->world_geometry_instance_indices().geometry_count(emissive), 43u * 2);
  EXPECT_EQ(world->world_geometry_instance_indices().primitive_count(emissive), 43u * 2 * 12);
  auto emissive_list = world->world_geometry_instance_indices().instance_indices_buffer(emissive, device());
  ASSERT_NE(emissive_list, nullptr);
  EXPECT_EQ(emissive_list->name(), "World Geometry instance indices GeometryInstanceFlags(EMISSIVE)");
  EXPECT_EQ(read_back<GeometryInstanceIndex>(emissive_list).size(), 86u);
  EXPECT_EQ(std::count_if(log->begin(), log->end(),
                          [](const std::string& call) { return call.starts_with("physics.add_static_collider"); }),
            22)
      << "a static collider per node of the mesh with a physics mesh";
  // The second number is how many nodes use the mesh, so the triangles are announced for the 43
  // nodes together.
  EXPECT_NE(std::find(log->begin(), log->end(), fmt::format("raster.add_mesh_triangles {} 43", small_mesh.key().index)),
            log->end());
  // Scene bounds span the nodes' translated boxes.
  EXPECT_EQ(world->scene_bounds(), (std::array<float, 6>{0, -2, -3, 63 + 10, 20, 30}));

  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device())};
  // Emptied so that the log holds nothing but what the binding call itself triggers.
  log->clear();
  const auto bindings = world->render_graph_mesh_bindings(graph, false);
  ASSERT_TRUE(bindings.has_value());
  // The procedural meshes get the frame's graph once, for their inspection imports.
  EXPECT_EQ(*log, std::vector<std::string>{"procedural_meshes.import_for_inspection"});
  const auto& mesh = bindings->mesh_bindings.mesh;
  ASSERT_TRUE(mesh.has_value());
  EXPECT_TRUE(mesh->mesh_parts.has_value());
  EXPECT_TRUE(mesh->node_aabbs.has_value());
  EXPECT_FALSE(bindings->scene_buffers.previous.has_value());
  EXPECT_EQ(bindings->scene.material_setting, 0u);
  EXPECT_FALSE(bindings->scene.conductor_coefficients.has_value());
}

}  // namespace
}  // namespace tavik_scene_runtime::world

namespace tavik_scene_runtime::world {
namespace {

// Picks the calls that name a node, keeping their order. The number has to stand between spaces or
// at the end, so node 1 does not match "12". The match is by text: a count such as the one in
// "materials.update 0" would pass for node 0, so the index asked for should differ from such
// counts.
std::vector<std::string> calls_for(const std::vector<std::string>& log, std::uint32_t node) {
  std::vector<std::string> out;
  const std::string suffix = " " + std::to_string(node);
  for (const auto& call : log) {
    if (call.find("triangles") != std::string::npos) continue;  // these name meshes, not nodes
    if (call.find(suffix + " ") != std::string::npos || call.ends_with(suffix)) out.push_back(call);
  }
  return out;
}

TEST_F(WorldUpdateTest, ReplacedMeshIsDetachedThenAttachedAndItsInstanceRebuilt) {
  auto first = world->mesh_composer().create_mesh({"first", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 2, 1)});
  auto second = world->mesh_composer().create_mesh({"second", make_mesh(device(), {0, 0, 0}, {2, 2, 2}, 3, 2)});
  materials().emissive[first.key().index] = {true, true};
  // Only the middle part emits. The first mesh takes database parts 0 and 1 and the second 2 to 4,
  // so this is database part 3, which tells a correct offset from a part index local to the mesh.
  materials().emissive[second.key().index] = {false, true, false};
  auto& physics = static_cast<testing::RecordingPhysics&>(*world->neighbours().physics_composer);
  physics.physics_meshes = {first.key().index, second.key().index};
  const NodeHandle node = world->hierarchy().add_node({hierarchy::kIdentity, first, std::nullopt});
  run_update();
  const GeometryInstanceFlags emissive{GeometryInstanceFlags::EMISSIVE};
  auto& instances = world->world_geometry_instance_indices();
  EXPECT_EQ(instances.geometry_count(emissive), 1u) << "the first mesh's finest level has one part";

  log->clear();
  ASSERT_TRUE(world->hierarchy().update_node(node, hierarchy::node_change::Mesh{second}));
  run_update();
  const std::string i = std::to_string(node.index);
  const std::string first_index = std::to_string(first.key().index);
  const std::string second_index = std::to_string(second.key().index);
  // The node leaves ray tracing, raster and physics before it joins them again in that same order.
  // A detach after the attach would take the new instance or collider away, since both are
  // addressed by the same node index.
  const std::vector<std::string> expected = {"ray_traced.attach_blas_instance " + i + " none",
                                             "raster.update_node " + i + " none",
                                             "physics.remove_static_collider " + i,
                                             "ray_traced.attach_blas_instance " + i + " mesh",
                                             "raster.update_node " + i + " mesh",
                                             "physics.add_static_collider " + i};
  EXPECT_EQ(calls_for(*log, node.index), expected);
  // `calls_for` skips the triangle calls because their number is a mesh index, so the exchange of
  // the mesh's triangles is looked up in the full log. The trailing 1 is the one node that uses
  // the second mesh.
  EXPECT_NE(std::find(log->begin(), log->end(), "raster.remove_mesh_triangles " + first_index), log->end());
  EXPECT_NE(std::find(log->begin(), log->end(), "raster.add_mesh_triangles " + second_index + " 1"), log->end());
  // The geometry instances now describe the second mesh's parts (database parts 2..4).
  EXPECT_EQ(instances.geometry_count(emissive), 1u);
  const auto records = instances.geometry_records_with_flags(emissive);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].mesh_part_index, 3u);
  // The second mesh's other two parts, database parts 2 and 4. With the one emissive record they
  // make up its three parts, so no record of the first mesh is left over.
  EXPECT_EQ(instances.geometry_count(GeometryInstanceFlags{GeometryInstanceFlags::NON_EMISSIVE}), 2u);

  // Clearing the mesh takes the node out of the lists.
  ASSERT_TRUE(world->hierarchy().update_node(node, hierarchy::node_change::Mesh{std::nullopt}));
  // Two updates run before the count is read, so the test asks for the lists to be empty by the
  // second update and does not settle whether they are already empty after the first.
  run_update();
  run_update();
  EXPECT_EQ(instances.geometry_count(GeometryInstanceFlags{0x3}), 0u);
}

// A mirror flip is queued for the next update; the node may be gone by then.
TEST_F(WorldUpdateTest, NodeMirroredThenRemovedBeforeTheUpdateIsSkipped) {
  auto mesh = world->mesh_composer().create_mesh({"rock", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 1, 1)});
  hierarchy::Mat4 mirror = hierarchy::kIdentity;
  // Negating the x axis makes the determinant negative, which is what turns the transform into a
  // mirror.
  mirror[0] = -1;
  for (const bool reuse_slot : {false, true}) {
    SCOPED_TRACE(reuse_slot ? "removed and its slot reused" : "removed");
    const NodeHandle node = world->hierarchy().add_node({hierarchy::kIdentity, mesh, std::nullopt});
    // The node has to be in the raster world before the flip is queued; otherwise there would be
    // nothing for the later "none" call to take out.
    run_update();
    // The flip and the removal both happen before the next update. When that update reaches the
    // queued flip, its node no longer exists, and in the second round another node already sits in
    // the same slot.
    ASSERT_TRUE(world->hierarchy().update_node(node, hierarchy::node_change::Transform{mirror}));
    const NodeHandle removed[] = {node};
    ASSERT_TRUE(world->hierarchy().remove_nodes(removed));
    std::optional<NodeHandle> successor;
    if (reuse_slot) {
      successor = world->hierarchy().add_node({hierarchy::kIdentity, mesh, std::nullopt});
      // The second round depends on the hierarchy handing out the freed slot again. If it stopped
      // doing so, the checks would run but no longer cover a reused slot, so the test stops here
      // instead.
      ASSERT_EQ(successor->index, node.index);
    }
    log->clear();
    run_update();
    EXPECT_EQ(world->nodes_with_mesh_count(), reuse_slot ? 1u : 0u);
    const std::string i = std::to_string(node.index);
    EXPECT_NE(std::find(log->begin(), log->end(), "raster.update_node " + i + " none"), log->end())
        << "the removed node leaves the raster world";
    // Exactly one "mesh" call for the slot: the successor's own attach. A second one would mean
    // that the old node's queued flip had also been applied to it.
    EXPECT_EQ(std::count(log->begin(), log->end(), "raster.update_node " + i + " mesh"), reuse_slot ? 1 : 0)
        << "only the new node of the slot is drawn";
    if (successor) {
      const NodeHandle gone[] = {*successor};
      ASSERT_TRUE(world->hierarchy().remove_nodes(gone));
      run_update();
    }
  }
}

TEST_F(WorldUpdateTest, StaticCollidersOnlyUnderNodesThatNeverMove) {
  auto mesh = world->mesh_composer().create_mesh({"rock", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 1, 1)});
  auto& physics = static_cast<testing::RecordingPhysics&>(*world->neighbours().physics_composer);
  auto& animation = static_cast<testing::RecordingAnimationComposer&>(*world->neighbours().animation_composer);
  physics.physics_meshes = {mesh.key().index};
  auto& h = world->hierarchy();
  const NodeHandle body = h.add_node({});
  const NodeHandle animated = h.add_node({});
  // The parents are marked as moving, not the mesh nodes themselves, so a collider is refused on
  // account of what lies above a node in the hierarchy.
  physics.dynamic_slots = {body.index};
  animation.animated_slots = {animated.index};
  struct Case {
    const char* name;
    std::optional<NodeHandle> parent;
    bool collider;
  };
  const Case cases[] = {
      {"plain", std::nullopt, true}, {"under a body", body, false}, {"under animation", animated, false}};
  std::vector<NodeHandle> nodes;
  // Nodes are added in the order of `cases`, so `nodes[k]` belongs to `cases[k]` in the check
  // below.
  for (const Case& c : cases) nodes.push_back(h.add_node({hierarchy::kIdentity, mesh, c.parent}));
  const NodeHandle on_body = h.add_node({hierarchy::kIdentity, std::nullopt, std::nullopt});
  (void)on_body;
  run_update();
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const bool placed = std::find(log->begin(), log->end(),
                                  "physics.add_static_collider " + std::to_string(nodes[k].index)) != log->end();
    EXPECT_EQ(placed, cases[k].collider) << cases[k].name;
  }
}

// Which order a smaller group keeps is the hierarchy's added-list order (see
// the grouping tests); a group of 64 is in Z order whatever that order was.
TEST_F(WorldUpdateTest, GroupsOfSixtyFourNodesAttachInZOrder) {
  auto mesh = world->mesh_composer().create_mesh({"grass", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 1, 1)});
  std::vector<NodeHandle> nodes;
  for (int k = 0; k < 64; ++k) {
    hierarchy::Mat4 m = hierarchy::kIdentity;
    // The x positions run from 64 down to 1 while y and z stay equal. Z order over points that
    // differ in x alone is the order of x, so the expected result is simply the creation order
    // reversed.
    m[12] = float(64 - k);  // creation order runs against the x axis
    nodes.push_back(world->hierarchy().add_node({m, mesh, std::nullopt}));
  }
  run_update();
  std::vector<std::uint32_t> attached;
  for (const auto& call : *log) {
    if (call.starts_with("raster.update_node ") && call.ends_with(" mesh")) {
      // "raster.update_node " is 19 characters long, so the rest starts with the slot number.
      // `stoul` stops at the space in front of "mesh".
      attached.push_back(static_cast<std::uint32_t>(std::stoul(call.substr(19))));
    }
  }
  std::vector<std::uint32_t> by_x;
  for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) by_x.push_back(node->index);
  EXPECT_EQ(attached, by_x);
}

TEST_F(WorldUpdateTest, MaterialThatStartsToEmitReflagsTheNodesOfItsMeshes) {
  auto mesh = world->mesh_composer().create_mesh({"lamp", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 2, 1)});
  materials().emissive[mesh.key().index] = {false, false};
  world->hierarchy().add_node({hierarchy::kIdentity, mesh, std::nullopt});
  world->hierarchy().add_node({hierarchy::kIdentity, mesh, std::nullopt});
  run_update();
  const GeometryInstanceFlags emissive{GeometryInstanceFlags::EMISSIVE};
  EXPECT_EQ(world->world_geometry_instance_indices().geometry_count(emissive), 0u);
  // `users` tells which meshes use the material and `pending_changes` that it changed. The
  // `emissive` table keeps its `false` entries, so the new flag reaches the nodes through these
  // two fields.
  materials().users[{4, 1}] = {mesh};
  materials().pending_changes = {{{4, 1}, 0, 1}};
  run_update();
  // Each node's part of the finest level; the coarser level's emits nothing again.
  EXPECT_EQ(world->world_geometry_instance_indices().geometry_count(emissive), 2u);
  EXPECT_EQ(world->world_geometry_instance_indices().primitive_count(emissive), 2u * 12);
}

// Meshes without meshlet data keep drawing through the classical raster under
// the cluster path, so their level designation and mesh slots stay; only the
// BLAS steps, which the cluster path replaces, are left out.
TEST_F(WorldUpdateTest, ClusterPathKeepsTheClassicOutputsSkipsTheBlasStepsAndWarnsOnce) {
  auto mesh = world->mesh_composer().create_mesh({"box", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 1, 1)});
  world->hierarchy().add_node({hierarchy::kIdentity, mesh, std::nullopt});
  kClusterPath.set(true);
  params.procedural_camera.present = 1;
  // Two updates, so that a warning given in each frame would count 2 below. The classical path
  // would also have logged `blas.update` four times by then.
  run_update();
  run_update();
  // Switched back before the first assertion, because an `ASSERT` that fails returns at once and
  // would leave the cluster path on for the tests that follow.
  kClusterPath.set(false);
  ASSERT_TRUE(world->mesh_binding_record().has_value());
  EXPECT_TRUE(world->lod_outputs().has_value());
  EXPECT_NE(world->current_node_aabbs(), nullptr);
  EXPECT_EQ(std::count(log->begin(), log->end(), "blas.update"), 0);
  std::size_t warnings = 0;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.message.find("wind simulation is classical-only") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device())};
  const auto bindings = world->render_graph_mesh_bindings(graph, false);
  ASSERT_TRUE(bindings.has_value());
  ASSERT_TRUE(bindings->mesh_bindings.mesh.has_value());
  auto builder = bindings->mesh_bindings.bind_to_pass(rg::PassBuilder(graph, "bind"));
  // The pass keeps eight slots on the cluster path too, so the slot numbers do not shift between
  // the two paths.
  EXPECT_EQ(builder.record().bindings.size(), 8u);
  EXPECT_FALSE(std::holds_alternative<rg::binding::Empty>(builder.record().bindings[3])) << "mesh data slot";
}

TEST_F(WorldUpdateTest, MeshBindingsBindEightSlotsAndAbsentBindingsStop) {
  const std::uint32_t word = 7;
  materials().setting = 3;
  // The fake's buffer 1 is the one that should show up as `extra_material.buffer`.
  // `conductor_coefficients` must stay absent, which shows that the database's buffers are not
  // mixed up.
  materials().buffers[1] = device().create_buffer_with_data("material extra", {}, std::as_bytes(std::span(&word, 1)));
  auto mesh = world->mesh_composer().create_mesh({"box", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 1, 1)});
  world->hierarchy().add_node({hierarchy::kIdentity, mesh, std::nullopt});
  run_update();
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device())};
  const auto bindings = world->render_graph_mesh_bindings(graph, false);
  ASSERT_TRUE(bindings.has_value());
  EXPECT_EQ(bindings->scene.material_setting, 3u);
  EXPECT_FALSE(bindings->scene.conductor_coefficients.has_value());
  EXPECT_TRUE(bindings->scene.extra_material.buffer.has_value());
  EXPECT_FALSE(bindings->indirect.has_value()) << "indirect rasterization was not asked for";
  auto builder = bindings->mesh_bindings.bind_to_pass(rg::PassBuilder(graph, "bind"));
  const auto& slots = builder.record().bindings;
  ASSERT_EQ(slots.size(), 8u);
  // Mesh parts, four required buffers, node boxes, particle properties, mesh boxes: all present here.
  EXPECT_TRUE(std::all_of(slots.begin(), slots.end(),
                          [](const rg::Binding& b) { return std::holds_alternative<rg::binding::Read>(b); }));
  auto transforms = bindings->scene_buffers.bind_to_pass(rg::PassBuilder(graph, "transforms"));
  ASSERT_EQ(transforms.record().bindings.size(), 3u);
  // Slot 2 is the previous transforms and slot 0 the current ones. Binding the same handle twice
  // keeps the slot filled, so a pass that compares the two sees no motion.
  EXPECT_EQ(std::get<rg::binding::Read>(transforms.record().bindings[2]).handle,
            std::get<rg::binding::Read>(transforms.record().bindings[0]).handle)
      << "the current transforms stand in for absent previous ones";

  const std::optional<tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings> absent;
  // The statement runs in a child process, so the abort does not end this test. The text is
  // matched as a pattern against the child's error output and has to contain the full type name.
  EXPECT_DEATH((void)rg::PassBuilder(graph, "bind").bind_expect(absent),
               "bind_expect: `tavik_scene_runtime_api::mesh_bindings::RenderGraphMeshBindings` is None");
}

TEST_F(WorldUpdateTest, TheMaterialDatabasesFgTextureReachesTheSceneBindingsOnceItExists) {
  auto mesh = world->mesh_composer().create_mesh({"box", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 1, 1)});
  world->hierarchy().add_node({hierarchy::kIdentity, mesh, std::nullopt});
  // The scene bindings' slots after an update: which are read and which are empty.
  const auto scene_slots = [&](std::optional<api::TextureCreateDesc>& bound) {
    run_update();
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(device())};
    const auto bindings = world->render_graph_mesh_bindings(graph, false);
    // An `EXPECT` and not an `ASSERT`, because a failing `ASSERT` returns without a value and this
    // lambda returns the slots.
    EXPECT_TRUE(bindings.has_value());
    // Cleared first, so that a texture found by an earlier call is not mistaken for this call's
    // result.
    bound.reset();
    if (bindings->scene.extra_material.texture) bound = bindings->scene.extra_material.texture->desc;
    std::vector<bool> read;
    const auto builder = bindings->scene.bind_to_pass(rg::PassBuilder(graph, "shade"));
    for (const rg::Binding& b : builder.record().bindings) {
      read.push_back(std::holds_alternative<rg::binding::Read>(b));
    }
    return read;
  };
  std::optional<api::TextureCreateDesc> bound;
  const std::vector<bool> before = scene_slots(bound);
  EXPECT_FALSE(bound.has_value()) << "no texture before the database has made it";

  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R16g16Sfloat;
  desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
  desc.width = desc.height = 64;
  materials().fg_texture = device().create_texture("Preintegrate FG texture", desc);
  const std::vector<bool> after = scene_slots(bound);
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(*bound, desc);
  // An absent texture is bound as an empty slot and not left out, so the number of slots is the
  // same before and after. The comparison slot by slot below relies on that.
  ASSERT_EQ(after.size(), before.size());
  // Exactly one slot turns from empty to read: the material texture's, between the data and the f0 buffer.
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i]) changed.push_back(i);
  }
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_TRUE(after[changed[0]]);
}

TEST_F(WorldUpdateTest, StreamedMeshesAreCountedAndTheirPhysicsMeshesHandedOn) {
  std::vector<SharedMesh> meshes;
  for (int k = 0; k < 3; ++k) {
    // The cast is sound because `make_mesh` creates the object as non-const and adds the const on
    // return. The physics shape has to be set before `create_mesh` gets the mesh.
    auto streamed = std::const_pointer_cast<StreamedMesh>(make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 1, 1));
    if (k == 1) {
      const std::array<float, 3> positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
      const std::uint32_t indices[] = {0, 1, 2};
      // One triangle goes through the real encoder and decoder, so the mesh carries a physics
      // shape of the kind streaming yields. Only the mesh with `k == 1` gets one, hence the single
      // insert expected below.
      const auto bytes = tavik_model_streamer::mesh::encode_physics_mesh(positions, indices);
      auto decoded =
          tavik_model_streamer::mesh::PhysicsTriangleMesh::decode(tavik_archive::ByteSpan(bytes.data(), bytes.size()));
      ASSERT_TRUE(decoded) << decoded.error();
      streamed->physics_shape = *decoded;
    }
    meshes.push_back(world->mesh_composer().create_mesh({"m", streamed}));
  }
  run_update();
  EXPECT_EQ(world->streamed_mesh_count(), 3u);
  EXPECT_EQ(std::count(log->begin(), log->end(), "physics.insert_physics_mesh"), 1);
  EXPECT_NE(std::find(log->begin(), log->end(), "materials.update 3"), log->end()) << "the materials step takes them";
  log->clear();
  run_update();
  // The count is a running total and stays at 3, while the materials step is handed just the
  // meshes that arrived since the last update, now 0.
  EXPECT_EQ(world->streamed_mesh_count(), 3u);
  EXPECT_NE(std::find(log->begin(), log->end(), "materials.update 0"), log->end());
}

// A terrain that draws nothing: it takes every "terrain" page it is offered,
// and reports a change when told to.
class TakingTerrain final : public Terrain {
 public:
  void refresh_pipeline(const tavik_shader_database::ShaderPipelineSource&) override {}
  void streaming_update() override {}
  // Reading the flag also clears it, so setting `changed` once reports one change and the
  // following update keeps its pages.
  bool take_changed() override { return std::exchange(changed, false); }
  // The world borrows the generator; it stays a member of the terrain and lives as long as it
  // does.
  tavik_virtual_texture::GeneratedTileUpdate* tile_update() override { return &tiles; }

  bool changed = false;
  tavik_virtual_texture::testing::AcceptingGenerator tiles{"terrain"};
};

TEST_F(WorldUpdateTest, TheStreamingUpdateServicesTheVirtualTexturesAndAChangedTerrainRegeneratesItsPages) {
  auto owned = std::make_unique<TakingTerrain>();
  // The reference is taken before ownership moves to the world. It stays valid as long as the
  // world keeps this terrain, which is to the end of the test.
  TakingTerrain& terrain = *owned;
  world->neighbours().terrain = std::move(owned);
  tavik_virtual_texture::VirtualTextureSystem& textures = world->virtual_texture_system();
  const auto id =
      textures.register_texture(device(), {"ground",
                                           tavik_render_backend_api_types::TextureFormat::compressed(
                                               tavik_render_backend_api_types::CompressedFormat::Bc7RgbaSrgb),
                                           tavik_virtual_texture::TileGenerator{"terrain", {}}, 1024, 1024, 2});
  ASSERT_TRUE(id);
  // The world's system holds every texture's coarsest level (here level 1)
  // from the first update on.
  run_update();
  const std::size_t held = terrain.tiles.taken.size();
  EXPECT_GT(held, 0u);
  EXPECT_TRUE(textures.coarsest_resident(*id));
  const tavik_virtual_texture::PageKey page{*id, 0, 0, 0};
  // Only the coarsest level is held without being asked for. A page of level 0 has to be requested
  // before an update will generate it.
  textures.request_region(*id, 0, 0, 0, 0, 0);
  run_update();
  EXPECT_EQ(terrain.tiles.taken.size(), held + 1) << "the terrain drew the wanted page in the update";
  EXPECT_TRUE(textures.resident_tile(page));
  run_update();
  EXPECT_EQ(terrain.tiles.taken.size(), held + 1);
  EXPECT_TRUE(textures.resident_tile(page)) << "an unchanged terrain keeps its pages";
  // The change takes two updates to work through: the next one drops the pages and leaves even the
  // coarsest level missing, and the one after it generates them again.
  terrain.changed = true;
  run_update();
  EXPECT_FALSE(textures.resident_tile(page)) << "a change drops every terrain page";
  EXPECT_FALSE(textures.coarsest_resident(*id));
  textures.request_region(*id, 0, 0, 0, 0, 0);
  run_update();
  // `taken` is never cleared, so it sums both rounds: `held + 1` tiles before the change and the
  // same number after it. A total of `2 * held + 2` also shows that no page was drawn in the
  // update that dropped them.
  EXPECT_EQ(terrain.tiles.taken.size(), 2 * held + 2) << "the held level and the page are generated again";
  EXPECT_TRUE(textures.resident_tile(page));
  EXPECT_TRUE(textures.coarsest_resident(*id));
}

// The overload that takes a streaming system returns either a world or an error, so a missing
// build recipe comes back as an error the caller can handle and does not abort as missing
// neighbours do.
TEST_F(WorldUpdateTest, AStreamingSystemWithoutBuildRecipeMakesNoWorld) {
  tavik_foundation::testing::TempDir root("world-streaming");
  tavik_streaming_system::StreamingSystem streaming({{root.path()}, false});
  auto created = World::create({.device = shared_device(), .shaders = &pipelines(), .freelist_pipeline = nullptr},
                               testing::recording_neighbours(log, shared_device()), streaming);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), tavik_streaming_system::StreamingSystemError::Kind::BuildRecipeNotSetError);
}

TEST_F(WorldUpdateTest, AWorldWithoutItsRequiredSystemsIsRefused) {
  auto neighbours = testing::recording_neighbours(log, shared_device());
  // One required neighbour is enough to refuse the world. The message opens with the physics
  // although the raster world is the one missing, so its opening words do not tell which system is
  // absent.
  neighbours.raster_world.reset();
  EXPECT_DEATH(World::create({.device = shared_device(), .shaders = &pipelines(), .freelist_pipeline = nullptr},
                             std::move(neighbours)),
               "a world needs its physics");
}

TEST_F(WorldUpdateTest, NodeBoxBufferGrowsWithAnEighthOfHeadroom) {
  NamedGpuBuffer buffer("Node AABB Buffer");
  const auto& first = buffer.ensure(device(), 24, 8);
  // 8 elements plus an eighth make 9, so 216 bytes. A request for 9 then fits and returns the same
  // buffer, while 10 does not and gives 10 + 10 / 8 = 11 with integer division.
  EXPECT_EQ(first->size_in_bytes(), 24u * 9);
  const auto kept = first;
  EXPECT_EQ(buffer.ensure(device(), 24, 9), kept);
  EXPECT_EQ(buffer.ensure(device(), 24, 10)->size_in_bytes(), 24u * 11);
  // Counts the calls to `ensure`, not the allocations: of the three calls so far, the second
  // reused its buffer.
  EXPECT_EQ(buffer.requests(), 3u);
  NamedGpuBuffer empty("empty");
  // Zero elements still get the space of one, so callers always receive a buffer that can be
  // bound.
  EXPECT_EQ(empty.ensure(device(), 24, 0)->size_in_bytes(), 24u);
}

TEST_F(WorldUpdateTest, MeshPartRangesFollowTheDatabase) {
  auto a = world->mesh_composer().create_mesh({"a", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 3, 1)});
  auto b = world->mesh_composer().create_mesh({"b", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 2, 1)});
  run_update();
  // The keys are given against the database order on purpose: the ranges come back in the order of
  // the keys. The end is exclusive, so `a` with 3 parts is 0 to 3 and `b` with 2 parts is 3 to 5.
  const MeshKey keys[] = {b.key(), a.key()};
  const auto ranges = mesh_part_ranges(world->mesh_composer(), world->mesh_database(), keys);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].first_part, 3u);
  EXPECT_EQ(ranges[0].end_part, 5u);
  EXPECT_EQ(ranges[1].first_part, 0u);
  EXPECT_EQ(ranges[1].end_part, 3u);
  // Created after the last update, so the database has no parts for it yet. Asking for its range
  // breaks the precondition and aborts instead of returning an empty range.
  auto late = world->mesh_composer().create_mesh({"late", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 1, 1)});
  const MeshKey pending[] = {late.key()};
  EXPECT_DEATH(mesh_part_ranges(world->mesh_composer(), world->mesh_database(), pending),
               "Data should be streamed in at this point");
}

}  // namespace
}  // namespace tavik_scene_runtime::world

namespace tavik_scene_runtime::world {
namespace {

// Nodes of a two-LOD mesh (LOD 1 from size 0.5) along x, seen from the origin.
TEST_F(WorldUpdateTest, NodesGetTheLodTheCpuFormOfTheRuleGives) {
  auto mesh = world->mesh_composer().create_mesh({"rock", make_mesh(device(), {0, 0, 0}, {1, 1, 1}, 3, 2)});
  const float distances[] = {0.5F, 1.5F, 2.0F, 2.4F, 3.0F, 8.0F, 40.0F};
  std::vector<NodeHandle> nodes;
  for (const float x : distances) {
    hierarchy::Mat4 m = hierarchy::kIdentity;
    m[12] = x;
    nodes.push_back(world->hierarchy().add_node({m, mesh, std::nullopt}));
  }
  params.lod_view = {1, 1.2F, 0.8F, {0.5F, 0.5F, 0.5F}};
  run_update();
  run_update();
  const auto boxes = read_back<std::array<float, 6>>(world->current_node_aabbs());
  const auto lods = read_back<std::uint32_t>(world->lod_outputs()->selected_lod);
  const auto offsets = read_back<std::uint32_t>(world->lod_outputs()->mesh_part_offsets);
  const auto counts = read_back<std::uint32_t>(world->lod_outputs()->mesh_part_counts);
  // One entry per level: LOD 0 has no threshold and LOD 1 takes the first of the mesh's activation
  // sizes, 0.5.
  const float activation[] = {0.0F, 0.5F};
  const LodConstants constants = lod_constants(params.lod_view);
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t slot = nodes[i].index;
    // The CPU rule is fed the boxes read back from the GPU and the same view constants, so a
    // mismatch below points at the selection itself and not at different inputs.
    const std::uint32_t expected =
        designated_lod(activation, boxes[slot], world->hierarchy().world_transform(nodes[i]), constants, slot, {});
    seen.insert(expected);
    EXPECT_EQ(lods[slot], expected) << "node at " << distances[i];
    EXPECT_EQ(offsets[slot], expected == 0 ? 0u : 2u);
    EXPECT_EQ(counts[slot], expected == 0 ? 2u : 1u);
  }
  // Guards the test's own data. If the distances all fell into one level, a shader writing a
  // constant would pass the loop above.
  EXPECT_EQ(seen.size(), 2u) << "the distances reach both LODs";

  // The editor's forced LOD holds for its node only; the bias raises every node up to the last LOD.
  params.lod_override = {1, nodes[6].index, 0};
  // Bias and forced level are active together. The nearest node goes to LOD 1, the last level
  // there is, while the farthest stays at its forced LOD 0, so the forced level wins over the
  // bias.
  kLodBias.set(1);
  run_update();
  const auto forced = read_back<std::uint32_t>(world->lod_outputs()->selected_lod);
  EXPECT_EQ(forced[nodes[0].index], 1u);
  EXPECT_EQ(forced[nodes[6].index], 0u);
  kLodBias.set(0);
}

}  // namespace
}  // namespace tavik_scene_runtime::world

namespace tavik_scene_runtime::world {
namespace {

// The designation recorded into `compute` with every input `inputs`.
LodDesignationArgs designation_over(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                                    api::CommandBuffer& recording, api::ComputeCommandEncoder& compute,
                                    const std::shared_ptr<api::Buffer>& inputs, std::uint64_t nodes,
                                    std::uint32_t node_count) {
  // One buffer serves as each of the six inputs. The result keeps the addresses of the device,
  // shaders, recording and encoder, so these must outlive it. Tests change single fields
  // afterwards to build their cases.
  return {.device = &device,
          .shaders = &shaders,
          .command_buffer = &recording,
          .compute = &compute,
          .nodes_with_mesh = inputs,
          .lod_info_offsets = inputs,
          .node_aabbs = inputs,
          .world_transforms = inputs,
          .inverse_transposes = inputs,
          .lod_infos = inputs,
          .nodes_with_mesh_count = nodes,
          .node_count = node_count,
          .view = {},
          .lod_override = {}};
}

// The recorded pass: 64 nodes per group, the node count and the forced LOD as push words.
TEST_F(WorldUpdateTest, TheDesignationDispatchCoversTheNodesAndPassesTheForcedLod) {
  const std::vector<std::uint32_t> words(80, 0);
  auto buffer = device().create_buffer_with_data("inputs", {}, std::as_bytes(std::span(words)));
  struct Case {
    std::uint64_t nodes;
    WorldUpdateParams::LodOverride lod;
    std::uint32_t groups;
    std::array<std::uint32_t, 4> push;
  };
  const Case cases[] = {
      {64, {}, 1, {64, 0, 0, 0}},
      {65, {}, 2, {65, 0, 0, 0}},
      {65, {0, 7, 2}, 2, {65, 0, 0, 0}},  // values without presence are not passed
      {3, {1, 7, 2}, 1, {3, 1, 7, 2}},
  };
  // The group count is the node count divided by 64 and rounded up: 64 gives 1, 65 gives 2, 3
  // gives 1. The push words are the node count, then presence, node and level of the forced LOD,
  // with the last two zero unless it is present.
  for (const Case& c : cases) {
    api::fakes::ReplayLogCommandBuffer recording;
    auto compute = recording.begin_compute();
    LodDesignationArgs args = designation_over(device(), pipelines(), recording, *compute, buffer, c.nodes, 70);
    args.lod_override = c.lod;
    const LodOutputs outputs = designate_lods(args);
    ASSERT_EQ(compute->packets().size(), 1u);
    const auto* dispatch = std::get_if<api::compute_packet::Dispatch>(&compute->packets()[0]);
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->x, c.groups) << c.nodes;
    EXPECT_EQ(dispatch->y, 1u);
    const auto push = dispatch->push_constants.words();
    EXPECT_EQ(std::vector<std::uint32_t>(push.begin(), push.end()),
              std::vector<std::uint32_t>(c.push.begin(), c.push.end()));
    // The outputs are sized by the 70 node slots and not by the nodes with a mesh, since they are
    // indexed by slot: 70 words are 280 bytes.
    EXPECT_EQ(outputs.selected_lod->size_in_bytes(), 70u * 4);
    // The encoder is moved away here, so its packets have to be examined before this call.
    recording.end_compute(std::move(compute));
  }
  // No nodes, or a missing optional input: no dispatch, and the outputs hold LOD 0 and no parts.
  for (const bool missing_boxes : {false, true}) {
    api::fakes::ReplayLogCommandBuffer recording;
    auto compute = recording.begin_compute();
    // The second round passes 5 nodes, so that the missing boxes alone are the reason for skipping
    // the dispatch.
    LodDesignationArgs args =
        designation_over(device(), pipelines(), recording, *compute, buffer, missing_boxes ? 5u : 0u, 9);
    if (missing_boxes) args.node_aabbs = nullptr;
    const LodOutputs outputs = designate_lods(args);
    EXPECT_TRUE(compute->packets().empty());
    recording.end_compute(std::move(compute));
    for (const auto& output : {outputs.selected_lod, outputs.mesh_part_offsets, outputs.mesh_part_counts}) {
      // The recording is never submitted in this test, so the zeros must already be in the buffers
      // when `designate_lods` returns them.
      EXPECT_EQ(read_back<std::uint32_t>(output), std::vector<std::uint32_t>(9, 0)) << output->name();
    }
  }
}

// Last frame's outputs are written again in place while they hold a word per
// node; they are made anew when the nodes outgrow them, and zero-filled anew
// when a skipped frame follows a designated one.
TEST_F(WorldUpdateTest, TheDesignationKeepsLastFramesOutputsWhileTheyStillServe) {
  const std::vector<std::uint32_t> words(80, 0);
  auto buffer = device().create_buffer_with_data("inputs", {}, std::as_bytes(std::span(words)));
  struct Case {
    const char* what;
    bool previous_designated;
    std::uint32_t previous_nodes;
    std::uint32_t node_count;
    std::uint64_t nodes_with_mesh;
    bool reused;
  };
  const Case cases[] = {
      {"a designated frame after a designated one", true, 70, 70, 3, true},
      {"fewer node slots than last frame", true, 70, 60, 3, true},
      {"more node slots than last frame", true, 70, 71, 3, false},
      {"a skipped frame after a designated one", true, 70, 70, 0, false},
      {"a skipped frame after a skipped one", false, 70, 70, 0, true},
      {"a designated frame after a skipped one", false, 70, 70, 3, true},
  };
  // Each case makes last frame's outputs first and then designates again with them as `previous`.
  // 60 slots fit the old 280 bytes, while 71 need 284 and force new buffers. A skipped frame can
  // reuse the outputs of another skipped one because those are still zero.
  for (const Case& c : cases) {
    api::fakes::ReplayLogCommandBuffer recording;
    auto compute = recording.begin_compute();
    LodDesignationArgs args = designation_over(device(), pipelines(), recording, *compute, buffer,
                                               c.previous_designated ? 3u : 0u, c.previous_nodes);
    const LodOutputs previous = designate_lods(args);
    // Confirms that the first call produced the starting state the case describes; without it, a
    // wrong start could make the reuse checks pass by accident.
    ASSERT_EQ(previous.designated, c.previous_designated) << c.what;
    // `args` stores the address, so `previous` must stay alive and unchanged through the second
    // call. That is why the new outputs go into a variable of their own.
    args.previous = &previous;
    args.node_count = c.node_count;
    args.nodes_with_mesh_count = c.nodes_with_mesh;
    const LodOutputs outputs = designate_lods(args);
    EXPECT_EQ(outputs.designated, c.nodes_with_mesh != 0) << c.what;
    EXPECT_EQ(outputs.selected_lod == previous.selected_lod, c.reused) << c.what;
    EXPECT_EQ(outputs.mesh_part_offsets == previous.mesh_part_offsets, c.reused) << c.what;
    EXPECT_EQ(outputs.mesh_part_counts == previous.mesh_part_counts, c.reused) << c.what;
    // At least, not exactly: a reused buffer keeps its old size, as with 60 slots in a buffer made
    // for 70.
    EXPECT_GE(outputs.selected_lod->size_in_bytes(), std::uint64_t{c.node_count} * 4) << c.what;
    recording.end_compute(std::move(compute));
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::world
