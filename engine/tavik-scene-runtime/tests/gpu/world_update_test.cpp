// The world's frame step on lavapipe with recording neighbours: the order of
// its steps, the frame counter and parity, the animation clock, the per-node
// mesh records, node bounds, level-of-detail outputs and the render-graph
// import of its buffers.
#include "tavik_scene_runtime/world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"

namespace tavik_scene_runtime::world {
namespace {

using testing::CallLog;
namespace rg = tavik_render_graph;

std::shared_ptr<const StreamedMesh> make_mesh(api::Device& device, std::array<float, 3> min, std::array<float, 3> max,
                                              std::uint32_t parts, std::uint32_t lod0_parts) {
  auto mesh = std::make_shared<StreamedMesh>();
  mesh->name = "test mesh";
  for (std::uint32_t p = 0; p < parts; ++p) mesh->mesh_part_buffer.push_back({{p, p + 1, p + 2}});
  mesh->num_mesh_parts_per_lod = {lod0_parts, parts - lod0_parts};
  mesh->lod_activation_screen_sizes = {0.5f, 0.25f};
  mesh->mesh_part_primitive_count.assign(parts, 12);
  mesh->bounding_box = {min, max};
  const std::uint32_t words[4] = {1, 2, 3, 4};
  mesh->buffers.positions = device.create_buffer_with_data("positions", {}, std::as_bytes(std::span(words)));
  mesh->buffers.index = device.create_buffer_with_data("indices", {}, std::as_bytes(std::span(words)));
  return mesh;
}

class WorldUpdateTest : public testing::WorldGpuTest {
 protected:
  WorldUpdateTest() {
    // The hierarchy's default reservation makes its transform arrays larger
    // than lavapipe's 128 MiB storage-buffer range; these scenes need 4 pages.
    hierarchy::kGpuArrayReservationPages.set(4);
    world = World::create({.device = shared_device(), .shaders = &pipelines(), .freelist_pipeline = nullptr},
                          testing::recording_neighbours(log, shared_device()));
    gpu.device = shared_device();
    gpu.queue = device().graphics_queue();
    gpu.shaders = &pipelines();
  }
  void run_update() {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    submit(world->update(std::move(command_buffer), gpu, time, params, nullptr));
  }
  testing::RecordingMaterialDatabase& materials() {
    return static_cast<testing::RecordingMaterialDatabase&>(*world->neighbours().material_database);
  }

  CallLog log = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<World> world;
  WorldGpuContext gpu;
  tavik_global_time::GlobalTime time{std::nullopt, tavik_global_time::GlobalTimeTrackingFlags::NONE};
  WorldUpdateParams params;
};

TEST_F(WorldUpdateTest, FirstUpdateRunsTheStepsInOrderAndAdvancesTheParity) {
  EXPECT_EQ(world->update_counter(), 1u);
  run_update();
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
  EXPECT_EQ(words, (std::vector<std::uint32_t>{kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, 0}))
      << "the root's record is invalid";
  EXPECT_EQ(read_back<std::uint32_t>(world->nodes_with_mesh_buffer()), (std::vector<std::uint32_t>{0}));

  log->clear();
  run_update();
  EXPECT_EQ(world->mesh_data_buffers(), previous) << "the sets swap roles; nothing is re-created";
  EXPECT_EQ(world->previous_mesh_data_buffers(), current);
  EXPECT_EQ(world->transform_buffers()->previous, nullptr) << "unchanged transforms keep their buffer";
}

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
  params.time_override = std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'000);
  run_update();
  EXPECT_NE(std::find(log->begin(), log->end(), "procedural_textures.generate_water_normals 2.5"), log->end());
}

TEST_F(WorldUpdateTest, AttachedMeshesGetRecordsBoundsLodsAndGeometryInstances) {
  auto small = make_mesh(device(), {-1, -2, -3}, {1, 2, 3}, 3, 2);
  auto large = make_mesh(device(), {0, 0, 0}, {10, 20, 30}, 2, 1);
  auto small_mesh = world->mesh_composer().create_mesh({"small", small});
  auto large_mesh = world->mesh_composer().create_mesh({"large", large});
  materials().emissive[small_mesh.key().index] = {true, false, true};
  materials().emissive[large_mesh.key().index] = {false, false};
  auto& physics = static_cast<testing::RecordingPhysics&>(*world->neighbours().physics_composer);
  physics.physics_meshes.insert(large_mesh.key().index);

  // 65 nodes: two thread groups of the bounds pass.
  std::vector<NodeHandle> nodes;
  for (int i = 0; i < 65; ++i) {
    hierarchy::Mat4 m = hierarchy::kIdentity;
    m[12] = float(i);
    nodes.push_back(world->hierarchy().add_node({m, i % 3 == 0 ? large_mesh : small_mesh, std::nullopt}));
  }
  run_update();

  EXPECT_EQ(world->streamed_mesh_count(), 2u);
  ASSERT_EQ(world->nodes_with_mesh_count(), 65u);
  const std::uint32_t slots = world->hierarchy().slot_count();
  const auto boxes = read_back<std::array<float, 6>>(world->current_node_aabbs());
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
    EXPECT_EQ(boxes[slot], expected_box) << "node " << i;
    EXPECT_EQ(world->node_mesh_bounds(nodes[i]), expected_box);
    EXPECT_EQ(records[slot], world->mesh_data_pointers(0)[slot]);
    EXPECT_EQ(records[slot].words[0], mesh.buffers.index->render_handle().raw());
    EXPECT_EQ(records[slot].words[1], mesh.buffers.positions->render_handle().raw());
    EXPECT_EQ(records[slot].words[2], kNoBuffer);
    // The small mesh was composed first: its parts are 0..2, the large one's 3..4.
    EXPECT_EQ(offsets[slot], is_large ? 3u : 0u);
    EXPECT_EQ(counts[slot], is_large ? 1u : 2u);
  }
  // The emissive parts: two of the small mesh's three per small node.
  const GeometryInstanceFlags emissive{GeometryInstanceFlags::EMISSIVE};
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
  EXPECT_NE(std::find(log->begin(), log->end(), fmt::format("raster.add_mesh_triangles {} 43", small_mesh.key().index)),
            log->end());
  // Scene bounds span the nodes' translated boxes.
  EXPECT_EQ(world->scene_bounds(), (std::array<float, 6>{0, -2, -3, 63 + 10, 20, 30}));

  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device())};
  const auto bindings = world->render_graph_mesh_bindings(graph, false);
  ASSERT_TRUE(bindings.has_value());
  ASSERT_TRUE(bindings->mesh.has_value());
  EXPECT_TRUE(bindings->mesh->mesh_parts.has_value());
  EXPECT_TRUE(bindings->mesh->node_aabbs.has_value());
  EXPECT_FALSE(bindings->transforms.previous.has_value());
}

}  // namespace
}  // namespace tavik_scene_runtime::world
