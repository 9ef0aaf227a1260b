/*
 * Runs a Bullet world beside the scene: components, mesh templates and cars become rigid bodies,
 * the world advances in fixed steps, and poses go back to hierarchy nodes. process_added_bodies
 * builds entity bodies and holds back those whose node or templates are not ready. advance feeds
 * wheel rays and controls to the vehicle models, applies their forces and steps Bullet;
 * write_back_transforms then places the nodes. Impl holds the shared state: the world keeps raw
 * pointers to bodies that the maps own, so a body must leave the world before its owner is erased.
 * Trimesh bodies and static colliders need a template from insert_physics_mesh first.
 */
#include "tavik_scene_runtime/physics_composer.hpp"

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <LinearMath/btTransformUtil.h>
#include <btBulletDynamicsCommon.h>
#include <fmt/format.h>
#include <tavik_foundation/log.hpp>
#include <tavik_profiler/scope.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_scene_runtime/scene_components.hpp"

namespace tavik_scene_runtime::physics_composer {

namespace components = tavik_world_api::components;
namespace shapes = tavik_world_api::components::collider_shape;

TAVIK_FEATURE_TOGGLE(kPhysicsComposerToggle, "28a7a2a53a3e79d9", false);

namespace {

constexpr const char* kLogTarget = "tavik_scene_runtime::physics_composer";
// Surface values for static colliders, which are built from a mesh template and have no
// ColliderComponent to supply their own.
constexpr float kTemplateFriction = 0.5f;
constexpr float kTemplateRestitution = 0.0f;

btVector3 bt(const glm::vec3& v) { return {v.x, v.y, v.z}; }
btVector3 bt(const components::Vec3& v) { return {v[0], v[1], v[2]}; }
glm::vec3 to_glm(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
btQuaternion bt(const glm::quat& q) { return {q.x, q.y, q.z, q.w}; }
// glm's quaternion constructor takes w first while Bullet's takes it last, so the argument order
// differs between the two directions.
glm::quat to_glm(const btQuaternion& q) { return {q.w(), q.x(), q.y(), q.z()}; }
btTransform bt_transform(const glm::quat& rotation, const glm::vec3& translation) {
  return btTransform(bt(rotation), bt(translation));
}

// The larger of two, ignoring a NaN operand.
float max_ignoring_nan(float a, float b) {
  // std::max alone would return a NaN held in the first operand, since every comparison with NaN
  // is false. The result is NaN only when both operands are.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

const char* kind_name(components::RigidBodyKind kind) {
  switch (kind) {
    case components::RigidBodyKind::Fixed: return "Fixed";
    case components::RigidBodyKind::Dynamic: return "Dynamic";
    case components::RigidBodyKind::KinematicPositionBased: return "KinematicPositionBased";
    case components::RigidBodyKind::KinematicVelocityBased: return "KinematicVelocityBased";
  }
  // Reached only by a value outside the listed enumerators.
  return "Unknown";
}

// Bullet shape and volume (m³) of a primitive; capsules and cylinders stand along y.
std::pair<std::unique_ptr<btCollisionShape>, float> primitive_shape(const components::ColliderShape& shape) {
  // The shape must hold one of the four primitives: the final std::get throws on any other
  // alternative, so process_added_bodies branches off trimeshes before it calls this.
  constexpr float kPi = std::numbers::pi_v<float>;
  if (const auto* box = std::get_if<shapes::Cuboid>(&shape)) {
    const auto& h = box->half_extents;
    return {std::make_unique<btBoxShape>(bt(h)), 8.0f * h[0] * h[1] * h[2]};
  }
  if (const auto* ball = std::get_if<shapes::Ball>(&shape)) {
    const float r = ball->radius;
    return {std::make_unique<btSphereShape>(r), 4.0f / 3.0f * kPi * r * r * r};
  }
  if (const auto* capsule = std::get_if<shapes::Capsule>(&shape)) {
    const float r = capsule->radius, h = capsule->half_height;
    // Bullet's capsule height is the distance between the cap centres, without the caps, hence 2h.
    // Volume is the cylinder plus one full sphere: r = 0.5 and h = 1 give 1.571 + 0.524 = 2.094
    // m³.
    return {std::make_unique<btCapsuleShape>(r, 2.0f * h), kPi * r * r * 2.0f * h + 4.0f / 3.0f * kPi * r * r * r};
  }
  const auto& cylinder = std::get<shapes::Cylinder>(shape);
  const float r = cylinder.radius, h = cylinder.half_height;
  return {std::make_unique<btCylinderShape>(btVector3(r, h, r)), kPi * r * r * 2.0f * h};
}

// Bullet takes the inertia in the body's principal frame: the symmetric
// tensor is diagonalised and the rotation to its axes handed back.
std::pair<btVector3, btMatrix3x3> principal_axes(const btMatrix3x3& tensor) {
  // diagonalize overwrites the matrix it is called on, so it works on a copy and the caller's
  // tensor stays intact.
  btMatrix3x3 diagonal = tensor;
  btMatrix3x3 axes;
  axes.setIdentity();
  // Stops once the off-diagonal terms are small relative to the diagonal, or after 32 rotations at
  // the latest.
  diagonal.diagonalize(axes, btScalar(1e-5), 32);
  return {btVector3(diagonal[0][0], diagonal[1][1], diagonal[2][2]), axes.transpose()};
}

// Inertia of a point mass about an origin at `offset` from it.
btMatrix3x3 point_inertia(float mass, const btVector3& offset) {
  const float d2 = offset.length2();
  btMatrix3x3 m;
  for (int r = 0; r < 3; ++r) {
    // Each element is m(d² on the diagonal - offset[r] * offset[c]). A mass of 2 at offset (0, 3,
    // 0) has d² = 9 and gives 18 about x and z but 0 about y, the axis it lies on. Added to a
    // body's own inertia, the same matrix is the parallel-axis shift.
    for (int c = 0; c < 3; ++c) m[r][c] = mass * ((r == c ? d2 : 0.0f) - offset[r] * offset[c]);
  }
  return m;
}

// Skips one body's colliders and every collider of a dynamic body: the
// suspension rests on fixed and kinematic geometry only.
struct WheelRayCallback final : btCollisionWorld::ClosestRayResultCallback {
  // `skipped` may be null, in which case no single body is left out and only the test for dynamic
  // bodies applies.
  WheelRayCallback(const btVector3& from, const btVector3& to, const btCollisionObject* skipped)
      : ClosestRayResultCallback(from, to), skipped(skipped) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    // Bullet stores the collision object in the proxy's client pointer, so a candidate can be
    // rejected here, before its shape is tested against the ray.
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (object == skipped || !object->isStaticOrKinematicObject()) return false;
    // The base class still applies the collision filter groups and masks.
    return ClosestRayResultCallback::needsCollision(proxy);
  }
  const btCollisionObject* skipped;
};

// Fixed geometry is looked for this far below a chassis's centre of mass.
constexpr float kGroundSearch = 100.0f;  // m

// One trace record of where a car stands after a frame's steps: its chassis
// frame, speed, the fixed ground straight below its centre of mass (its frame
// may sit at the base of the body, where the springs' sag takes it below the
// ground), the wheels carrying load and what their springs carry against the
// car's weight.
// Off unless the physics target is traced, for a developer or a test watching
// a car settle in the running program.
void trace_car(const PhysicsComposer& physics, Entity car, std::uint64_t fixed_steps) {
  const std::optional<BodyPose> pose = physics.chassis_pose(car);
  const tavik_vehicle::Vehicle* vehicle = physics.vehicle(car);
  // Nothing is traced for a car without a record or a body.
  if (!pose || vehicle == nullptr) return;
  // The ray starts at the centre of mass and runs along world down, not chassis down, so a tilted
  // car still reports the ground beneath it.
  const tavik_vehicle::WheelContact ground =
      physics.cast_wheel_ray(pose->centre_of_mass, glm::vec3(0.0f, -1.0f, 0.0f), kGroundSearch, car);
  int carrying = 0;
  for (std::size_t w = 0; w < 4; ++w) carrying += vehicle->wheel(w).suspension_force > 0.0f ? 1 : 0;
  float suspension = 0.0f;
  for (std::size_t w = 0; w < 4; ++w) suspension += vehicle->wheel(w).suspension_force;
  // chassis_mass reads the Bullet body, so the weight includes the fuel applied so far. Gravity's
  // y is negated to make the weight positive.
  const float weight = physics.chassis_mass(car).value_or(0.0f) * -kGravity.y;
  const std::string below = ground.hit ? fmt::format("{:.3f}", ground.point.y) : std::string("none");
  TAVIK_TRACE(kLogTarget,
              "car {}: chassis at ({:.3f}, {:.3f}, {:.3f}), {:.3f} m/s, ground at {}, {} wheels carrying, "
              "{} fixed steps, suspension {:.1f} N for a weight of {:.1f} N",
              car, pose->translation.x, pose->translation.y, pose->translation.z, glm::length(pose->linear_velocity),
              below, carrying, fixed_steps, suspension, weight);
}

}  // namespace

// Splits a column-major matrix into translation, rotation and scale. Scale is the length of each
// basis column, and the rotation comes from the columns divided by it. The matrix is taken to be
// free of shear, which the three parts cannot express.
NodePose split_transform(const Mat4& m) {
  const glm::vec3 x{m[0], m[1], m[2]}, y{m[4], m[5], m[6]}, z{m[8], m[9], m[10]};
  const float det = hierarchy::determinant(m);
  NodePose pose;
  pose.translation = {m[12], m[13], m[14]};
  // A negative determinant means a mirrored basis, which no rotation can represent. Putting the
  // sign on x alone leaves a proper rotation: diag(-2, 1, 1) becomes scale (-2, 1, 1) with the
  // identity rotation. A NaN determinant makes scale.x NaN.
  const float sign = std::isnan(det) ? std::numeric_limits<float>::quiet_NaN() : (det < 0.0f ? -1.0f : 1.0f);
  pose.scale = {glm::length(x) * sign, glm::length(y), glm::length(z)};
  const glm::mat3 basis{x / pose.scale.x, y / pose.scale.y, z / pose.scale.z};
  pose.rotation = glm::normalize(glm::quat_cast(basis));
  return pose;
}

// Applies a node's scale to a primitive's dimensions. The scale must not be negative, since the
// largest-axis choices below compare signed values; process_added_bodies passes absolute values.
components::ColliderShape scaled_shape(const components::ColliderShape& shape, const glm::vec3& s) {
  if (const auto* box = std::get_if<shapes::Cuboid>(&shape)) {
    const auto& h = box->half_extents;
    return shapes::Cuboid{{h[0] * s.x, h[1] * s.y, h[2] * s.z}};
  }
  if (const auto* ball = std::get_if<shapes::Ball>(&shape)) {
    // A sphere cannot stretch along one axis, so the largest scale wins: radius 0.5 under (1, 2,
    // 3) becomes 1.5 and encloses the stretched ball.
    return shapes::Ball{ball->radius * max_ignoring_nan(max_ignoring_nan(s.x, s.y), s.z)};
  }
  if (const auto* capsule = std::get_if<shapes::Capsule>(&shape)) {
    // The height follows y and the round section takes the larger of x and z. Under (2, 3, 1), a
    // half height of 1 and radius of 0.5 become 3 and 1.
    return shapes::Capsule{capsule->half_height * s.y, capsule->radius * max_ignoring_nan(s.x, s.z)};
  }
  if (const auto* cylinder = std::get_if<shapes::Cylinder>(&shape)) {
    return shapes::Cylinder{cylinder->half_height * s.y, cylinder->radius * max_ignoring_nan(s.x, s.z)};
  }
  // A trimesh passes through unchanged; its scale is applied by the Bullet shape that
  // fixed_mesh_body wraps around the template.
  return shape;
}

// Copies the car component into the vehicle model's setup. Many of the setup structs are filled by
// position in braces, so reordering their fields, or the values here, would silently swap numbers
// of the same type. Nothing is checked here: add_car hands the result to Vehicle::create, which
// may refuse it.
tavik_vehicle::VehicleSetup vehicle_setup(const components::CarPhysicsComponent& car) {
  using tavik_vehicle::Curve;
  using tavik_vehicle::CurveSample;
  const auto damper = [](const std::vector<components::CarDamperPoint>& points) {
    std::vector<CurveSample> samples;
    for (const auto& p : points) samples.push_back({p.velocity, p.force});
    return Curve(std::move(samples));
  };
  const auto wheel = [&](const components::CarWheel& w) {
    tavik_vehicle::WheelSetup out;
    const auto& s = w.suspension;
    out.suspension.bump = damper(s.bump);
    out.suspension.rebound = damper(s.rebound);
    out.suspension.travel = {s.travel.bump_stop, s.travel.droop};
    out.suspension.rest_length = s.rest_length;
    out.suspension.spring_rate = s.spring_rate;
    out.suspension.max_force = s.max_force;
    out.suspension.anti_roll_bar = s.anti_roll_bar;
    out.suspension.camber_at_rest = s.camber_at_rest;
    out.suspension.camber_gain = s.camber_gain;
    out.suspension.toe = s.toe;
    const auto pacejka = [](const components::CarPacejkaCurve& c) {
      return tavik_vehicle::PacejkaCurve{c.b, c.c, c.e, c.peak_mu};
    };
    out.tire.lateral = pacejka(w.tire.lateral);
    out.tire.longitudinal = pacejka(w.tire.longitudinal);
    out.tire.load_sensitivity = {w.tire.load_sensitivity.reference_load, w.tire.load_sensitivity.falloff};
    out.tire.radius = w.tire.radius;
    out.tire.width = w.tire.width;
    out.tire.inertia = w.tire.inertia;
    out.tire.relaxation_length = w.tire.relaxation_length;
    out.tire.camber_stiffness = w.tire.camber_stiffness;
    out.tire.stiction_speed = w.tire.stiction_speed;
    out.offset = {w.offset[0], w.offset[1], w.offset[2]};
    out.brake_torque = w.brake_torque;
    out.drive_share = w.drive_share;
    out.steered = w.steered;
    return out;
  };
  tavik_vehicle::VehicleSetup setup;
  // This wheel order is a contract: the contacts in advance, the mounts read from the setup and
  // CarRecord::wheel_nodes are all indexed by it.
  setup.wheels = {wheel(car.front_left), wheel(car.front_right), wheel(car.rear_left), wheel(car.rear_right)};
  std::vector<CurveSample> torque;
  for (const auto& p : car.engine.torque_curve) torque.push_back({p.rpm, p.torque});
  const auto& e = car.engine;
  setup.engine = {
      Curve(std::move(torque)), e.inertia,         e.idle_rpm,        e.idle_gain, e.idle_throttle_limit, e.limiter_rpm,
      e.limiter_hysteresis_rpm, e.friction_static, e.friction_linear, e.stall_rpm, e.starter_torque};
  const auto& g = car.gearbox;
  setup.gearbox = {g.ratios,    g.final_drive, g.shift_time,       g.inertia,           g.efficiency,
                   g.blip_gain, g.auto_shift,  g.auto_upshift_rpm, g.auto_downshift_rpm};
  const auto& d = car.differential;
  // Any kind other than Open and ClutchLsd ends up as a Spool.
  const tavik_vehicle::DifferentialKind kind =
      d.kind == components::CarDifferentialKind::Open        ? tavik_vehicle::DifferentialKind::Open
      : d.kind == components::CarDifferentialKind::ClutchLsd ? tavik_vehicle::DifferentialKind::Clutch
                                                             : tavik_vehicle::DifferentialKind::Spool;
  setup.differential = {kind, d.preload, d.power_ramp, d.coast_ramp};
  const auto& f = car.fuel;
  setup.fuel = {f.capacity, f.level, f.density, f.bsfc, f.idle_draw, {f.position[0], f.position[1], f.position[2]}};
  const auto& c = car.clutch;
  setup.clutch = {c.torque_capacity, c.engage_time, c.auto_engage_speed, c.launch_rpm, c.auto_};
  const auto& a = car.aero;
  setup.aero = {a.frontal_area, a.drag_coefficient,          a.lift_coefficient,
                a.balance,      a.centre_of_pressure_height, a.air_density};
  setup.substeps = car.substeps;
  setup.max_steering_angle = car.max_steering_angle;
  return setup;
}

// One Bullet body and what it keeps alive: its shapes and the triangle mesh
// a scaled mesh shape refers to.
struct OwnedBody {
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  PhysicsShape mesh;
  // Declared last so that it is destroyed first, before the shapes it points to. It must already
  // be out of the world by then.
  std::unique_ptr<btRigidBody> body;
};

// The bodies built for one entity with a RigidBodyComponent, with the values that advance and
// write_back_transforms need without reading the component again.
struct EntityBody {
  std::vector<OwnedBody> bodies;  // one for a primitive; one per mesh node for a trimesh
  glm::vec3 scale{1.0f};          // the absolute node scale, applied again at write-back
  components::RigidBodyKind kind = components::RigidBodyKind::Fixed;
  // Copied from the component when the body is built, so later changes to the component do not
  // reach it. Dynamic bodies use it only as their starting velocity.
  glm::vec3 linear_velocity{0.0f};  // the drive of a velocity-based kinematic body
  glm::vec3 angular_velocity{0.0f};
};

// A fixed body made from one node's mesh template, outside the entity map. It keeps the pose the
// node had when it was added.
struct StaticCollider {
  NodeHandle node;
  OwnedBody owned;
};

// The chassis body's frame sits at the centre of mass, turned to the
// principal axes: `principal` takes it from the chassis frame.
struct CarRecord {
  explicit CarRecord(tavik_vehicle::Vehicle made) : vehicle(std::move(made)) {}
  tavik_vehicle::Vehicle vehicle;
  OwnedBody owned;
  // Points into owned.shapes. It stays valid when the record is moved, because the shape itself
  // lives on the heap.
  btCompoundShape* compound = nullptr;
  NodeHandle chassis_node;
  // In the order of the setup's wheels: front left, front right, rear left, rear right.
  std::array<NodeHandle, 4> wheel_nodes{};
  // Mass of the box alone; the Bullet body's mass also includes the fuel once that has been
  // applied.
  float chassis_mass = 0.0f;
  glm::vec3 chassis_centre{0.0f};  // chassis-frame centre of mass without fuel
  btVector3 box_inertia{0, 0, 0};  // of the box about its centre of mass, box axes
  btTransform principal = btTransform::getIdentity();
  float fuel_mass = 0.0f;
  // Starts at -1, so the first step differs from any non-negative fuel mass by more than the
  // threshold and applies the fuel even when the tank is empty.
  float last_fuel_mass = -1.0f;
};

// Owns the Bullet world and everything registered in it. Bodies are looked up by entity index,
// static colliders by node slot and templates by mesh key.
struct PhysicsComposer::Impl {
  Impl() : dispatcher(&configuration), world(&dispatcher, &broadphase, &solver, &configuration) {
    world.setGravity(bt(kGravity));
  }
  // The maps are declared after the world and so are destroyed before it. Each body is taken out
  // first, or the world would be left with pointers to freed bodies. Colliders queued for removal
  // are still registered and need the same.
  ~Impl() {
    for (auto& [entity, body] : bodies) {
      for (auto& owned : body.bodies) world.removeRigidBody(owned.body.get());
    }
    for (auto& [slot, collider] : static_colliders) world.removeRigidBody(collider.owned.body.get());
    for (auto& collider : removed_colliders) world.removeRigidBody(collider.owned.body.get());
    for (auto& [entity, car] : cars) world.removeRigidBody(car.owned.body.get());
  }

