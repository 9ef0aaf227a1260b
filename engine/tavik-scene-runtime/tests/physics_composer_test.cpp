// The world's rigid-body simulation on a CPU-only hierarchy and store: fixed
// steps from the accumulator, colliders grown by their node's scale, bodies
// that come to rest, and cars whose suspension carries their weight and whose
// wheels feel only fixed and kinematic ground. Outcomes are checked for
// plausibility (rest, contact, balance of forces), never as trajectories.
#include "tavik_scene_runtime/physics_composer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_scene_runtime/testing/test_car.hpp"

namespace tavik_scene_runtime::physics_composer {
namespace {

namespace components = tavik_world_api::components;
namespace shapes = components::collider_shape;
using hierarchy::Mat4;

// Column-major: scale on the diagonal, translation in elements 12 to 14, no rotation. A negative
// scale component gives a mirrored node.
Mat4 placed(glm::vec3 at, glm::vec3 scale = glm::vec3(1.0f)) {
  Mat4 m = hierarchy::kIdentity;
  m[0] = scale.x;
  m[5] = scale.y;
  m[10] = scale.z;
  m[12] = at.x;
  m[13] = at.y;
  m[14] = at.z;
  return m;
}

// A CPU world: a store, a hierarchy and the composer.
struct Scene {
  tavik_entity::ComponentStore store;
  Hierarchy hierarchy;
  PhysicsComposer physics;

