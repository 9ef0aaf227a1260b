/*
 * Declares the value types that carry authored settings and driver inputs to the systems acting on
 * them; the only behaviour here is comparison. Small records nest into larger ones: curve points
 * go into engines and suspensions, tires and suspensions into wheels, and wheels and drivetrain
 * parts into one car record. Fields have no initializers, so `ClothComponent c;` leaves its
 * numbers and flags indeterminate while `ClothComponent c{};` zeroes them. A change to a struct's
 * fields has to be made in the reflection list after it as well.
 */
#pragma once
// The world API's component records: spawned models, terrain, rigid bodies and
// colliders, cloth, and drivable cars with their setup records. World authors
// attach them to the entities of a world asset, which stores each as its type
// path and an encoded reflected value; the scene system and the composers turn
// them into runtime state. The records are plain values with public fields:
// vectors, quaternions and matrices are fixed float arrays (x, y, z; x, y, z, w;
// column-major 4x4) so that every field survives a round trip through a world
// asset. Each type declares its reflection (type path, doc lines, fields or
// variants in declaration order) right after its definition; the reflection
// facility derives every operation from those declarations.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavik_asset_ref/asset_ref.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_reflect/reflect.hpp"
#include "tavik_terrain_api/terrain_asset.hpp"

namespace tavik_world_api::components {

using Vec3 = std::array<float, 3>;
using Quat = std::array<float, 4>;
using Mat4 = std::array<float, 16>;
using ModelRef = tavik_asset_ref::AssetRef<tavik_model_api::ModelAsset>;
using TerrainRef = tavik_asset_ref::AssetRef<tavik_terrain_api::TerrainAsset>;

// ---- cloth ----

enum class ClothPinMode : std::uint8_t { Corners, TopEdge, Unpinned };
// Values follow declaration order from 0, so a zeroed component gets `Corners`, not `Unpinned`.
TAVIK_REFLECT_ENUM(ClothPinMode, "tavik_world_api::components::ClothPinMode",
                   " How a cloth instance's top edge is pinned; mirrors `tavik_scene_runtime`'s\n"
                   " `PinMode`, which documents what each mode is for.",
                   TAVIK_UNIT(Corners, ""), TAVIK_UNIT(TopEdge, ""), TAVIK_UNIT(Unpinned, ""))

struct ClothComponent {
  float density;
  // Compliance is the inverse of stiffness: raising one of these three values makes the cloth
  // softer in that direction, and 0 stands for a constraint that does not give.
  float stretch_compliance;
  float bend_compliance;
  float shear_compliance;
  float stretch_damping;
  float bend_damping;
  float friction;
  float drag;
  // The flag is stored apart from the tether numbers below, so switching it off keeps them in the
  // asset. Two cloths with tethers off but different slack still compare unequal.
  bool use_tethers;
  float tether_slack;
  float tether_far_weight;
  std::uint32_t max_tethers_per_vertex;
  bool use_gravity;
  Vec3 external_acceleration;
  Vec3 random_acceleration;
  std::uint32_t turbulence_seed;
  std::uint32_t substeps;
  std::uint32_t solver_iterations;
  bool use_self_collision;
  float self_collision_distance;
  float self_collision_stiffness;
  float self_collision_margin;
  float solver_frequency;
  // With this set and a budget of 500 in the next field, the asset's own coarse mesh is the one
  // simulated, and the 500 does not take part.
  bool authored_sim_mesh;
  std::uint32_t simplified_sim_mesh_vertices;  // 0 simulates the render mesh itself
  ClothPinMode pin_mode;
  // The order carries meaning, because entries are matched to corners by position: swapping two
  // anchors crosses the corners over. The vector's type does not tie its length to `pin_mode`.
  std::vector<Vec3> pin_targets;
  // An absent value is not the same as the identity rotation {0, 0, 0, 1}, and the two compare
  // unequal. Four zeros are not a rotation at all, so use one of those two for a sheet that needs
  // no turning.
  std::optional<Quat> node_rotation;
  // Entities are referred to by name and not by handle, so renaming a collider entity means
  // updating the lists that mention it. Clearing the list widens the set to every collider; it
  // does not turn collisions off.
  std::vector<std::string> colliders;  // empty: every collider of the world
  bool wind_enabled;
  float wind_scale;
  float wind_min_facing;
  // Being unsigned, the counter wraps from 4294967295 to 0, which still differs from the value
  // before it.
  std::uint32_t reset_epoch;  // a counter: bumping it returns the cloth to its rest pose