  // Builds the body and registers it. The user index is an entity index for entity bodies and cars
  // but a node slot for static colliders, so its meaning depends on which map owns the body. The
  // shape that `info` points to must already have an owner that outlives the body.
  void insert(OwnedBody& owned, btRigidBody::btRigidBodyConstructionInfo info, std::uint32_t user) {
    owned.body = std::make_unique<btRigidBody>(info);
    owned.body->setUserIndex(static_cast<int>(user));
    world.addRigidBody(owned.body.get());
  }

  OwnedBody fixed_mesh_body(const PhysicsShape& mesh, const glm::vec3& scale, const glm::quat& rotation,
                            const glm::vec3& translation, float friction, float restitution, std::uint32_t user) {
    OwnedBody owned;
    // The scaled shape only refers to the template's triangle mesh, so the body holds on to the
    // template as well; otherwise the template could go while the shape still used it.
    owned.mesh = mesh;
    owned.shapes.push_back(std::make_unique<btScaledBvhTriangleMeshShape>(&mesh->shape(), bt(scale)));
    // Mass 0 makes the body static in Bullet, and the null motion state means poses are read from
    // the body directly.
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, owned.shapes.back().get());
    info.m_startWorldTransform = bt_transform(rotation, translation);
    info.m_friction = friction;
    info.m_restitution = restitution;
    insert(owned, info, user);
    return owned;
  }