  // Only attaches the components. The simulated body doesn't exist until process_added_bodies has
  // run, so a test that asks for bounds or poses must run that, or a frame, first.
  Entity body(components::RigidBodyKind kind, components::ColliderShape shape, const Mat4& at) {
    const Entity entity = store.create_entity();
    store.add_component(entity, scene_system::NodeComponent{hierarchy.add_node({at})});
    store.add_component(entity, components::RigidBodyComponent{kind, {0, 0, 0}, {0, 0, 0}, false});
    store.add_component(entity, components::ColliderComponent{std::move(shape), 1000.0f, 0.8f, 0.0f});
    return entity;
  }
  // The order matters: new bodies are built first so that they take part in this frame's steps,
  // and transforms are written back last so that nodes show the state after stepping. With zero
  // seconds, bodies are still built but no time passes.
  void frames(float seconds, int count) {
    for (int i = 0; i < count; ++i) {
      physics.process_added_bodies(store, hierarchy);
      physics.advance(store, seconds);
      physics.write_back_transforms(store, hierarchy);
    }
  }
};

using testing::test_car;

// Reports each mesh as loaded, so the hierarchy gives nodes their meshes without a real mesh
// streamer.
struct AllMeshesStreamed final : hierarchy::MeshDataSource {
  bool has_mesh_data(hierarchy::MeshKey) const override { return true; }
};

struct Car {
  Entity entity;
  NodeHandle chassis;
  std::array<NodeHandle, 4> wheels;
};

// Sets up the nodes a car needs: the chassis at the car's own transform and four wheels as its
// children, whose identity transforms are placeholders until the first write-back. The handles are
// returned so tests can compare nodes with the simulation.
Car add_car(Scene& scene, const components::CarPhysicsComponent& car) {
  Car out{scene.store.create_entity(), scene.hierarchy.add_node({car.transform}), {}};
  for (NodeHandle& wheel : out.wheels) wheel = scene.hierarchy.add_node({hierarchy::kIdentity, {}, out.chassis});
  EXPECT_TRUE(scene.physics.add_car(out.entity, car, out.chassis, out.wheels));
  return out;
}

// A 40 m × 40 m floor whose top is at y = 0.
Entity floor(Scene& scene, components::RigidBodyKind kind = components::RigidBodyKind::Fixed) {
  // Cuboids take half extents, so a centre at -0.5 with a half height of 0.5 puts the top at 0.
  return scene.body(kind, shapes::Cuboid{{20.0f, 0.5f, 20.0f}}, placed({0.0f, -0.5f, 0.0f}));
}

// For a car at rest on level ground the four suspension forces together must equal its weight, so
// tests compare this sum with mass times 9.81.
float suspension_sum(const tavik_vehicle::Vehicle& vehicle) {
  float sum = 0.0f;
  for (std::size_t w = 0; w < 4; ++w) sum += vehicle.wheel(w).suspension_force;
  return sum;
}

// A step lasts 1/120 s, and what doesn't fill a whole step is carried to the next frame. As a
// float, 1/120 is rounded slightly up, so thirty steps come to a little more than 0.25 s and only
// 29 fit. The float 1/60 is exactly twice that step, so three such frames give six steps with
// nothing left over. Two frames of 0.005 s make 0.01 s, which is one step and about 0.0017 s
// carried.
TEST(PhysicsComposer, RunsFixedStepsFromAnAccumulatorClampedAtAQuarterSecond) {
  struct Case {
    std::vector<float> frames;
    std::uint64_t steps;
    float left;
  };
  const Case cases[] = {
      {{0.3f}, 29, 0.25f - 29.0f / 120.0f},  // clamped: at most 29 steps, ≈0.0083 s carried
      {{0.005f}, 0, 0.005f},
      {{0.005f, 0.005f}, 1, 0.01f - 1.0f / 120.0f},
      {{1.0f / 60.0f, 1.0f / 60.0f, 1.0f / 60.0f}, 6, 0.0f},
  };
  for (const Case& c : cases) {
    Scene scene;
    // The scene is empty: steps are counted whether or not there are bodies to move.
    for (const float frame : c.frames) scene.physics.advance(scene.store, frame);
    EXPECT_EQ(scene.physics.fixed_steps(), c.steps) << c.frames.size() << " frames from " << c.frames[0];
    EXPECT_NEAR(scene.physics.accumulator(), c.left, 1e-5f) << c.frames.size() << " frames from " << c.frames[0];
  }
}

TEST(PhysicsComposer, GrowsPrimitiveCollidersByTheAbsoluteNodeScale) {
  struct Case {
    const char* what;
    components::ColliderShape shape;
    glm::vec3 scale;
    glm::vec3 half_extent;  // of the body's bounds
  };
  // A ball takes the largest scale: 0.5 * 3 = 1.5. The box takes each axis by its absolute value:
  // 0.5 * 2 = 1. Capsule and cylinder scale their half height by y and their radius by the larger
  // of x and z. The capsule has a radius of 0.25 * 4 = 1 and a half height of 1 * 2 = 2, and its
  // caps bring y to 3. The cylinder has no caps: 1 * 0.5 = 0.5 in y and 0.25 * 3 = 0.75 across.
  const Case cases[] = {
      {"ball", shapes::Ball{0.5f}, {1, 3, 2}, {1.5f, 1.5f, 1.5f}},
      {"mirrored box", shapes::Cuboid{{0.5f, 1.0f, 2.0f}}, {-2, 1, 1}, {1.0f, 1.0f, 2.0f}},
      {"capsule", shapes::Capsule{1.0f, 0.25f}, {1, 2, 4}, {1.0f, 3.0f, 1.0f}},
      {"cylinder", shapes::Cylinder{1.0f, 0.25f}, {3, 0.5f, 1}, {0.75f, 0.5f, 0.75f}},
  };
  for (const Case& c : cases) {
    Scene scene;
    const glm::vec3 at{4.0f, 5.0f, 6.0f};
    const Entity entity = scene.body(components::RigidBodyKind::Fixed, c.shape, placed(at, c.scale));
    scene.physics.process_added_bodies(scene.store, scene.hierarchy);
    const auto bounds = scene.physics.body_bounds(entity);
    ASSERT_TRUE(bounds.has_value()) << c.what;
    const glm::vec3 half = (bounds->max - bounds->min) * 0.5f;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(half[a], c.half_extent[a], 0.02f) << c.what << " axis " << a;
    // Scaling must not move the body: its bounds stay centred on the node.
    EXPECT_NEAR(glm::length((bounds->max + bounds->min) * 0.5f - at), 0.0f, 1e-3f) << c.what;
  }
  // The split keeps the mirroring as a negative x scale. Primitives drop the sign, but triangle
  // meshes need it, as the next test shows.
  const NodePose mirrored = split_transform(placed({0, 0, 0}, {-2, 1, 3}));
  EXPECT_FLOAT_EQ(mirrored.scale.x, -2.0f);
  EXPECT_FLOAT_EQ(mirrored.scale.z, 3.0f);
}

// A triangle over x in [1, 2] on a node mirrored in x lies over x in [-2, -1]:
// the template is scaled with the node's signed x scale.
TEST(PhysicsComposer, MirrorsTrianglemeshCollidersOnNodesWithANegativeDeterminant) {
  Scene scene;
  const std::vector<tavik_model_streamer::Vec3> corners{{1, 0, -1}, {2, 0, -1}, {1.5f, 0, 1}};
  // Encodes and decodes the triangle, so the template comes in through the same format as stored
  // physics meshes.
  auto shape = tavik_model_streamer::mesh::PhysicsTriangleMesh::decode(
      tavik_model_streamer::mesh::encode_physics_mesh(corners, std::vector<std::uint32_t>{0, 1, 2}));
  ASSERT_TRUE(shape.has_value()) << shape.error();
  // Serves only to hand out a valid mesh key; the stored int has no meaning.
  tavik_collections::TrackingSlotMap<int> meshes;
  const SharedMesh mesh = meshes.insert(0);
  // The template is registered before a collider refers to it by the same key.
  scene.physics.insert_physics_mesh(mesh, *shape);
  ASSERT_TRUE(scene.physics.has_physics_mesh(mesh));
  const NodeHandle node = scene.hierarchy.add_node({placed({0, 0, 0}, {-1, 1, 1})});
  scene.physics.add_static_collider(node, mesh, scene.hierarchy);
  const auto bounds = scene.physics.static_collider_bounds(node);
  ASSERT_TRUE(bounds.has_value());
  EXPECT_NEAR(bounds->min.x, -2.0f, 0.05f);
  EXPECT_NEAR(bounds->max.x, -1.0f, 0.05f);

  const glm::vec3 down{0.0f, -1.0f, 0.0f};
  // The ray starts 1 above the triangle's plane at y = 0 and may go 2 down, so it hits at distance
  // 1. The normal must point up, against the ray, although the node is mirrored.
  const auto hit = scene.physics.cast_wheel_ray({-1.5f, 1.0f, 0.0f}, down, 2.0f);
  EXPECT_TRUE(hit.hit);
  EXPECT_NEAR(hit.distance, 1.0f, 1e-4f);
  EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
  EXPECT_NEAR(hit.point.y, 0.0f, 1e-4f);
  // Here the triangle would lie if the mirroring were lost. A miss still fills in the contact: the
  // largest float as distance and a normal pointing up, so callers must look at the hit flag
  // first.
  const auto miss = scene.physics.cast_wheel_ray({1.5f, 1.0f, 0.0f}, down, 2.0f);
  EXPECT_FALSE(miss.hit);
  EXPECT_EQ(miss.distance, std::numeric_limits<float>::max());
  EXPECT_EQ(miss.normal, glm::vec3(0.0f, 1.0f, 0.0f));

  // Removed at the next step, not at once.
  scene.physics.remove_static_collider(node);
  // Taken after the removal call, and the collider is still counted, because removal is only
  // queued.
  const std::size_t before = scene.physics.collider_count();
  // No time passes and no fixed step is due, yet the queued removal must be carried out.
  scene.physics.advance(scene.store, 0.0f);
  EXPECT_EQ(scene.physics.collider_count(), before - 1);
  EXPECT_FALSE(scene.physics.cast_wheel_ray({-1.5f, 1.0f, 0.0f}, down, 2.0f).hit);
}

TEST(PhysicsComposer, ADroppedBallComesToRestOnAFixedBoxAndItsNodeFollows) {
  Scene scene;
  floor(scene);
  const Entity ball = scene.body(components::RigidBodyKind::Dynamic, shapes::Ball{0.25f}, placed({0.0f, 2.0f, 0.0f}));
  // Three seconds. The ball's underside falls 1.75 m, which takes about 0.6 s, so most of the time
  // is left for settling.
  scene.frames(1.0f / 60.0f, 180);
  const auto pose = scene.physics.body_pose(ball);
  ASSERT_TRUE(pose.has_value());
  // The pose is the ball's centre, so at rest it is one radius above the floor's top at 0.
  EXPECT_NEAR(pose->translation.y - 0.25f, 0.0f, 0.005f);
  EXPECT_LT(glm::length(pose->linear_velocity), 0.05f);
  const Mat4 node = scene.hierarchy.world_transform(scene.store.get<scene_system::NodeComponent>(ball).node);
  EXPECT_NEAR(node[13], pose->translation.y, 1e-5f);
}

// Entity indices are reused after a despawn: a body built for the new holder
// of an index takes the place of the despawned entity's body in the world,
// never beside it (the replaced body would stay in the world after it was freed).
TEST(PhysicsComposer, ABodyForAReusedEntityIndexReplacesTheDespawnedEntitysBody) {
  struct Case {
    const char* what;
    bool step_between;  // a frame runs between the despawn and the new body
  };
  const Case cases[] = {{"same frame", false}, {"a frame later", true}};
  for (const Case& c : cases) {
    Scene scene;
    floor(scene);
    const Entity first =
        scene.body(components::RigidBodyKind::Dynamic, shapes::Ball{0.25f}, placed({0.0f, 2.0f, 0.0f}));
    scene.frames(1.0f / 60.0f, 1);
    // Counts the floor and the ball. The box must later take the ball's place, so the number has
    // to come out the same.
    const std::size_t colliders = scene.physics.collider_count();
    scene.store.despawn(first);
    if (c.step_between) scene.frames(1.0f / 60.0f, 1);
    // A different shape at a different x, so that bounds and node position tell the new body from
    // the old one.
    const Entity second =
        scene.body(components::RigidBodyKind::Dynamic, shapes::Cuboid{{0.5f, 0.5f, 0.5f}}, placed({5.0f, 2.0f, 0.0f}));
    // The whole test depends on this: without a reused index there would be nothing to replace.
    ASSERT_EQ(second.index, first.index) << c.what << ": the store reuses the index";
    scene.frames(1.0f / 60.0f, 120);
    // A higher count would mean that the despawned entity's collider is still in the world.
    EXPECT_EQ(scene.physics.collider_count(), colliders) << c.what;
    const auto bounds = scene.physics.body_bounds(second);
    ASSERT_TRUE(bounds.has_value()) << c.what;
    EXPECT_NEAR(bounds->max.x - bounds->min.x, 1.0f, 0.05f) << c.what << ": the box, not the ball";
    EXPECT_NEAR(bounds->min.y, 0.0f, 0.01f) << c.what << ": resting on the floor";
    const Mat4 node = scene.hierarchy.world_transform(scene.store.get<scene_system::NodeComponent>(second).node);
    EXPECT_NEAR(node[12], 5.0f, 0.05f) << c.what << ": the new entity's node follows its own body";
  }
}

TEST(PhysicsComposer, EntitiesWithoutAColliderAreDroppedAndTrimeshBodiesWaitForTheirTemplates) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  Scene scene;
  const Entity lone = scene.store.create_entity();
  scene.store.add_component(lone, scene_system::NodeComponent{scene.hierarchy.add_node({})});
  scene.store.add_component(lone, components::RigidBodyComponent{components::RigidBodyKind::Dynamic, {}, {}, false});
  tavik_collections::TrackingSlotMap<int> meshes;
  const SharedMesh mesh = meshes.insert(0);
  // The shape comes from meshes found below the entity's node, and the body is deliberately not
  // Fixed, to trigger the second log message.
  const Entity model = scene.body(components::RigidBodyKind::Dynamic, shapes::TrimeshFromModel{}, placed({}));
  const NodeHandle root = scene.store.get<scene_system::NodeComponent>(model).node;
  // The mesh sits on a mirrored child, not on the body's own node, so the collider has to be
  // gathered from the subtree together with the child's transform.
  const NodeHandle part = scene.hierarchy.add_node({placed({0.0f, 0.0f, 0.0f}, {-1, 1, 1}), mesh, root});
  scene.hierarchy.mesh_update(AllMeshesStreamed{});
  // Makes sure the node really has its mesh, so the missing body below can be put down to the
  // missing template alone.
  ASSERT_TRUE(scene.hierarchy.node(part.index).mesh.has_value());
  (void)scene.hierarchy.update();
  // Two frames without a template: the entity has to be kept waiting, not dropped like the one
  // without a collider.
  scene.frames(0.0f, 2);
  EXPECT_FALSE(scene.physics.body_pose(lone).has_value());
  EXPECT_FALSE(scene.physics.body_pose(model).has_value());  // no template yet

