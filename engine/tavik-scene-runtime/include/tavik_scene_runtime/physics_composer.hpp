#pragma once
// The world's rigid-body simulation on Bullet: entity bodies built from
// `RigidBodyComponent` and `ColliderComponent`, fixed triangle-mesh colliders
// for model nodes whose streamed mesh carries a baked physics mesh, and cars
// whose `tavik_vehicle::Vehicle` pushes a dynamic chassis box. The world steps
// it once per frame (`process_added_bodies`, `step`, `write_back_transforms`);
// `step` runs fixed 1/120 s steps from an accumulator clamped at 0.25 s.
//
// Single-threaded: everything runs on the thread that updates the world.
// Outside data (a car setup the vehicle model refuses, an entity without a
// collider) is logged and skipped, never a stop.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"
#include "tavik_vehicle/vehicle.hpp"
#include "tavik_world_api/components.hpp"

namespace tavik_scene_runtime::physics_composer {

using hierarchy::Hierarchy;
using hierarchy::Mat4;
using hierarchy::NodeHandle;
using hierarchy::SharedMesh;
using tavik_entity::Entity;
using world::PhysicsShape;

// Listed in the toggle windows and files (28a7a2a53a3e79d9, false); the composer never reads it.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPhysicsComposerToggle;

inline constexpr float kFixedStep = 1.0f / 120.0f;        // s
inline constexpr float kMaxAccumulated = 0.25f;           // s of owed simulation carried at most
inline constexpr glm::vec3 kGravity{0.0f, -9.81f, 0.0f};  // m/s², +Y up

// A node's world transform split into rotation, translation and scale. The
// scale is the lengths of the basis columns, x taking the sign of the
// determinant (NaN when the determinant is NaN).
struct NodePose {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 translation{0.0f};
  glm::vec3 scale{1.0f};
};
NodePose split_transform(const Mat4& transform);

// A primitive shape grown by the absolute node scale: boxes per axis, a ball
// by the largest axis, capsules and cylinders by y along their axis and the
// larger of x and z across it (a NaN axis ignored).
tavik_world_api::components::ColliderShape scaled_shape(const tavik_world_api::components::ColliderShape& shape,
                                                        const glm::vec3& absolute_scale);

// The car component as the vehicle model takes it, field for field.
tavik_vehicle::VehicleSetup vehicle_setup(const tavik_world_api::components::CarPhysicsComponent& car);

// A pose of a body in the world: its frame (not its centre of mass).
struct BodyPose {
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 translation{0.0f};
  glm::vec3 linear_velocity{0.0f};
  glm::vec3 angular_velocity{0.0f};
  glm::vec3 centre_of_mass{0.0f};  // world
};

// World-space bounds of a body's colliders.
struct Bounds {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
};

class PhysicsComposer final : public world::PhysicsComposer {
 public:
  PhysicsComposer();
  ~PhysicsComposer() override;
  PhysicsComposer(const PhysicsComposer&) = delete;
  PhysicsComposer& operator=(const PhysicsComposer&) = delete;

  // --- The world update's calls -------------------------------------------------
  void process_added_bodies(tavik_entity::ComponentStore& components, Hierarchy& hierarchy) override;
  // Advances by the frame's delta time.
  void step(tavik_entity::ComponentStore& components, const tavik_global_time::GlobalTime& time) override;
  // `step` with a frame time in seconds.
  void advance(tavik_entity::ComponentStore& components, float frame_seconds);
  void write_back_transforms(tavik_entity::ComponentStore& components, Hierarchy& hierarchy) override;
  // The collider template of a streamed mesh with a baked physics mesh
  // (friction 0.5, restitution 0), replacing an older one of the mesh; it
  // goes when the mesh is dropped.
  void insert_physics_mesh(const SharedMesh& mesh, PhysicsShape shape) override;
  bool has_physics_mesh(const SharedMesh& mesh) const override;
  // A fixed body at the node's world pose with the template scaled by the
  // node's signed scale; replaces the node's earlier collider. Nothing without a template.
  void add_static_collider(NodeHandle node, const SharedMesh& mesh, Hierarchy& hierarchy) override;
  // The node's collider goes at the start of the next `step`.
  void remove_static_collider(NodeHandle node) override;
  std::vector<std::uint32_t> dynamic_node_slots(const tavik_entity::ComponentStore& components) const override;

  // --- Cars (the scene system's calls) -----------------------------------------
  // Creates the chassis body and the vehicle and replaces an earlier car of
  // the entity. Wheels in the order front left, front right, rear left, rear
  // right. A setup the vehicle model refuses is logged and no car is made;
  // false then.
  bool add_car(Entity entity, const tavik_world_api::components::CarPhysicsComponent& car, NodeHandle chassis,
               const std::array<NodeHandle, 4>& wheels) override;
  // Removes the entity's car and its chassis body; nothing when it has none.
  void remove_car(Entity entity) override;

  // --- Reading the simulation --------------------------------------------------
  float accumulator() const { return accumulator_; }
  std::uint64_t fixed_steps() const { return fixed_steps_; }
  std::optional<BodyPose> body_pose(Entity entity) const;
  std::optional<Bounds> body_bounds(Entity entity) const;
  std::optional<Bounds> static_collider_bounds(NodeHandle node) const;
  std::optional<BodyPose> chassis_pose(Entity entity) const;
  const tavik_vehicle::Vehicle* vehicle(Entity entity) const;
  // The chassis mass with the fuel on board, and the fuel mass last applied (-1 before the first step).
  std::optional<float> chassis_mass(Entity entity) const;
  std::optional<float> applied_fuel_mass(Entity entity) const;
  // What a suspension ray finds: fixed and kinematic geometry only, the
  // colliders of `ignored` (a car's chassis) skipped. A miss has the distance
  // of the largest finite float and the normal (0, 1, 0).
  tavik_vehicle::WheelContact cast_wheel_ray(const glm::vec3& origin, const glm::vec3& direction, float max_distance,
                                             std::optional<Entity> ignored_car = std::nullopt) const;
  std::size_t collider_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  float accumulator_ = 0.0f;
  std::uint64_t fixed_steps_ = 0;
};

}  // namespace tavik_scene_runtime::physics_composer
