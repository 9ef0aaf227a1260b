// A world on lavapipe whose physics is the Bullet composer: a streamed ground
// mesh with a baked collision mesh becomes a fixed collider through the
// world's own mesh handling, and a car handed over by the scene services
// drops onto it and comes to rest on its wheels above it. Outcomes are
// checked for plausibility (rest, clearance, balance of forces).
#include <gtest/gtest.h>

#include <cmath>

#include "tavik_scene_runtime/physics_composer.hpp"
#include "tavik_scene_runtime/testing/height_grid.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/testing/test_car.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::world {
namespace {

using physics_composer::PhysicsComposer;
using tavik_scene_runtime::testing::moved_to;

// A shallow bowl, 17 x 17 samples over 32 m, lowest under the car's drop point (1, -3).
float bowl_height(float x, float z) { return 0.004f * ((x - 1.0f) * (x - 1.0f) + (z + 3.0f) * (z + 3.0f)); }

// The collision shape and the triangle count come from the height grid, while the position and
// index buffers hold four words unrelated to it, so the mesh is fit for physics checks and not for
// checking what is drawn. The shape is checked with EXPECT because gtest's ASSERT macros cannot be
// used in a function that returns a value.
std::shared_ptr<StreamedMesh> bowl_mesh(api::Device& device) {
  // 17 samples 2 m apart span 16 × 2 = 32 m, the -16 to 16 that the test later expects of the
  // collider along x.
  const tavik_scene_runtime::testing::HeightGrid grid =
      tavik_scene_runtime::testing::height_grid(17, 2.0f, bowl_height);
  auto mesh = std::make_shared<StreamedMesh>();
  mesh->name = "ground";
  mesh->mesh_part_buffer.push_back({{0, 1, 2}});
  mesh->num_mesh_parts_per_lod = {1};
  mesh->lod_activation_screen_sizes = {0.5f};
  mesh->mesh_part_primitive_count = {static_cast<std::uint32_t>(grid.triangles())};
  mesh->bounding_box = {{{-16.0f, 0.0f, -16.0f}}, {{16.0f, 1.5f, 16.0f}}};
  const std::uint32_t words[4] = {1, 2, 3, 4};
  mesh->buffers.positions = device.create_buffer_with_data("positions", {}, std::as_bytes(std::span(words)));
  mesh->buffers.index = device.create_buffer_with_data("indices", {}, std::as_bytes(std::span(words)));
  mesh->physics_shape = tavik_scene_runtime::testing::physics_mesh(grid);
  EXPECT_NE(mesh->physics_shape, nullptr);
  return mesh;
}

class WorldPhysicsTest : public testing::WorldGpuTest {
 protected:
  WorldPhysicsTest() {
    auto neighbours = testing::recording_neighbours(log, shared_device());
    auto owned = std::make_unique<PhysicsComposer>();
    // Taken before the move below gives the composer away; the pointer stays usable only as long
    // as its new owner keeps the composer alive.
    physics = owned.get();
    neighbours.physics_composer = std::move(owned);
    world = World::create({.device = shared_device(), .shaders = &pipelines(), .freelist_pipeline = nullptr},
                          std::move(neighbours));
    gpu.device = shared_device();
    gpu.queue = device().graphics_queue();
    gpu.shaders = &pipelines();
  }
  // Members are destroyed in reverse order of declaration, which would end gpu, time and params
  // before the world; the reset ends the world first, while they still exist.
  ~WorldPhysicsTest() override { world.reset(); }
  void run_frames(int count) {
    for (int i = 0; i < count; ++i) {
      time.update(std::nullopt);
      auto command_buffer = device().graphics_queue()->create_command_buffer();
      // The world takes the command buffer over and hands back the one to submit, so every frame
      // needs a fresh one.
      submit(world->update(std::move(command_buffer), gpu, time, params, nullptr));
    }
  }