  const std::vector<tavik_model_streamer::Vec3> corners{{1, 0, -1}, {2, 0, -1}, {1.5f, 0, 1}};
  auto shape = tavik_model_streamer::mesh::PhysicsTriangleMesh::decode(
      tavik_model_streamer::mesh::encode_physics_mesh(corners, std::vector<std::uint32_t>{0, 1, 2}));
  ASSERT_TRUE(shape.has_value());
  scene.physics.insert_physics_mesh(mesh, *shape);
  // One frame after the template arrives is enough to build the body.
  scene.frames(0.0f, 1);
  const auto bounds = scene.physics.body_bounds(model);
  ASSERT_TRUE(bounds.has_value());
  // The triangle covers x from 1 to 2, and the child's x scale of -1 turns that into -2 to -1.
  EXPECT_NEAR(bounds->min.x, -2.0f, 0.05f);
  const auto records = logs.records();
  const auto logged = [&](const std::string& text) {
    return std::ranges::any_of(records, [&](const auto& r) { return r.message == text; });
  };
  EXPECT_TRUE(
      logged(fmt::format("Entity {{ index: {} }} has a RigidBodyComponent but no ColliderComponent; "
                         "ignoring it.",
                         lone.index)));
  // The message gives the kind that was asked for, Dynamic, so the override can be traced to its
  // entity.
  EXPECT_TRUE(
      logged(fmt::format("Entity {{ index: {} }} uses ColliderShape::TrimeshFromModel with a non-Fixed body "
                         "(Dynamic); a trimesh has no volume, forcing Fixed.",
                         model.index)));
}

TEST(PhysicsComposer, ACarSettlesWithItsSuspensionCarryingItsWeight) {
  Scene scene;
  floor(scene);
  const Car car = add_car(scene, test_car(placed({0.0f, 0.9f, 0.0f})));
  // Four seconds, for the suspension to stop swinging after the drop.
  scene.frames(1.0f / 60.0f, 240);
  const auto pose = scene.physics.chassis_pose(car.entity);
  const auto* vehicle = scene.physics.vehicle(car.entity);
  const auto mass = scene.physics.chassis_mass(car.entity);
  ASSERT_TRUE(pose && vehicle && mass);
  // The chassis mass includes the fuel: 40 litres at 0.74 kg each make 29.6 kg, so 1229.6 kg in
  // all.
  EXPECT_NEAR(*mass, 1200.0f + 40.0f * 0.74f, 0.5f);
  // That weight is about 12,060 N, and the tolerance of 3 percent allows about 360 N.
  EXPECT_NEAR(suspension_sum(*vehicle), *mass * 9.81f, 0.03f * *mass * 9.81f);
  EXPECT_LT(glm::length(pose->linear_velocity), 0.05f);
  // Upright, the box clear of the floor, every wheel on it.
  EXPECT_GT((pose->rotation * glm::vec3(0, 1, 0)).y, 0.999f);
  // The box has a half height of 0.25, so its underside must be more than 0.1 m above the floor. A
  // chassis lying on the ground would take load off the wheels.
  EXPECT_GT(pose->translation.y - 0.25f, 0.1f);
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_GT(vehicle->wheel(w).suspension_force, 0.0f) << w;
    const Mat4 wheel = scene.hierarchy.world_transform(car.wheels[w]);
    // With a wheel radius of 0.32, a wheel that touches the floor has its centre at that height.
    // This also shows that the wheel nodes are moved along with the suspension.
    EXPECT_NEAR(wheel[13] - 0.32f, 0.0f, 0.02f) << "wheel " << w << " touches the floor";
  }
  const Mat4 chassis = scene.hierarchy.world_transform(car.chassis);
  EXPECT_NEAR(chassis[13], pose->translation.y, 1e-4f);
}