  // Unregisters the body before freeing it. The shapes stay until the owner itself is destroyed,
  // and a second call does nothing.
  void remove(OwnedBody& owned) {
    if (owned.body) world.removeRigidBody(owned.body.get());
    owned.body.reset();
  }

  // Takes an entity's body out of the world and the body map, if it has one.
  void drop_body(std::uint32_t index) {
    const auto found = bodies.find(index);
    if (found == bodies.end()) return;
    for (auto& owned : found->second.bodies) remove(owned);
    bodies.erase(found);
  }

  void set_chassis_mass(CarRecord& car, float fuel_mass, const btVector3& fuel_position);

  // The declaration order matters: the dispatcher takes the configuration, and the world takes all
  // four objects above it, so they must be built before it and destroyed after it.
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world;

  std::unordered_map<std::uint32_t, EntityBody> bodies;
  // Entity indices waiting for a node, a live hierarchy entry or mesh templates, without
  // duplicates. process_added_bodies tries them again on each call.
  std::vector<std::uint32_t> pending;
  tavik_entity::ChangeCursor added_cursor;
  std::uint64_t last_logged_count = 0;
  tavik_collections::TrackingSecondaryMap<hierarchy::MeshKey, PhysicsShape> templates;
  std::unordered_map<std::uint32_t, StaticCollider> static_colliders;  // by node slot
  std::vector<StaticCollider> removed_colliders;                       // go at the next step
  // An ordered map, so cars are stepped in ascending entity index, and a pointer to a record's
  // vehicle stays valid while other cars come and go.
  std::map<std::uint32_t, CarRecord> cars;                             // by entity index
};

// Moves the centre of mass to the mean of the chassis and the fuel and
// re-aligns the body with the principal axes of the combined inertia; the
// chassis keeps its pose and its velocity at the chassis frame.
void PhysicsComposer::Impl::set_chassis_mass(CarRecord& car, float fuel_mass, const btVector3& fuel_position) {
  btRigidBody& body = *car.owned.body;
  // The chassis frame has to be worked out with the old `principal`, before it is replaced below;
  // it is the pose the car must keep.
  const btTransform chassis = body.getWorldTransform() * car.principal.inverse();
  const float mass = car.chassis_mass + fuel_mass;
  const btVector3 chassis_centre = bt(car.chassis_centre);
  // For example, 1000 kg at height 0.5 and 50 kg of fuel at height 0.3 put the centre at (500 +
  // 15) / 1050 = 0.490. The total mass must not be zero.
  const btVector3 centre = (chassis_centre * car.chassis_mass + fuel_position * fuel_mass) / mass;
  btMatrix3x3 tensor;
  tensor.setIdentity();
  tensor = btMatrix3x3(car.box_inertia.x(), 0, 0, 0, car.box_inertia.y(), 0, 0, 0, car.box_inertia.z());
  // Both parts are brought to the shared centre: the box by the parallel-axis term on top of its
  // own inertia, the fuel as a point mass with no inertia of its own.
  const btMatrix3x3 shifted_chassis = point_inertia(car.chassis_mass, chassis_centre - centre);
  const btMatrix3x3 fuel = point_inertia(fuel_mass, fuel_position - centre);
  for (int r = 0; r < 3; ++r) tensor[r] = tensor[r] + shifted_chassis[r] + fuel[r];
  const auto [inertia, axes] = principal_axes(tensor);
  const btVector3 old_centre = body.getCenterOfMassPosition();
  car.principal = btTransform(axes, centre);
  // The body frame moves, so the box is moved the opposite way inside the compound and stays where
  // it was relative to the chassis. The last argument recomputes the compound's local bounds.
  car.compound->updateChildTransform(
      0, car.principal.inverse() * btTransform(btMatrix3x3::getIdentity(), chassis_centre), true);
  const btTransform placed = chassis * car.principal;
  const btVector3 angular = body.getAngularVelocity();
  // Bullet stores the velocity of the centre of mass, so a new centre on a spinning body needs a
  // new value, v + ω × r. Turning at 2 rad/s about y, a centre that shifts 0.05 m along x gains
  // -0.1 m/s along z. Without this, each fuel update would nudge the car.
  const btVector3 linear = body.getLinearVelocity() + angular.cross(placed.getOrigin() - old_centre);
  body.setCenterOfMassTransform(placed);
  body.setMassProps(mass, inertia);
  // setMassProps changes only the local inertia; the world-space tensor has to be rebuilt from it
  // and the orientation just set.
  body.updateInertiaTensor();
  body.setLinearVelocity(linear);
  body.setAngularVelocity(angular);
  body.activate(true);
  car.fuel_mass = fuel_mass;
}

PhysicsComposer::PhysicsComposer() : impl_(std::make_unique<Impl>()) {}
PhysicsComposer::~PhysicsComposer() = default;

// Brings the entity bodies in line with the store in three passes: drop the bodies of dead
// entities, queue newly added ones, then build every queued entity that is ready. An entity that
// lacks only something that may still arrive goes back in the queue.
void PhysicsComposer::process_added_bodies(tavik_entity::ComponentStore& store, Hierarchy& hierarchy) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::physics_composer::PhysicsComposer::process_added_bodies");
  Impl& m = *impl_;
  // Erasing returns the next iterator, so the loop advances by itself only when the entry is kept.
  for (auto entry = m.bodies.begin(); entry != m.bodies.end();) {
    if (store.is_alive(Entity{entry->first})) {
      ++entry;
      continue;
    }
    for (auto& owned : entry->second.bodies) m.remove(owned);
    entry = m.bodies.erase(entry);
  }
  // Indices are reused: a body still mapped to a newly added index belongs to
  // the despawned entity that held it before, and goes before the new one is built.
  for (const auto& item : store.added_since<components::RigidBodyComponent>(m.added_cursor)) {
    m.drop_body(item.entity.index);
    // An index that is already waiting is not queued again, or its body would be built twice in
    // one pass.
    if (std::ranges::find(m.pending, item.entity.index) == m.pending.end()) m.pending.push_back(item.entity.index);
  }
  std::vector<std::uint32_t> still_pending;
  // The queue is emptied before the loop and refilled from still_pending afterwards. Dead entities
  // simply fall out of it.
  for (const std::uint32_t index : std::exchange(m.pending, {})) {
    const Entity entity{index};
    if (!store.is_alive(entity)) continue;
    const auto* node = store.try_get<scene_system::NodeComponent>(entity);
    if (node == nullptr) {
      still_pending.push_back(index);
      continue;
    }
    const auto* collider = store.try_get<components::ColliderComponent>(entity);
    // Unlike a missing node, a missing collider is not waited for: the entity leaves the queue and
    // is looked at again only if its RigidBodyComponent counts as added once more.
    if (collider == nullptr) {
      TAVIK_WARN(kLogTarget, "{} has a RigidBodyComponent but no ColliderComponent; ignoring it.", entity);
      continue;
    }
    const auto* rigid = store.try_get<components::RigidBodyComponent>(entity);
    if (rigid == nullptr || !hierarchy.is_live(node->node)) {
      still_pending.push_back(index);
      continue;
    }
    const NodePose pose = split_transform(hierarchy.world_transform(node->node));
    if (std::holds_alternative<shapes::TrimeshFromModel>(collider->shape)) {
      if (rigid->kind != components::RigidBodyKind::Fixed) {
        TAVIK_WARN(kLogTarget,
                   "{} uses ColliderShape::TrimeshFromModel with a non-Fixed body ({}); a trimesh has no volume, "
                   "forcing Fixed.",
                   entity, kind_name(rigid->kind));
      }
      // Every mesh node of the model, each with its template; a mesh still
      // streaming keeps the whole entity waiting.
      struct MeshNode {
        NodeHandle node;
        PhysicsShape mesh;
      };
      std::vector<MeshNode> meshes;
      bool ready = true;
      // Depth-first walk over the model's subtree, starting at the entity's own node, which may
      // carry a mesh itself.
      std::vector<NodeHandle> stack{node->node};
      while (ready && !stack.empty()) {
        const NodeHandle at = stack.back();
        stack.pop_back();
        if (hierarchy.has_pending_mesh(at)) {
          ready = false;
          break;
        }
        const auto& record = hierarchy.node(at.index);
        if (record.mesh) {
          const PhysicsShape* shape = m.templates.get(record.mesh->key());
          if (shape == nullptr) {
            ready = false;
            break;
          }
          meshes.push_back({at, *shape});
        }
        // Child lists are known again after the hierarchy's next update; until then the model waits.
        const auto children = hierarchy.children_of(at.index);
        if (!children) {
          ready = false;
          break;
        }
        for (const NodeHandle child : *children) stack.push_back(child);
      }
      // All or nothing: no body is built until the whole subtree is ready, so a model never stands
      // in the world with some of its meshes missing. The walk starts afresh on the next call.
      if (!ready || meshes.empty()) {
        still_pending.push_back(index);
        continue;
      }
      EntityBody body;
      body.kind = components::RigidBodyKind::Fixed;
      for (const MeshNode& mesh : meshes) {
        // Each mesh node gets a body at its own world transform, with the signed scale, so a
        // mirrored node gives a mirrored mesh. Fixed bodies are not moved after this.
        const NodePose at = split_transform(hierarchy.world_transform(mesh.node));
        body.bodies.push_back(m.fixed_mesh_body(mesh.mesh, at.scale, at.rotation, at.translation, collider->friction,
                                                collider->restitution, index));
      }
      m.bodies.insert_or_assign(index, std::move(body));
      continue;
    }
    // Shape extents and the volume behind the mass must be positive, so a mirrored node counts by
    // its size alone: a scale of -2 on a half extent of 0.5 gives 1.
    const glm::vec3 scale = glm::abs(pose.scale);
    auto [shape, volume] = primitive_shape(scaled_shape(collider->shape, scale));
    const bool dynamic = rigid->kind == components::RigidBodyKind::Dynamic;
    // A cuboid with half extents of 0.5 has a volume of 1 m³, so a density of 500 makes it 500 kg.
    // Other kinds get mass 0, which Bullet treats as immovable by forces.
    const float mass = dynamic ? collider->density * volume : 0.0f;
    btVector3 inertia(0, 0, 0);
    if (dynamic) shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape.get(), inertia);
    info.m_startWorldTransform = bt_transform(pose.rotation, pose.translation);
    info.m_friction = collider->friction;
    info.m_restitution = collider->restitution;
    EntityBody body;
    body.scale = scale;
    body.kind = rigid->kind;
    body.linear_velocity = {rigid->linear_velocity[0], rigid->linear_velocity[1], rigid->linear_velocity[2]};
    body.angular_velocity = {rigid->angular_velocity[0], rigid->angular_velocity[1], rigid->angular_velocity[2]};
    OwnedBody& owned = body.bodies.emplace_back();
    // Moving the unique_ptr does not move the shape, so the raw pointer already stored in `info`
    // still holds.
    owned.shapes.push_back(std::move(shape));
    m.insert(owned, info, index);
    btRigidBody& placed = *owned.body;
    if (rigid->kind == components::RigidBodyKind::KinematicPositionBased ||
        rigid->kind == components::RigidBodyKind::KinematicVelocityBased) {
      placed.setCollisionFlags(placed.getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
      // Bullet puts bodies added with zero mass to sleep and derives a kinematic body's velocity
      // from its movement only while it is awake, so this one must not sleep.
      placed.setActivationState(DISABLE_DEACTIVATION);
    }
    // A velocity-based kinematic body gets no velocity here; advance moves it by the values kept
    // in EntityBody.
    if (dynamic) {
      placed.setLinearVelocity(bt(body.linear_velocity));
      placed.setAngularVelocity(bt(body.angular_velocity));
    }
    if (rigid->ccd) {
      btVector3 centre;
      btScalar radius = 0;
      placed.getCollisionShape()->getBoundingSphere(centre, radius);
      // The radius is half the diagonal of the shape's bounding box. A 1 m cube has 0.866, so the
      // swept test starts once it moves more than 0.433 m in one step.
      placed.setCcdMotionThreshold(radius * 0.5f);
      placed.setCcdSweptSphereRadius(radius * 0.5f);
    }
    m.bodies.insert_or_assign(index, std::move(body));
  }
  m.pending = std::move(still_pending);
  // Logged only when the number of entities with bodies has changed, not on every call.
  if (m.bodies.size() != m.last_logged_count) {
    m.last_logged_count = m.bodies.size();
    TAVIK_DEBUG(kLogTarget, "PhysicsComposer: {} entity rigid bodies, {} colliders in the world", m.bodies.size(),
                collider_count());
  }
}