  testing::CallLog log = std::make_shared<std::vector<std::string>>();
  PhysicsComposer* physics = nullptr;
  std::unique_ptr<World> world;
  WorldGpuContext gpu;
  tavik_global_time::GlobalTime time{std::chrono::nanoseconds(16'666'667),
                                     tavik_global_time::GlobalTimeTrackingFlags::NONE};
  WorldUpdateParams params;
};

TEST_F(WorldPhysicsTest, ACarDropsOntoStreamedGroundAndRestsOnItsWheelsAboveIt) {
  const SharedMesh mesh = world->mesh_composer().create_mesh({"ground", bowl_mesh(device())});
  // The mesh needs a frame to reach the composer before a node refers to it; the node added below
  // needs another to become a collider.
  run_frames(1);
  ASSERT_TRUE(physics->has_physics_mesh(mesh)) << "the streamed collision mesh reached the composer";
  // The ground model sits 0.5 m up; its collider follows the node.
  const NodeHandle ground = world->hierarchy().add_node({.local_transform = moved_to(0.0f, 0.5f, 0.0f), .mesh = mesh});
  run_frames(1);
  const auto bounds = physics->static_collider_bounds(ground);
  ASSERT_TRUE(bounds.has_value()) << "the world made the ground node a fixed collider";
  EXPECT_NEAR(bounds->min.x, -16.0f, 0.1f);
  EXPECT_NEAR(bounds->max.x, 16.0f, 0.1f);

  const tavik_entity::Entity car = world->components().create_entity();
  // The bowl's height at (1, -3) is 0 and its node is raised by 0.5, so the chassis origin starts
  // 1.5 m above the ground, at the same pose as the car given to the composer.
  const NodeHandle chassis = world->hierarchy().add_node({.local_transform = moved_to(1.0f, 2.0f, -3.0f)});
  std::array<NodeHandle, 4> wheels{};
  for (NodeHandle& wheel : wheels) wheel = world->hierarchy().add_node({.parent = chassis});
  WorldNeighbours& n = world->neighbours();
  ASSERT_TRUE(n.physics_composer->add_car(car, tavik_scene_runtime::testing::test_car(moved_to(1.0f, 2.0f, -3.0f)),
                                          chassis, wheels));
  // Counted in the 16.67 ms steps given to GlobalTime, 240 frames come to 4 s for the drop and the
  // settling.
  run_frames(240);

  const auto pose = physics->chassis_pose(car);
  const auto* vehicle = physics->vehicle(car);
  const auto mass = physics->chassis_mass(car);
  ASSERT_TRUE(pose && vehicle && mass);
  EXPECT_LT(glm::length(pose->linear_velocity), 0.05f) << "at rest";
  EXPECT_LT(glm::length(pose->angular_velocity), 0.05f);
  // The collider's lift plus the bowl's height under the car's final position, since it may have
  // rolled. At (1, -3) this is 0.5, so the checks below want the origin between 0.80 and 1.50.
  const float below = 0.5f + bowl_height(pose->translation.x, pose->translation.z);
  EXPECT_GT(pose->translation.y - 0.25f, below + 0.05f) << "the chassis box is clear of the ground";
  EXPECT_LT(pose->translation.y, below + 1.0f) << "and held by its suspension, not floating";
  float carried = 0.0f;
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_GT(vehicle->wheel(w).suspension_force, 0.0f) << "wheel " << w << " stands on the ground";
    carried += vehicle->wheel(w).suspension_force;
  }
  // At rest the suspension carries the car's weight, within 3 %: for 1000 kg, 9810 N give or take
  // about 294 N.
  EXPECT_NEAR(carried, *mass * 9.81f, 0.03f * *mass * 9.81f);
  // Element 13 is the y translation of a column-major 4 x 4 matrix.
  const hierarchy::Mat4 node = world->hierarchy().world_transform(chassis);
  EXPECT_NEAR(node[13], pose->translation.y, 1e-3f) << "the world's chassis node follows the body";
}

}  // namespace
}  // namespace tavik_scene_runtime::world