// The suspension rays pass through dynamic bodies and the car's own box;
// fixed and kinematic geometry stops them.
TEST(PhysicsComposer, WheelRaysFeelOnlyFixedAndKinematicGround) {
  struct Case {
    components::RigidBodyKind kind;
    float distance;  // from a mount 1 m above the floor
  };
  // The small box reaches up to 0.1 + 0.1 = 0.2, so a ray from a height of 1 stops at 0.8 if it
  // feels the box and goes on to the floor at 1.0 if not.
  const Case cases[] = {
      {components::RigidBodyKind::Dynamic, 1.0f},
      {components::RigidBodyKind::Fixed, 0.8f},
      {components::RigidBodyKind::KinematicPositionBased, 0.8f},
  };
  for (const Case& c : cases) {
    Scene scene;
    floor(scene);
    const Car car = add_car(scene, test_car(placed({0.0f, 1.0f, 0.0f})));
    scene.body(c.kind, shapes::Cuboid{{0.2f, 0.1f, 0.2f}}, placed({0.8f, 0.1f, 1.3f}));
    scene.physics.process_added_bodies(scene.store, scene.hierarchy);
    // Starts right above the small box. The last argument names the car the ray belongs to, so
    // that its own chassis is left out.
    const auto contact = scene.physics.cast_wheel_ray({0.8f, 1.0f, 1.3f}, {0, -1, 0}, 1.5f, car.entity);
    EXPECT_TRUE(contact.hit) << static_cast<int>(c.kind);
    EXPECT_NEAR(contact.distance, c.distance, 1e-3f) << static_cast<int>(c.kind);
  }
}