void PhysicsComposer::step(tavik_entity::ComponentStore& store, const tavik_global_time::GlobalTime& time) {
  advance(store, std::chrono::duration<float>(time.delta_time()).count());
}

// Adds the frame's time to an accumulator and runs as many whole fixed steps as fit. The remainder
// carries over: a frame worth 2.5 steps runs two and leaves half a step for the next. A short
// frame may run none.
void PhysicsComposer::advance(tavik_entity::ComponentStore& store, float frame_seconds) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::physics_composer::PhysicsComposer::step");
  Impl& m = *impl_;
  (void)m.templates.drain_released();
  // Static colliders queued since the last call leave the world here, even when no fixed step
  // follows.
  for (auto& collider : std::exchange(m.removed_colliders, {})) m.remove(collider.owned);
  // The cap limits how many steps one long frame can trigger; time beyond it is dropped, so the
  // simulation falls behind real time instead of stalling further.
  accumulator_ = std::min(accumulator_ + frame_seconds, kMaxAccumulated);
  const std::uint64_t steps_before = fixed_steps_;
  while (accumulator_ >= kFixedStep) {
    TAVIK_PROFILE_SCOPE("tavik_scene_runtime::physics_composer::PhysicsComposer::step_once");
    for (auto& [index, car] : m.cars) {
      const Entity entity{index};
      // Default controls apply when the entity is dead or has no controls component; the car goes
      // on being simulated until remove_car. The store does not change inside the loop, so every
      // fixed step of a frame sees the same controls.
      tavik_vehicle::VehicleControls controls;
      if (store.is_alive(entity)) {
        if (const auto* c = store.try_get<components::CarControlsComponent>(entity)) {
          controls = {c->throttle, c->brake, c->steering, c->clutch, c->shift_up, c->shift_down, c->ignition};
        }
      }
      if (!car.owned.body) continue;
      btRigidBody& body = *car.owned.body;
      // The body's frame lies at the centre of mass on the principal axes, while the vehicle model
      // works in the chassis frame, so `principal` is undone first.
      const btTransform frame = body.getWorldTransform() * car.principal.inverse();
      tavik_vehicle::ChassisState chassis;
      chassis.rotation = to_glm(frame.getRotation());
      chassis.translation = to_glm(frame.getOrigin());
      chassis.centre_of_mass = to_glm(body.getCenterOfMassPosition());
      chassis.linear_velocity = to_glm(body.getLinearVelocity());
      chassis.angular_velocity = to_glm(body.getAngularVelocity());
      std::array<tavik_vehicle::WheelContact, 4> contacts;
      const glm::vec3 down = chassis.rotation * glm::vec3(0.0f, -1.0f, 0.0f);
      for (std::size_t w = 0; w < 4; ++w) {
        const tavik_vehicle::WheelSetup& wheel = car.vehicle.setup().wheels[w];
        const glm::vec3 mount = chassis.rotation * wheel.offset + chassis.translation;
        // The longest distance at which the tyre can still touch: spring at full droop plus the
        // wheel's radius. A rest length of 0.3, droop of 0.1 and radius of 0.35 give a ray of 0.75
        // m from the mount.
        const float reach = wheel.suspension.rest_length + wheel.suspension.travel.droop + wheel.tire.radius;
        contacts[w] = cast_wheel_ray(mount, down, reach, entity);
      }
      const tavik_vehicle::VehicleForces forces = car.vehicle.step(kFixedStep, chassis, contacts, controls);
      // Only this step's vehicle forces should act; Bullet adds gravity itself inside
      // stepSimulation.
      body.clearForces();
      const tavik_vehicle::FuelSetup& fuel = car.vehicle.setup().fuel;
      const float fuel_mass = car.vehicle.drivetrain().fuel_level() * fuel.density;
      // Rebuilding the mass and inertia is put off until the fuel differs by more than 0.05 kg
      // from what was last applied. From 30.00, a level of 29.96 changes nothing and 29.94 does.
      // The comparison is with the applied value, so slow consumption still adds up to an update.
      if (std::abs(fuel_mass - car.last_fuel_mass) > 0.05f) {
        car.last_fuel_mass = fuel_mass;
        m.set_chassis_mass(car, fuel_mass, bt(fuel.position));
      }
      // Read after the fuel update, which may have moved the centre of mass: applyForce takes the
      // lever arm from that centre, not a world position.
      const btVector3 centre = body.getCenterOfMassPosition();
      for (const tavik_vehicle::AppliedForce& applied : forces) {
        // A zero force is skipped so that it does not wake a sleeping body.
        if (applied.force == glm::vec3(0.0f)) continue;
        body.applyForce(bt(applied.force), bt(applied.point) - centre);
        body.activate();
      }
    }
    // Velocity-driven kinematic bodies move by their velocity; Bullet derives
    // the contact velocity from the move.
    for (auto& [index, body] : m.bodies) {
      if (body.kind != components::RigidBodyKind::KinematicVelocityBased) continue;
      for (auto& owned : body.bodies) {
        // These bodies have no mass for Bullet to integrate, so the next pose is worked out here
        // and set before the step.
        btTransform next;
        btTransformUtil::integrateTransform(owned.body->getWorldTransform(), bt(body.linear_velocity),
                                            bt(body.angular_velocity), kFixedStep, next);
        owned.body->setWorldTransform(next);
      }
    }
    // With zero substeps Bullet takes exactly one step of the given length and does no
    // accumulating or interpolating of its own; the loop here does the accumulating.
    m.world.stepSimulation(kFixedStep, 0, kFixedStep);
    ++fixed_steps_;
    accumulator_ -= kFixedStep;
  }
  // Checked once per call rather than per step, because each record costs a ray cast per car.
  if (fixed_steps_ != steps_before && tavik_foundation::log::enabled(tavik_foundation::log::Level::Trace, kLogTarget)) {
    for (const auto& [index, car] : m.cars) trace_car(*this, Entity{index}, fixed_steps_);
  }
}

