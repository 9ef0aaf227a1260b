// One fixed 1/120 s step of the world's rigid-body simulation on the render
// thread, against the floor: a bare Bullet world doing the same work.
// - PhysicsStep/composer: `PhysicsComposer::advance` by one step with a car at
//   rest on its four wheels on a terrain collision mesh the size of the
//   benchmark scene's (257 × 257 samples 4 m apart, 131,072 triangles), a few
//   balls resting on it: the vehicle model, four suspension rays, the force
//   and fuel bookkeeping and Bullet's step.
// - PhysicsStep/bare Bullet (baseline): the same terrain shape, a box of the
//   chassis's size and mass and the same balls resting on it, four closest-hit
//   rays and one `stepSimulation` per iteration.
// Read the composer's time as a ratio to the baseline's; its absolute time ×
// 2 is what a 60 Hz frame spends on physics, × 29 the worst frame (the
// accumulator's clamp).

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "tavik_scene_runtime/physics_composer.hpp"
#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_scene_runtime/testing/height_grid.hpp"
#include "tavik_scene_runtime/testing/test_car.hpp"

namespace {

namespace components = tavik_world_api::components;
namespace hierarchy = tavik_scene_runtime::hierarchy;
using tavik_scene_runtime::physics_composer::kFixedStep;
using tavik_scene_runtime::physics_composer::PhysicsComposer;
using tavik_scene_runtime::testing::moved_to;

constexpr std::uint32_t kSamples = 257;
constexpr float kSpacing = 4.0f;  // m
constexpr int kBalls = 8;
constexpr float kBallRadius = 0.3f;                          // m
constexpr float kChassisMass = 1200.0f;                      // kg, as the test car
constexpr std::array<float, 3> kChassis{0.9f, 0.25f, 2.2f};  // half extents, m
constexpr int kSettleSteps = 360;

// Rolling ground, a few metres of relief over a kilometre.
float terrain_height(float x, float z) { return 2.0f * std::sin(x * 0.01f) * std::cos(z * 0.013f); }

std::shared_ptr<const tavik_model_streamer::mesh::PhysicsTriangleMesh> terrain() {
  return tavik_scene_runtime::testing::physics_mesh(
      tavik_scene_runtime::testing::height_grid(kSamples, kSpacing, terrain_height));
}

float ball_x(int i) { return 6.0f + 1.5f * static_cast<float>(i); }

void composer_step(benchmark::State& state) {
  const auto ground = terrain();
  if (!ground) {
    state.SkipWithError("the terrain collision mesh did not decode");
    return;
  }
  tavik_entity::ComponentStore store;
  hierarchy::Hierarchy nodes;
  PhysicsComposer physics;
  tavik_collections::TrackingSlotMap<int> meshes;
  const hierarchy::SharedMesh mesh = meshes.insert(0);
  physics.insert_physics_mesh(mesh, ground);
  physics.add_static_collider(nodes.add_node({hierarchy::kIdentity}), mesh, nodes);
  for (int i = 0; i < kBalls; ++i) {
    const tavik_entity::Entity ball = store.create_entity();
    const float x = ball_x(i);
    store.add_component(ball, tavik_scene_runtime::scene_system::NodeComponent{
                                  nodes.add_node({moved_to(x, terrain_height(x, 0.0f) + 1.0f, 0.0f)})});
    store.add_component(ball, components::RigidBodyComponent{components::RigidBodyKind::Dynamic, {}, {}, false});
    store.add_component(
        ball, components::ColliderComponent{components::collider_shape::Ball{kBallRadius}, 1000.0f, 0.8f, 0.0f});
  }
  const tavik_entity::Entity car = store.create_entity();
  const hierarchy::NodeHandle chassis = nodes.add_node({moved_to(0.0f, terrain_height(0, 0) + 0.9f, 0.0f)});
  std::array<hierarchy::NodeHandle, 4> wheels{};
  for (auto& wheel : wheels) wheel = nodes.add_node({hierarchy::kIdentity, {}, chassis});
  if (!physics.add_car(car, tavik_scene_runtime::testing::test_car(moved_to(0.0f, terrain_height(0, 0) + 0.9f, 0.0f)),
                       chassis, wheels)) {
    state.SkipWithError("the vehicle model refused the test car");
    return;
  }
  physics.process_added_bodies(store, nodes);
  for (int i = 0; i < kSettleSteps; ++i) physics.advance(store, kFixedStep);
  const std::uint64_t before = physics.fixed_steps();
  for (auto _ : state) physics.advance(store, kFixedStep);
  state.counters["steps per iteration"] =
      static_cast<double>(physics.fixed_steps() - before) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["chassis speed m/s"] = glm::length(physics.chassis_pose(car)->linear_velocity);
}
BENCHMARK(composer_step)->Name("PhysicsStep/composer")->Unit(benchmark::kMicrosecond);

// The bare Bullet world: what any rigid-body step with this content costs.
void bare_bullet_step(benchmark::State& state) {
  const auto ground = terrain();
  if (!ground) {
    state.SkipWithError("the terrain collision mesh did not decode");
    return;
  }
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
  world.setGravity(btVector3(0.0f, -9.81f, 0.0f));

  btScaledBvhTriangleMeshShape ground_shape(&ground->shape(), btVector3(1, 1, 1));
  btRigidBody ground_body(0.0f, nullptr, &ground_shape);
  world.addRigidBody(&ground_body);

  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  const auto add = [&](std::unique_ptr<btCollisionShape> shape, float mass, const btVector3& at) {
    btVector3 inertia;
    shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape.get(), inertia);
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), at);
    info.m_friction = 0.8f;
    bodies.push_back(std::make_unique<btRigidBody>(info));
    world.addRigidBody(bodies.back().get());
    shapes.push_back(std::move(shape));
    return bodies.back().get();
  };
  const float volume = 4.0f / 3.0f * 3.14159265f * kBallRadius * kBallRadius * kBallRadius;
  for (int i = 0; i < kBalls; ++i) {
    const float x = ball_x(i);
    add(std::make_unique<btSphereShape>(kBallRadius), 1000.0f * volume,
        btVector3(x, terrain_height(x, 0.0f) + 1.0f, 0.0f));
  }
  btRigidBody* box = add(std::make_unique<btBoxShape>(btVector3(kChassis[0], kChassis[1], kChassis[2])), kChassisMass,
                         btVector3(0.0f, terrain_height(0, 0) + 0.5f, 0.0f));
  box->setActivationState(DISABLE_DEACTIVATION);  // the car's forces keep its chassis awake too
  const std::array<btVector3, 4> mounts{btVector3(0.8f, 0, 1.3f), btVector3(-0.8f, 0, 1.3f), btVector3(0.8f, 0, -1.3f),
                                        btVector3(-0.8f, 0, -1.3f)};
  const auto step = [&] {
    const btTransform& frame = box->getWorldTransform();
    const btVector3 down = frame.getBasis() * btVector3(0, -1, 0);
    for (const btVector3& mount : mounts) {
      const btVector3 from = frame * mount, to = from + down * 0.74f;
      btCollisionWorld::ClosestRayResultCallback hit(from, to);
      world.rayTest(from, to, hit);
      benchmark::DoNotOptimize(hit.m_closestHitFraction);
    }
    world.stepSimulation(kFixedStep, 0, kFixedStep);
  };
  for (int i = 0; i < kSettleSteps; ++i) step();
  for (auto _ : state) step();
  for (auto& body : bodies) world.removeRigidBody(body.get());
  world.removeRigidBody(&ground_body);
}
BENCHMARK(bare_bullet_step)->Name("PhysicsStep/bare Bullet (baseline)")->Unit(benchmark::kMicrosecond);

}  // namespace