TEST(PhysicsComposer, ACarIgnoresADynamicBoxUnderAWheel) {
  Scene scene;
  floor(scene);
  const Car car = add_car(scene, test_car(placed({0.0f, 0.9f, 0.0f})));
  // The top of this box is at 0.16 m, where the front left wheel would be clearly lifted if its
  // ray felt it.
  const Entity box =
      scene.body(components::RigidBodyKind::Dynamic, shapes::Cuboid{{0.2f, 0.08f, 0.2f}}, placed({0.8f, 0.08f, 1.3f}));
  scene.frames(1.0f / 60.0f, 240);
  const auto* vehicle = scene.physics.vehicle(car.entity);
  const auto mass = scene.physics.chassis_mass(car.entity);
  const auto pose = scene.physics.chassis_pose(car.entity);
  ASSERT_TRUE(vehicle && mass && pose);
  // Level and balanced left to right: the box under the front left wheel lifts nothing.
  EXPECT_GT((pose->rotation * glm::vec3(0, 1, 0)).y, 0.999f);
  // Wheels 0 and 1 must carry the same load within 2 percent. A raised wheel would press harder
  // than its neighbour.
  EXPECT_NEAR(vehicle->wheel(0).suspension_force, vehicle->wheel(1).suspension_force,
              0.02f * vehicle->wheel(1).suspension_force);
  // The floor still carries the full weight through the wheels, so none of it rests on the box.
  EXPECT_NEAR(suspension_sum(*vehicle), *mass * 9.81f, 0.03f * *mass * 9.81f);
  const auto box_pose = scene.physics.body_pose(box);
  ASSERT_TRUE(box_pose.has_value());
  // Its centre is still one half height above the floor, so the box was neither pressed down nor
  // thrown aside by the wheel.
  EXPECT_NEAR(box_pose->translation.y, 0.08f, 0.01f);
}