// Copies the poses of dynamic bodies and cars to their nodes. Call it after advance. Kinematic and
// fixed bodies are not written back.
void PhysicsComposer::write_back_transforms(tavik_entity::ComponentStore& store, Hierarchy& hierarchy) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::physics_composer::PhysicsComposer::write_back_transforms");
  Impl& m = *impl_;
  const auto place = [&](NodeHandle node, const btTransform& pose, const glm::vec3& scale) {
    const btMatrix3x3& basis = pose.getBasis();
    Mat4 matrix = hierarchy::kIdentity;
    for (int c = 0; c < 3; ++c) {
      // Column-major, so element r of column c sits at c * 4 + r. Scaling whole columns applies
      // the scale before the rotation, the reverse of what split_transform takes apart.
      for (int r = 0; r < 3; ++r) matrix[static_cast<std::size_t>(c * 4 + r)] = basis[r][c] * scale[c];
    }
    matrix[12] = pose.getOrigin().x();
    matrix[13] = pose.getOrigin().y();
    matrix[14] = pose.getOrigin().z();
    // A node removed since is no error: the next update drops its body.
    (void)hierarchy.update_node(node, hierarchy::node_change::Transform{matrix});
  };
  for (auto& [index, body] : m.bodies) {
    if (body.kind != components::RigidBodyKind::Dynamic || body.bodies.empty()) continue;
    const btRigidBody& rigid = *body.bodies.front().body;
    // A sleeping body is skipped, which leaves its node with the last transform written.
    if (!rigid.isActive()) continue;
    const Entity entity{static_cast<std::uint32_t>(rigid.getUserIndex())};
    if (!store.is_alive(entity)) continue;
    const auto* node = store.try_get<scene_system::NodeComponent>(entity);
    if (node == nullptr) continue;
    place(node->node, rigid.getWorldTransform(), body.scale);
  }
  for (auto& [index, car] : m.cars) {
    if (!car.owned.body) continue;
    // The node stands for the chassis frame, so the shift to the centre of mass and the principal
    // axes is taken out again. Chassis and wheels are written with scale 1.
    place(car.chassis_node, car.owned.body->getWorldTransform() * car.principal.inverse(), glm::vec3(1.0f));
    for (std::size_t w = 0; w < 4; ++w) {
      const tavik_vehicle::WheelState& state = car.vehicle.wheel(w);
      const glm::vec3& offset = car.vehicle.setup().wheels[w].offset;
      const btQuaternion spin(btVector3(1, 0, 0), state.spin_angle);
      const btQuaternion steer(btVector3(0, 1, 0), state.steering_angle);
      // In the chassis frame the wheel hangs its current spring length below the mount: a mount at
      // y = 0.2 and a length of 0.3 put it at -0.1.
      const btVector3 at(offset.x, offset.y - state.suspension_length, offset.z);
      // The spin about the axle applies first and the steering then turns the spinning wheel. The
      // other way round, the steering axis would roll with the wheel.
      place(car.wheel_nodes[w], btTransform(steer * spin, at), glm::vec3(1.0f));
    }
  }
}