  // Compares member by member and exactly, with no tolerance for floats. A NaN in any field makes
  // a component unequal even to itself, and a quaternion and its negation differ here although
  // they describe the same rotation. Vectors must match in length and order.
  bool operator==(const ClothComponent&) const = default;
};
// Since reflection works from this list alone, a field left out of it would still count in `==`
// but would be dropped when the component is written to an asset and read back.
TAVIK_REFLECT_STRUCT(ClothComponent, "tavik_world_api::components::ClothComponent",
                     " The cloth simulation settings of every cloth mesh under this entity. Vectors\n"
                     " are plain float arrays rather than the math library's vector types, which are not reflectable\n"
                     " and so cannot survive a world asset round-trip.",
                     TAVIK_FIELD(density, ""), TAVIK_FIELD(stretch_compliance, ""), TAVIK_FIELD(bend_compliance, ""),
                     TAVIK_FIELD(shear_compliance, ""), TAVIK_FIELD(stretch_damping, ""), TAVIK_FIELD(bend_damping, ""),
                     TAVIK_FIELD(friction, ""), TAVIK_FIELD(drag, ""), TAVIK_FIELD(use_tethers, ""),
                     TAVIK_FIELD(tether_slack, ""), TAVIK_FIELD(tether_far_weight, ""),
                     TAVIK_FIELD(max_tethers_per_vertex, ""), TAVIK_FIELD(use_gravity, ""),
                     TAVIK_FIELD(external_acceleration, ""), TAVIK_FIELD(random_acceleration, ""),
                     TAVIK_FIELD(turbulence_seed, ""), TAVIK_FIELD(substeps, ""), TAVIK_FIELD(solver_iterations, ""),
                     TAVIK_FIELD(use_self_collision, ""), TAVIK_FIELD(self_collision_distance, ""),
                     TAVIK_FIELD(self_collision_stiffness, ""), TAVIK_FIELD(self_collision_margin, ""),
                     TAVIK_FIELD(solver_frequency, ""),
                     TAVIK_FIELD(authored_sim_mesh,
                                 " Simulate the asset's coarse mesh; takes precedence over\n"
                                 " [`simplified_sim_mesh_vertices`](Self::simplified_sim_mesh_vertices), and\n"
                                 " falls back to the render mesh for an asset that ships without one."),
                     TAVIK_FIELD(simplified_sim_mesh_vertices,
                                 " Vertex budget to simplify the render mesh down to before simulating it;\n"
                                 " 0 simulates the render mesh itself."),
                     TAVIK_FIELD(pin_mode, ""),
                     TAVIK_FIELD(pin_targets, " World-space anchors for the pinned corners, in top-corner order."),
                     TAVIK_FIELD(node_rotation, " Reorients the sheet relative to gravity, as an `xyzw` quaternion."),
                     TAVIK_FIELD(colliders,
                                 " The [`NameComponent`]s of the collider entities this cloth collides with;\n"
                                 " empty collides with every collider in the world."),
                     TAVIK_FIELD(wind_enabled, ""), TAVIK_FIELD(wind_scale, ""), TAVIK_FIELD(wind_min_facing, ""),
                     TAVIK_FIELD(reset_epoch, " Bump to return this cloth to its rest pose."))

struct ClothColliderComponent {
  Vec3 p0;
  Vec3 p1;
  // Reaches out from the whole segment between the end points, rounded ends included: a segment
  // from y = 0 to y = 1 with radius 0.25 occupies y from -0.25 to 1.25. If the end points
  // coincide, the capsule becomes a ball.
  float radius;
  bool operator==(const ClothColliderComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(ClothColliderComponent, "tavik_world_api::components::ClothColliderComponent",
                     " A capsule a [`ClothComponent`] can collide against, in this entity's node space when it has a\n"
                     " `NodeComponent` and in world space otherwise.",
                     TAVIK_FIELD(p0, ""), TAVIK_FIELD(p1, ""), TAVIK_FIELD(radius, ""))

struct ClothPlaneComponent {
  // Has to be of unit length for `distance` to be a true distance. Normal {0, 1, 0} with distance
  // 2 describes the plane y = 2; the type itself does not normalise.
  Vec3 normal;
  float distance;
  bool operator==(const ClothPlaneComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(ClothPlaneComponent, "tavik_world_api::components::ClothPlaneComponent",
                     " A half-space every cloth collides against, in world space.", TAVIK_FIELD(normal, ""),
                     TAVIK_FIELD(distance, " Signed distance from the origin along `normal`."))

// ---- physics ----

enum class RigidBodyKind : std::uint8_t { Fixed, Dynamic, KinematicPositionBased, KinematicVelocityBased };
// `Fixed` has the value 0, so a zeroed rigid body stays put until a kind is chosen.
TAVIK_REFLECT_ENUM(
    RigidBodyKind, "tavik_world_api::components::RigidBodyKind",
    " The simulation behaviour of a [`RigidBodyComponent`]; mirrors the physics engine's rigid-body types\n"
    " so that no physics-engine type leaks into the component itself.",
    TAVIK_UNIT(Fixed, " Immovable, infinite mass. Collides with dynamic bodies."),
    TAVIK_UNIT(Dynamic, " Fully simulated: affected by gravity, forces and collisions."),
    TAVIK_UNIT(KinematicPositionBased, " Driven by setting its position; pushes dynamic bodies out of the way."),
    TAVIK_UNIT(KinematicVelocityBased, " Driven by setting its velocity; pushes dynamic bodies out of the way."))

struct RigidBodyComponent {
  // Limits the sibling collider's choice of shape: a `TrimeshFromModel` collider is valid with
  // `Fixed` alone. The two settings live in separate components, so neither type can enforce the
  // pairing.
  RigidBodyKind kind;
  Vec3 linear_velocity;
  // The direction is the axis and the length is the rate: {0, 3.1416, 0} starts the body at half a
  // turn per second about the world y axis.
  Vec3 angular_velocity;
  // A body moving at 50 m/s covers about 0.83 m in a step of 1/60 s, so testing only its end
  // positions could carry it through a wall 0.2 m thick.
  bool ccd;
  bool operator==(const RigidBodyComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(RigidBodyComponent, "tavik_world_api::components::RigidBodyComponent",
                     " Authors a rigid body on an entity for the physics composer of `tavik_scene_runtime`, which\n"
                     " creates the physics body once the entity's scene node exists, steps it, and\n"
                     " writes the resulting pose back into the scene hierarchy.\n"
                     "\n"
                     " The entity must resolve to a hierarchy **root** node (a direct child of the\n"
                     " scene root): pose writeback stores a world-space transform into the node's\n"
                     " local transform, which is only correct when local space equals world space.\n"
                     " Spawned model-instance roots satisfy this.\n"
                     "\n"
                     " Requires a sibling [`ColliderComponent`] to take effect.",
                     TAVIK_FIELD(kind, " The schema has no enum shape yet, so the editor does not offer this."),
                     TAVIK_FIELD(linear_velocity, " Initial linear velocity in world space (m/s)."),
                     TAVIK_FIELD(angular_velocity, " Initial angular velocity in world space (rad/s)."),
                     TAVIK_FIELD(ccd, " Enable continuous collision detection to avoid tunneling for fast bodies."))

// The alternatives of `ColliderShape`; dimensions are in the entity's local
// space before the physics composer applies its node scale.
namespace collider_shape {
// Measured from the centre to the faces: half extents {0.5, 1, 0.5} give a box 1 wide, 2 high and
// 1 deep.
struct Cuboid {
  Vec3 half_extents;
  bool operator==(const Cuboid&) const = default;
};
// The alternatives list only their fields here. Their names and doc lines come from the
// `TAVIK_VARIANT` entries of `ColliderShape`, which is why no type path is given.
TAVIK_REFLECT_FIELDS(Cuboid, TAVIK_FIELD(half_extents, ""))
struct Ball {
  float radius;
  bool operator==(const Ball&) const = default;
};
TAVIK_REFLECT_FIELDS(Ball, TAVIK_FIELD(radius, ""))
// Half height along the local y axis, radius around it.
struct Capsule {
  // Unlike the cloth capsule, which is placed by two free end points, this one is tied to the
  // entity's y axis, so it is tilted by rotating the entity.
  float half_height;
  float radius;
  bool operator==(const Capsule&) const = default;
};
TAVIK_REFLECT_FIELDS(Capsule, TAVIK_FIELD(half_height, ""), TAVIK_FIELD(radius, ""))
struct Cylinder {
  // Half of the full height: 0.5 with radius 0.3 gives a cylinder 1 tall and 0.6 across.
  float half_height;
  float radius;
  bool operator==(const Cylinder&) const = default;
};
TAVIK_REFLECT_FIELDS(Cylinder, TAVIK_FIELD(half_height, ""), TAVIK_FIELD(radius, ""))
struct TrimeshFromModel {
  // There is no data to compare, so two of these are equal even when their entities spawn
  // different models. With no fields there is also no field list to declare.
  bool operator==(const TrimeshFromModel&) const = default;
};
}  // namespace collider_shape

// Deriving from the variant gives the shape a type of its own to attach reflection to, and the
// inherited constructors let an alternative convert directly, as in `ColliderShape shape =
// collider_shape::Ball{0.5f};`. A default-constructed shape holds the first alternative, a
// `Cuboid` with zero extents, so the order of the list decides the default. Shapes are equal when
// both the alternative and its fields match.
struct ColliderShape : std::variant<collider_shape::Cuboid, collider_shape::Ball, collider_shape::Capsule,
                                    collider_shape::Cylinder, collider_shape::TrimeshFromModel> {
  using variant::variant;
};
// The entries follow the variant's own order, from `Cuboid` at index 0 to `TrimeshFromModel` at
// index 4. A new shape needs an entry in both lists.
TAVIK_REFLECT_VARIANT_ENUM(ColliderShape, "tavik_world_api::components::ColliderShape",
                           " The collision shape for a [`ColliderComponent`]. Primitive dimensions are in\n"
                           " the entity's local space before its node scale is applied by the physics\n"
                           " composer.",
                           TAVIK_VARIANT(collider_shape::Cuboid, "Cuboid", ""),
                           TAVIK_VARIANT(collider_shape::Ball, "Ball", ""),
                           TAVIK_VARIANT(collider_shape::Capsule, "Capsule", ""),
                           TAVIK_VARIANT(collider_shape::Cylinder, "Cylinder", ""),
                           TAVIK_VARIANT(collider_shape::TrimeshFromModel, "TrimeshFromModel",
                                         " Static trimesh built from the entity's spawned model's baked physics\n"
                                         " mesh. Only valid on [`RigidBodyKind::Fixed`] bodies.\n"
                                         "\n"
                                         " Requires the spawned model to be cooked with `build_physics_mesh: true`\n"
                                         " in the world's `models:` map; no model opts in by default, and without a\n"
                                         " baked trimesh the body stays pending forever."))

struct ColliderComponent {
  ColliderShape shape;
  // Mass follows from density times the volume of the shape: half extents {1, 1, 1} enclose 8
  // units of volume, so at node scale 1 a density of 100 gives a mass of 800. Resizing a shape
  // therefore changes its weight as well.
  float density;
  float friction;
  // The share of approach speed kept after an impact: taken alone, 0.5 turns a hit at 4 m/s into a
  // rebound at 2 m/s, and 0 gives no bounce.
  float restitution;
  bool operator==(const ColliderComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(ColliderComponent, "tavik_world_api::components::ColliderComponent",
                     " Authors a collider on an entity. Paired with a [`RigidBodyComponent`]; the\n"
                     " physics composer attaches the shape to the body.",
                     TAVIK_FIELD(shape, " The schema has no enum shape yet, so the editor does not offer this."),
                     TAVIK_FIELD(density, ""), TAVIK_FIELD(friction, ""), TAVIK_FIELD(restitution, ""))

// ---- spawn and terrain ----

struct SpawnComponent {
  ModelRef model;
  // Column-major means that row r of column c is element 4 * c + r, so the translation sits in
  // elements 12, 13 and 14. A zeroed array is not the identity: it would collapse the model to a
  // point, so set elements 0, 5, 10 and 15 to 1 for an unscaled, unrotated placement.
  Mat4 transform;  // placement at instantiation; the hierarchy owns it afterwards
  bool operator==(const SpawnComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(SpawnComponent, "tavik_world_api::components::SpawnComponent",
                     " Spawns an instance of the referenced model for this entity when consumed\n"
                     " by the scene system.",
                     TAVIK_FIELD(model, ""),
                     TAVIK_FIELD(transform,
                                 " The initial placement of the spawned instance as a column-major\n"
                                 " `Mat4`, consumed at instantiation time. The live transform is owned by\n"
                                 " the scene hierarchy; move the instance through\n"
                                 " `Hierarchy::update_node()` with the root node found on the entity's\n"
                                 " `NodeComponent` after instantiation."))

struct TerrainComponent {
  TerrainRef terrain;
  bool operator==(const TerrainComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(TerrainComponent, "tavik_world_api::components::TerrainComponent",
                     " Sets up the world's terrain when consumed by the scene system.", TAVIK_FIELD(terrain, ""))

// ---- cars ----

struct CarAero {
  // Scales drag and lift together. By the usual drag equation, an area of 2, a drag coefficient of
  // 0.3 and an air density of 1.2 give 0.5 * 1.2 * 30 * 30 * 0.3 * 2 = 324 N at 30 m/s.
  float frontal_area;
  float drag_coefficient;
  float lift_coefficient;
  // If the car makes 1080 N of downforce, a balance of 0.4 puts 432 N on the front axle and leaves
  // 648 N for the rear.
  float balance;
  float centre_of_pressure_height;
  float air_density;
  bool operator==(const CarAero&) const = default;
};
TAVIK_REFLECT_STRUCT(CarAero, "tavik_world_api::components::CarAero",
                     " Aerodynamics. Mirrors `tavik_vehicle::AeroSetup`.", TAVIK_FIELD(frontal_area, ""),
                     TAVIK_FIELD(drag_coefficient, ""), TAVIK_FIELD(lift_coefficient, " Negative is downforce."),
                     TAVIK_FIELD(balance, " Fraction of downforce on the front axle."),
                     TAVIK_FIELD(centre_of_pressure_height, ""), TAVIK_FIELD(air_density, ""))

struct CarTorquePoint {
  float rpm;
  // Torque and not power: 300 Nm at 6000 rpm, which is 628.3 rad/s, amounts to about 188 kW.
  float torque;
  bool operator==(const CarTorquePoint&) const = default;
};
TAVIK_REFLECT_STRUCT(CarTorquePoint, "tavik_world_api::components::CarTorquePoint",
                     " One point on the engine's torque curve. Mirrors a `tavik_vehicle::Curve`\n"
                     " sample.",
                     TAVIK_FIELD(rpm, ""), TAVIK_FIELD(torque, " Crank torque at wide-open throttle, Nm."))

struct CarEngine {
  // The vector keeps points as authored: it neither sorts them by rpm nor refuses an empty list,
  // and the same points in another order compare unequal.
  std::vector<CarTorquePoint> torque_curve;
  float inertia;
  float idle_rpm;
  float idle_gain;
  float idle_throttle_limit;
  float limiter_rpm;
  float limiter_hysteresis_rpm;
  float friction_static;
  float friction_linear;
  float stall_rpm;
  float starter_torque;
  bool operator==(const CarEngine&) const = default;
};
TAVIK_REFLECT_STRUCT(CarEngine, "tavik_world_api::components::CarEngine",
                     " Engine tuning. Mirrors `tavik_vehicle::EngineSetup`.", TAVIK_FIELD(torque_curve, ""),
                     TAVIK_FIELD(inertia, " Crank + flywheel, kg m^2."), TAVIK_FIELD(idle_rpm, ""),
                     TAVIK_FIELD(idle_gain, ""), TAVIK_FIELD(idle_throttle_limit, ""), TAVIK_FIELD(limiter_rpm, ""),
                     TAVIK_FIELD(limiter_hysteresis_rpm, ""), TAVIK_FIELD(friction_static, ""),
                     TAVIK_FIELD(friction_linear, ""), TAVIK_FIELD(stall_rpm, ""), TAVIK_FIELD(starter_torque, ""))

struct CarClutch {
  float torque_capacity;
  float engage_time;
  // In m/s, not km/h: a value of 5 means 18 km/h.
  float auto_engage_speed;
  float launch_rpm;
  bool auto_;  // reflected as "auto"
  bool operator==(const CarClutch&) const = default;
};
// `auto` is a keyword and cannot name a member, so this last field is declared by hand to pair the
// reflected name "auto" with `auto_`. Assets store the reflected name, so it has to stay as it is
// even if the member is renamed.
TAVIK_REFLECT_STRUCT(CarClutch, "tavik_world_api::components::CarClutch",
                     " Clutch tuning. Mirrors `tavik_vehicle::ClutchSetup`.", TAVIK_FIELD(torque_capacity, ""),
                     TAVIK_FIELD(engage_time, ""),
                     TAVIK_FIELD(auto_engage_speed, " Road speed below which the auto-clutch slips the launch, m/s."),
                     TAVIK_FIELD(launch_rpm, " Crank speed the auto-clutch holds while slipping a launch, rpm."),
                     ::tavik_reflect::field_declaration("auto", &CarClutch::auto_, ""))

struct CarGearbox {
  // Forward gear n is at index n + 1: reverse is at 0, neutral at 1 and first gear at 2, so a
  // five-speed box needs seven entries. Leaving out neutral would shift every forward gear by one.
  std::vector<float> ratios;  // reverse, neutral, then the forward gears
  // Multiplies the selected ratio: a gear of 3 with a final drive of 4 reduces by 12, so 6000 rpm
  // at the crank turns the wheels at 500 rpm.
  float final_drive;
  float shift_time;
  float inertia;
  float efficiency;
  float blip_gain;
  bool auto_shift;
  float auto_upshift_rpm;
  // Leave a gap below the speed an upshift lands on. Going from ratio 3 to ratio 2 at 6000 rpm
  // drops the crank to 4000 rpm at the same road speed, so a downshift threshold above 4000 would
  // call for the old gear straight away.
  float auto_downshift_rpm;
  bool operator==(const CarGearbox&) const = default;
};
TAVIK_REFLECT_STRUCT(CarGearbox, "tavik_world_api::components::CarGearbox",
                     " Gearbox tuning. Mirrors `tavik_vehicle::GearboxSetup`; `ratios` is reverse,\n"
                     " neutral, then the forward gears.",
                     TAVIK_FIELD(ratios, ""), TAVIK_FIELD(final_drive, ""), TAVIK_FIELD(shift_time, ""),
                     TAVIK_FIELD(inertia, ""), TAVIK_FIELD(efficiency, ""), TAVIK_FIELD(blip_gain, ""),
                     TAVIK_FIELD(auto_shift, ""), TAVIK_FIELD(auto_upshift_rpm, ""),
                     TAVIK_FIELD(auto_downshift_rpm, ""))

enum class CarDifferentialKind : std::uint8_t { Open, ClutchLsd, Spool };
// An open differential lets its two wheels turn at different speeds, a spool locks them to one
// speed, and the clutch kind lies between the two by resisting the difference.
TAVIK_REFLECT_ENUM(CarDifferentialKind, "tavik_world_api::components::CarDifferentialKind", "", TAVIK_UNIT(Open, ""),
                   TAVIK_UNIT(ClutchLsd, ""), TAVIK_UNIT(Spool, ""))

struct CarDifferential {
  CarDifferentialKind kind;
  // The preload and the two ramps describe a clutch pack, yet they are stored and compared for the
  // other kinds too, so changing `kind` loses no tuning.
  float preload;
  float power_ramp;
  float coast_ramp;
  bool operator==(const CarDifferential&) const = default;
};
TAVIK_REFLECT_STRUCT(CarDifferential, "tavik_world_api::components::CarDifferential",
                     " Differential tuning. Mirrors `tavik_vehicle::DifferentialSetup`.",
                     TAVIK_FIELD(kind, " `open`, `clutch_lsd` or `spool`."), TAVIK_FIELD(preload, ""),
                     TAVIK_FIELD(power_ramp, ""), TAVIK_FIELD(coast_ramp, ""))

struct CarFuel {
  // A full tank of 60 litres at 0.75 kg per litre adds 45 kg on top of the chassis mass.
  float capacity;
  float level;
  float density;
  // Tied to the power produced: 300 g/kWh at 100 kW burns 30 kg an hour, or 40 litres at 0.75 kg
  // per litre. At zero power this figure alone would burn nothing, which is why `idle_draw`
  // exists.
  float bsfc;
  float idle_draw;
  Vec3 position;
  bool operator==(const CarFuel&) const = default;
};
TAVIK_REFLECT_STRUCT(CarFuel, "tavik_world_api::components::CarFuel",
                     " Fuel tank. Mirrors `tavik_vehicle::FuelSetup`. The tank's mass is *not* part\n"
                     " of the chassis collider \u2014 the composer hangs it on the rigid body as\n"
                     " additional mass properties at `position`, so burning fuel lightens the car\n"
                     " and moves its centre of mass toward the dry balance.",
                     TAVIK_FIELD(capacity, " Litres."), TAVIK_FIELD(level, ""), TAVIK_FIELD(density, " kg per litre."),
                     TAVIK_FIELD(bsfc, " Brake-specific fuel consumption, g/kWh."),
                     TAVIK_FIELD(idle_draw, " Litres per hour with the engine turning but making no useful power."),
                     TAVIK_FIELD(position, " Tank centre, chassis-local."))

struct CarPacejkaCurve {
  float b;
  float c;
  float e;
  // Caps the grip on this axis relative to vertical load: 1.2 under 4000 N allows about 4800 N
  // before load sensitivity is applied.
  float peak_mu;
  bool operator==(const CarPacejkaCurve&) const = default;
};
TAVIK_REFLECT_STRUCT(CarPacejkaCurve, "tavik_world_api::components::CarPacejkaCurve",
                     " One axis of a tire's Pacejka Magic Formula. Mirrors\n"
                     " `tavik_vehicle::PacejkaCurve`.",
                     TAVIK_FIELD(b, ""), TAVIK_FIELD(c, ""), TAVIK_FIELD(e, ""), TAVIK_FIELD(peak_mu, ""))

struct CarLoadSensitivity {
  // Falling grip is what makes weight transfer cost something. Two tires at 4000 N each with a
  // coefficient of 1 hold 8000 N together; shifted to 6000 N and 2000 N with coefficients of 0.9
  // and 1.1, they hold 5400 + 2200 = 7600 N.
  float reference_load;
  float falloff;
  bool operator==(const CarLoadSensitivity&) const = default;
};
TAVIK_REFLECT_STRUCT(CarLoadSensitivity, "tavik_world_api::components::CarLoadSensitivity",
                     " How `mu` falls off as vertical load rises.", TAVIK_FIELD(reference_load, ""),
                     TAVIK_FIELD(falloff, ""))

struct CarTire {
  // Links wheel speed to road speed and torque to force: at 0.3 m, 500 rpm rolls at about 15.7
  // m/s, and 300 Nm pushes with 1000 N.
  float radius;
  float width;
  float inertia;
  CarPacejkaCurve lateral;
  CarPacejkaCurve longitudinal;
  CarLoadSensitivity load_sensitivity;
  // The distance a tire rolls while its force builds up towards the steady value, so the lag
  // shrinks with speed: 0.5 m takes 0.05 s at 10 m/s but 0.5 s at 1 m/s.
  float relaxation_length;
  float camber_stiffness;
  // Slip is measured relative to road speed and becomes ill-defined as that nears zero, so the
  // curves above cannot hold a parked car on their own.
  float stiction_speed;
  bool operator==(const CarTire&) const = default;
};
TAVIK_REFLECT_STRUCT(CarTire, "tavik_world_api::components::CarTire",
                     " Tire tuning. Mirrors `tavik_vehicle::TireSetup`.", TAVIK_FIELD(radius, ""),
                     TAVIK_FIELD(width, ""), TAVIK_FIELD(inertia, ""), TAVIK_FIELD(lateral, ""),
                     TAVIK_FIELD(longitudinal, ""), TAVIK_FIELD(load_sensitivity, ""),
                     TAVIK_FIELD(relaxation_length, ""), TAVIK_FIELD(camber_stiffness, ""),
                     TAVIK_FIELD(stiction_speed,
                                 " Slip speed below which the tire blends to regularised Coulomb friction,\n"
                                 " which is what holds a stopped car still."))

struct CarDamperPoint {
  float velocity;
  float force;
  bool operator==(const CarDamperPoint&) const = default;
};
TAVIK_REFLECT_STRUCT(CarDamperPoint, "tavik_world_api::components::CarDamperPoint",
                     " One point on a damper curve: force at a given shaft velocity.", TAVIK_FIELD(velocity, " m/s."),
                     TAVIK_FIELD(force, " N."))

struct CarSuspensionTravel {
  float bump_stop;
  float droop;
  bool operator==(const CarSuspensionTravel&) const = default;
};
TAVIK_REFLECT_STRUCT(CarSuspensionTravel, "tavik_world_api::components::CarSuspensionTravel", "",
                     TAVIK_FIELD(bump_stop, ""), TAVIK_FIELD(droop, ""))

struct CarSuspension {
  float rest_length;
  // Convert a physical spring's rate before entering it. With a motion ratio of 0.8, spring travel
  // over wheel travel, a 50000 N/m spring counts as 50000 * 0.8 * 0.8 = 32000 N/m at the wheel.
  float spring_rate;
  // Compression and extension have separate curves, so the damper can resist one more than the
  // other. The same point type serves both, and a point's meaning depends on the list it is in.
  std::vector<CarDamperPoint> bump;
  std::vector<CarDamperPoint> rebound;
  CarSuspensionTravel travel;
  // For a 1200 kg car with even weight, each corner carries about 2943 N at rest, so a ceiling
  // near 29000 N fits the guideline.
  float max_force;
  float anti_roll_bar;
  float camber_at_rest;
  float camber_gain;
  float toe;
  bool operator==(const CarSuspension&) const = default;
};
TAVIK_REFLECT_STRUCT(CarSuspension, "tavik_world_api::components::CarSuspension",
                     " Suspension tuning, authored at the wheel: motion ratio is folded into the\n"
                     " rates, so these are wheel rates rather than spring rates. Mirrors\n"
                     " `tavik_vehicle::SuspensionSetup`.",
                     TAVIK_FIELD(rest_length, ""), TAVIK_FIELD(spring_rate, ""), TAVIK_FIELD(bump, ""),
                     TAVIK_FIELD(rebound, ""), TAVIK_FIELD(travel, ""),
                     TAVIK_FIELD(max_force,
                                 " Ceiling on the force one corner may transmit, N. Around ten times the\n"
                                 " static corner load."),
                     TAVIK_FIELD(anti_roll_bar, ""), TAVIK_FIELD(camber_at_rest, ""), TAVIK_FIELD(camber_gain, ""),
                     TAVIK_FIELD(toe, ""))

struct CarWheel {
  Vec3 offset;
  CarTire tire;
  CarSuspension suspension;
  // A torque, so the braking force depends on the tire: 1500 Nm on a 0.3 m radius asks for 5000 N
  // at the road, and grip decides how much of it is reached.
  float brake_torque;
  // Set per wheel and not per axle, so the data can also describe a car that steers its rear
  // wheels.
  bool steered;
  // The four shares should add up to 1 so that drive torque is neither lost nor created: even
  // four-wheel drive is 0.25 on each wheel. The wheels are separate records, so nothing in the
  // types checks the sum.
  float drive_share;
  bool operator==(const CarWheel&) const = default;
};
TAVIK_REFLECT_STRUCT(CarWheel, "tavik_world_api::components::CarWheel",
                     " A single vehicle wheel's placement and tuning. Plain [`Reflect`] data nested\n"
                     " inside [`CarPhysicsComponent`]; not a component in its own right.",
                     TAVIK_FIELD(offset, " Chassis-local suspension hardpoint; the wheel hangs below it."),
                     TAVIK_FIELD(tire, ""), TAVIK_FIELD(suspension, ""), TAVIK_FIELD(brake_torque, ""),
                     TAVIK_FIELD(steered, ""),
                     TAVIK_FIELD(drive_share,
                                 " Share of the drive torque delivered here; rear-drive is `0,0,0.5,0.5`."))

struct CarPhysicsComponent {
  ModelRef body;
  ModelRef left_wheel;
  ModelRef right_wheel;
  Mat4 transform;
  // Together with `chassis_density` this sets the dry mass: {0.9, 0.5, 2} is a box of 1.8 * 1 * 4
  // = 7.2 cubic metres, and 160 kg per cubic metre makes it 1152 kg. Fuel is added separately.
  Vec3 chassis_half_extents;
  float chassis_density;
  float max_steering_angle;
  // Divides the chassis step: 8 substeps of a 1/60 s step advance the vehicle by 1/480 s, about
  // 2.1 ms, at a time.
  std::uint32_t substeps;  // vehicle substeps per chassis step
  CarAero aero;
  CarEngine engine;
  CarClutch clutch;
  CarGearbox gearbox;
  CarDifferential differential;
  CarFuel fuel;
  // Each corner holds a complete copy of its tire and suspension, so a change meant for the whole
  // axle has to be made on both sides.
  CarWheel front_left;
  CarWheel front_right;
  CarWheel rear_left;
  CarWheel rear_right;
  bool operator==(const CarPhysicsComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(CarPhysicsComponent, "tavik_world_api::components::CarPhysicsComponent",
                     " Authors a car on an entity. The physics composer streams in the body + wheel\n"
                     " models, builds a dynamic rigid-body chassis in the physics engine and drives it through\n"
                     " `tavik_vehicle::Vehicle` from the sibling [`CarControlsComponent`].\n"
                     "\n"
                     " The tuning mirrors `tavik_vehicle::VehicleSetup` field for field so designers\n"
                     " author the simulation's own parameters directly in world YAML; the composer\n"
                     " converts it once at registration.",
                     TAVIK_FIELD(body, ""), TAVIK_FIELD(left_wheel, ""), TAVIK_FIELD(right_wheel, ""),
                     TAVIK_FIELD(transform,
                                 " Initial placement as a column-major `Mat4`; same contract as\n"
                                 " [`SpawnComponent`]. The live transform is owned by the scene hierarchy."),
                     TAVIK_FIELD(chassis_half_extents, ""), TAVIK_FIELD(chassis_density, ""),
                     TAVIK_FIELD(max_steering_angle, ""),
                     TAVIK_FIELD(substeps, " Vehicle inner-loop substeps per chassis step."), TAVIK_FIELD(aero, ""),
                     TAVIK_FIELD(engine, ""), TAVIK_FIELD(clutch, ""), TAVIK_FIELD(gearbox, ""),
                     TAVIK_FIELD(differential, ""), TAVIK_FIELD(fuel, ""), TAVIK_FIELD(front_left, ""),
                     TAVIK_FIELD(front_right, ""), TAVIK_FIELD(rear_left, ""), TAVIK_FIELD(rear_right, ""))

// The driver's inputs: pedals 0..=1, steering -1..=1 (positive steers right);
// the shift flags are requests the gearbox edge-detects.
struct CarControlsComponent {
  float throttle;
  float brake;
  float steering;
  // Runs the opposite way to what the name may suggest: a zeroed record leaves the clutch engaged,
  // with the pedal up.
  float clutch;  // 0 released (engaged), 1 depressed (disengaged)
  // A second shift needs the flag to be seen false in between: true, true, false, true over four
  // physics steps asks for two shifts. Clearing and setting it again between two steps goes
  // unnoticed.
  bool shift_up;
  bool shift_down;
  // Unlike the shift flags this is a held state, so it has to stay true while the engine is being
  // cranked.
  bool ignition;
  bool operator==(const CarControlsComponent&) const = default;
};
TAVIK_REFLECT_STRUCT(CarControlsComponent, "tavik_world_api::components::CarControlsComponent",
                     " Runtime-only driver state for a [`CarPhysicsComponent`]: written by the app,\n"
                     " read by the physics composer each substep. `throttle`, `brake` and `clutch`\n"
                     " are `0..=1`, `steering` is `-1..=1` and positive steers right.\n"
                     "\n"
                     " Gear selection is a *request*, not a set: the gearbox owns the gear and edge-\n"
                     " detects `shift_up`/`shift_down`, so a flag held for a whole frame (several\n"
                     " physics steps) still shifts exactly once.",
                     TAVIK_FIELD(throttle, ""), TAVIK_FIELD(brake, ""), TAVIK_FIELD(steering, ""),
                     TAVIK_FIELD(clutch, " 0 released (engaged), 1 depressed (disengaged)."), TAVIK_FIELD(shift_up, ""),
                     TAVIK_FIELD(shift_down, ""), TAVIK_FIELD(ignition, " Held to crank a stalled engine."))

}  // namespace tavik_world_api::components