// Fuel weighs on the chassis from the first step, then again only once it
// differs from the applied mass by more than 0.05 kg.
TEST(PhysicsComposer, AppliesTheFuelMassOnTheFirstStepAndThenOnChangesAboveAThreshold) {
  Scene scene;
  floor(scene);
  components::CarPhysicsComponent setup = test_car(placed({0.0f, 0.9f, 0.0f}));
  // At 0.74 kg per litre, a step of 1/120 s burns about 0.006 kg, so the threshold of 0.05 kg is
  // passed after roughly nine steps.
  setup.fuel.idle_draw = 3600.0f;  // a litre a second, so the level moves within a test
  const Car car = add_car(scene, setup);
  // Marks that no fuel has been applied yet. A real mass can't be negative, so the first step
  // always finds a difference above the threshold.
  EXPECT_EQ(scene.physics.applied_fuel_mass(car.entity), -1.0f);
  scene.physics.advance(scene.store, 1.0f / 120.0f);
  const float first = *scene.physics.applied_fuel_mass(car.entity);
  EXPECT_NEAR(first, 40.0f * 0.74f, 0.01f);
  EXPECT_NEAR(*scene.physics.chassis_mass(car.entity), 1200.0f + first, 0.1f);
  int changes = 0;
  float applied = first;
  for (int step = 0; step < 60; ++step) {
    scene.physics.advance(scene.store, 1.0f / 120.0f);
    const float now = *scene.physics.applied_fuel_mass(car.entity);
    const float fuel = scene.physics.vehicle(car.entity)->drivetrain().fuel_level() * 0.74f;
    // An exact comparison is right here, because the applied mass keeps its value until it is set
    // anew.
    if (now != applied) {
      ++changes;
      EXPECT_GT(std::abs(now - applied), 0.05f) << step;
      applied = now;
    }
    // The extra 0.01 covers the fuel burnt within a single step, by which the difference can
    // overshoot the threshold.
    EXPECT_LE(std::abs(fuel - applied), 0.05f + 0.01f) << step;
    // The chassis carries the applied fuel mass, not the exact current one, so the two must change
    // together.
    EXPECT_NEAR(*scene.physics.chassis_mass(car.entity), 1200.0f + applied, 0.1f) << step;
  }
  // Sixty steps burn about 0.37 kg, enough for several changes. The lower bounds leave room for
  // when exactly each one falls.
  EXPECT_GT(changes, 2);
  EXPECT_LT(applied, first - 0.2f);
}