void PhysicsComposer::insert_physics_mesh(const SharedMesh& mesh, PhysicsShape shape) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::physics_composer::PhysicsComposer::insert_physics_mesh");
  // An empty shape is ignored, so has_physics_mesh does not come to report a template that cannot
  // be used.
  if (!shape) return;
  (void)impl_->templates.insert(mesh, std::move(shape));
}

bool PhysicsComposer::has_physics_mesh(const SharedMesh& mesh) const { return impl_->templates.contains(mesh.key()); }

// Replaces the collider at the node's slot. The previous one is removed first, so if the template
// is missing or the node is not live, the slot ends up with none. The caller has to call again
// once the template is there; nothing is queued.
void PhysicsComposer::add_static_collider(NodeHandle node, const SharedMesh& mesh, Hierarchy& hierarchy) {
  Impl& m = *impl_;
  remove_static_collider(node);
  const PhysicsShape* shape = m.templates.get(mesh.key());
  if (shape == nullptr || !hierarchy.is_live(node)) return;
  const NodePose pose = split_transform(hierarchy.world_transform(node));
  m.static_colliders.insert_or_assign(
      node.index, StaticCollider{node, m.fixed_mesh_body(*shape, pose.scale, pose.rotation, pose.translation,
                                                         kTemplateFriction, kTemplateRestitution, node.index)});
}

// Moves the collider to a queue instead of freeing it. It stays in the world, and so can still be
// hit by rays, until the next advance. The lookup uses the slot index alone.
void PhysicsComposer::remove_static_collider(NodeHandle node) {
  Impl& m = *impl_;
  const auto found = m.static_colliders.find(node.index);
  if (found == m.static_colliders.end()) return;
  m.removed_colliders.push_back(std::move(found->second));
  m.static_colliders.erase(found);
}

// Node slots that physics may move: those of non-Fixed rigid bodies plus each car's chassis and
// wheels. It reads the components, not the built bodies, so entities still waiting for a body are
// included.
std::vector<std::uint32_t> PhysicsComposer::dynamic_node_slots(const tavik_entity::ComponentStore& store) const {
  std::vector<std::uint32_t> slots;
  for (const auto& item : store.iter<components::RigidBodyComponent>()) {
    if (item.component.kind == components::RigidBodyKind::Fixed) continue;
    if (const auto* node = store.try_get<scene_system::NodeComponent>(item.entity)) slots.push_back(node->node.index);
  }
  for (const auto& [index, car] : impl_->cars) {
    slots.push_back(car.chassis_node.index);
    for (const NodeHandle wheel : car.wheel_nodes) slots.push_back(wheel.index);
  }
  return slots;
}

bool PhysicsComposer::add_car(Entity entity, const components::CarPhysicsComponent& car, NodeHandle chassis,
                              const std::array<NodeHandle, 4>& wheels) {
  Impl& m = *impl_;
  // The setup is checked before the old car is touched, so a refused setup leaves an existing car
  // of this entity running.
  auto vehicle = tavik_vehicle::Vehicle::create(vehicle_setup(car));
  if (!vehicle) {
    TAVIK_ERROR(kLogTarget, "{} has a car the vehicle model refuses ({}); it is not simulated.", entity,
                vehicle.error().message());
    return false;
  }
  // The old body must leave the world before insert_or_assign below could overwrite, and so free,
  // its record.
  remove_car(entity);
  const auto& h = car.chassis_half_extents;
  const float mass = car.chassis_density * 8.0f * h[0] * h[1] * h[2];
  // The box and its mass centre sit amid the wheel mounts: a car framed at its
  // base, as a modelled car is, keeps its box above the ground its wheels stand on.
  glm::vec3 centre{0.0f};
  for (const auto* w : {&car.front_left, &car.front_right, &car.rear_left, &car.rear_right}) {
    // A plain average of the four mounts: heights of 0.4 at the front and 0.6 at the rear put the
    // centre at 0.5.
    centre += 0.25f * glm::vec3(w->offset[0], w->offset[1], w->offset[2]);
  }
  CarRecord record(std::move(*vehicle));
  record.chassis_node = chassis;
  record.wheel_nodes = wheels;
  record.chassis_mass = mass;
  record.chassis_centre = centre;
  // Inertia of a solid box written with half extents, hence mass / 3 instead of the usual mass /
  // 12. With 1200 kg and half extents (0.9, 0.5, 2.0), x gets 400 * (0.25 + 4) = 1700.
  record.box_inertia = btVector3(mass / 3.0f * (h[1] * h[1] + h[2] * h[2]), mass / 3.0f * (h[0] * h[0] + h[2] * h[2]),
                                 mass / 3.0f * (h[0] * h[0] + h[1] * h[1]));
  auto box = std::make_unique<btBoxShape>(bt(h));
  // The compound lets set_chassis_mass shift the box against the body frame when fuel moves the
  // centre of mass. It has a single child, so the bounding tree is switched off.
  auto compound = std::make_unique<btCompoundShape>(false, 1);
  record.principal = btTransform(btMatrix3x3::getIdentity(), bt(centre));
  // The box sits at the body's origin because, without fuel, its centre is the centre of mass;
  // `principal` alone carries the offset from the chassis frame.
  compound->addChildShape(btTransform::getIdentity(), box.get());
  record.compound = compound.get();
  // The car's transform may carry scale: only its rotation and translation place the chassis.
  const NodePose pose = split_transform(car.transform);
  btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, compound.get(), record.box_inertia);
  info.m_startWorldTransform = bt_transform(pose.rotation, pose.translation) * record.principal;
  // Both shapes need an owner: Bullet's compound and body keep only raw pointers to them.
  record.owned.shapes.push_back(std::move(box));
  record.owned.shapes.push_back(std::move(compound));
  m.insert(record.owned, info, entity.index);
  m.cars.insert_or_assign(entity.index, std::move(record));
  return true;
}