TEST(PhysicsComposer, ACarTheVehicleModelRefusesIsLoggedAndNotSimulated) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  Scene scene;
  components::CarPhysicsComponent setup = test_car(placed({0.0f, 1.0f, 0.0f}));
  // A value the vehicle model refuses, while the rest of the car is valid.
  setup.substeps = 1000;
  const Entity entity = scene.store.create_entity();
  const NodeHandle chassis = scene.hierarchy.add_node({});
  std::array<NodeHandle, 4> wheels{};
  for (NodeHandle& wheel : wheels) wheel = scene.hierarchy.add_node({});
  // Taken before the attempt, to show that a refused car leaves no chassis collider in the world.
  const std::size_t colliders = scene.physics.collider_count();
  EXPECT_FALSE(scene.physics.add_car(entity, setup, chassis, wheels));
  EXPECT_EQ(scene.physics.vehicle(entity), nullptr);
  EXPECT_EQ(scene.physics.collider_count(), colliders);
  // Frames must still run after the refusal, although the entity and its nodes exist.
  scene.frames(1.0f / 60.0f, 2);
  const auto records = logs.records();
  // Looks for the field's name at error level and not the full text, so the wording may change as
  // long as the message names the cause.
  EXPECT_TRUE(std::ranges::any_of(records, [](const auto& r) {
    return r.level == tavik_foundation::log::Level::Error && r.message.find("substeps") != std::string::npos;
  }));
}

}  // namespace
}  // namespace tavik_scene_runtime::physics_composer