// Takes the body out of the world and erases the record at once, which also invalidates any
// pointer obtained from vehicle(). An entity without a car is no error.
void PhysicsComposer::remove_car(Entity entity) {
  Impl& m = *impl_;
  const auto found = m.cars.find(entity.index);
  if (found == m.cars.end()) return;
  m.remove(found->second.owned);
  m.cars.erase(found);
}

std::optional<BodyPose> PhysicsComposer::body_pose(Entity entity) const {
  const auto found = impl_->bodies.find(entity.index);
  if (found == impl_->bodies.end() || found->second.bodies.empty()) return std::nullopt;
  // For a trimesh this is only the first mesh node's body, so the pose need not match the entity's
  // own node.
  const btRigidBody& body = *found->second.bodies.front().body;
  const btTransform& t = body.getWorldTransform();
  return BodyPose{to_glm(t.getRotation()), to_glm(t.getOrigin()), to_glm(body.getLinearVelocity()),
                  to_glm(body.getAngularVelocity()), to_glm(body.getCenterOfMassPosition())};
}

namespace {
Bounds bounds_of(const std::vector<const btRigidBody*>& bodies) {
  // Starts inverted so that the first body sets both corners. An empty list would return the
  // inverted box; both callers pass at least one body.
  btVector3 low(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), high = -low;
  for (const btRigidBody* body : bodies) {
    btVector3 a, b;
    body->getCollisionShape()->getAabb(body->getWorldTransform(), a, b);
    low.setMin(a);
    high.setMax(b);
  }
  return {to_glm(low), to_glm(high)};
}
}  // namespace

std::optional<Bounds> PhysicsComposer::body_bounds(Entity entity) const {
  const auto found = impl_->bodies.find(entity.index);
  if (found == impl_->bodies.end() || found->second.bodies.empty()) return std::nullopt;
  std::vector<const btRigidBody*> bodies;
  for (const auto& owned : found->second.bodies) bodies.push_back(owned.body.get());
  return bounds_of(bodies);
}

std::optional<Bounds> PhysicsComposer::static_collider_bounds(NodeHandle node) const {
  const auto found = impl_->static_colliders.find(node.index);
  if (found == impl_->static_colliders.end()) return std::nullopt;
  return bounds_of({found->second.owned.body.get()});
}

// The pose is that of the chassis frame, but the linear velocity is that of the centre of mass. On
// a spinning car the velocity at the chassis origin differs from it.
std::optional<BodyPose> PhysicsComposer::chassis_pose(Entity entity) const {
  const auto found = impl_->cars.find(entity.index);
  if (found == impl_->cars.end() || !found->second.owned.body) return std::nullopt;
  const btRigidBody& body = *found->second.owned.body;
  const btTransform frame = body.getWorldTransform() * found->second.principal.inverse();
  return BodyPose{to_glm(frame.getRotation()), to_glm(frame.getOrigin()), to_glm(body.getLinearVelocity()),
                  to_glm(body.getAngularVelocity()), to_glm(body.getCenterOfMassPosition())};
}

// The pointer refers to the stored record and is valid until the car is removed or replaced. Null
// means the entity has no car.
const tavik_vehicle::Vehicle* PhysicsComposer::vehicle(Entity entity) const {
  const auto found = impl_->cars.find(entity.index);
  return found == impl_->cars.end() ? nullptr : &found->second.vehicle;
}

std::optional<float> PhysicsComposer::chassis_mass(Entity entity) const {
  const auto found = impl_->cars.find(entity.index);
  if (found == impl_->cars.end() || !found->second.owned.body) return std::nullopt;
  // Taken back from the body's inverse mass, so it includes the fuel applied so far, despite the
  // name. An inverse of 0 means an immovable body and is reported as 0.
  const float inverse = found->second.owned.body->getInvMass();
  return inverse > 0.0f ? 1.0f / inverse : 0.0f;
}

std::optional<float> PhysicsComposer::applied_fuel_mass(Entity entity) const {
  const auto found = impl_->cars.find(entity.index);
  if (found == impl_->cars.end()) return std::nullopt;
  // Holds -1 until the first fixed step has applied the fuel. After that it may lag the tank by up
  // to the update threshold.
  return found->second.last_fuel_mass;
}

// Finds the nearest fixed or kinematic surface along a ray. `direction` must have unit length, or
// the returned distance is not in world units. The hit point lies on the ray itself, without the
// wheel's width or radius.
tavik_vehicle::WheelContact PhysicsComposer::cast_wheel_ray(const glm::vec3& origin, const glm::vec3& direction,
                                                            float max_distance,
                                                            std::optional<Entity> ignored_car) const {
  const btCollisionObject* skipped = nullptr;
  if (ignored_car) {
    const auto found = impl_->cars.find(ignored_car->index);
    if (found != impl_->cars.end()) skipped = found->second.owned.body.get();
  }
  const btVector3 from = bt(origin), to = bt(origin + direction * max_distance);
  WheelRayCallback callback(from, to, skipped);
  impl_->world.rayTest(from, to, callback);
  tavik_vehicle::WheelContact contact;
  contact.grip = 1.0f;
  if (!callback.hasHit()) {
    contact.normal = {0.0f, 1.0f, 0.0f};
    // On a miss the distance is the largest float and the normal points up, so a caller that
    // compares distances without checking `hit` still sees nothing in reach.
    contact.distance = std::numeric_limits<float>::max();
    return contact;
  }
  contact.hit = true;
  // Bullet reports the hit as a fraction of the ray: 0.4 of a 0.75 m ray is 0.3 m.
  contact.distance = callback.m_closestHitFraction * max_distance;
  contact.point = origin + direction * contact.distance;
  contact.normal = glm::normalize(to_glm(callback.m_hitNormalWorld));
  return contact;
}

// Counts every object registered in the world: entity bodies, cars, static colliders and those
// queued for removal. A trimesh entity counts once per mesh node.
std::size_t PhysicsComposer::collider_count() const {
  return static_cast<std::size_t>(impl_->world.getNumCollisionObjects());
}

}  // namespace tavik_scene_runtime::physics_composer
