#include "benchmark_scene.hpp"
#include "neural_materials.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

#include "animated_props.hpp"
#include "camera_clearance.hpp"
#include "navmesh.hpp"
#include "procedural.hpp"
#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_entity/components.hpp"
#include "tavik_hdri_streamer/hdri.hpp"
#include "tavik_terrain/tiles.hpp"
#include "tavik_terrain_streamer/terrain_material.hpp"
#include "tavik_world_api/components.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_scene_cook {
namespace {

namespace proc = procedural;
namespace writers = tavik_model_streamer::archive_writers;
using namespace parts;
using tavik_material_streamer::MaterialAsset;
using tavik_material_streamer::MaterialAssetList;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr std::uint32_t kTextureSize = 1024;
// Bit 0 of a material's flag byte: its texels below the alpha cutoff are cut out.
constexpr std::uint8_t kAlphaTestedMaterial = 0x01;
// The leaves' cutoff, which their colour textures' levels keep the leaf shapes for.
constexpr float kLeafAlphaCutoff = 0.5f;
// Trees sway in the wind: a vertex moves by the wind times this times its
// height above the tree's foot (a 12 m crown moves a few decimetres). Each
// species' placements share this many animated copies.
constexpr std::uint8_t kWindMeshType = 0;
constexpr float kTreeWindParameter = 0.012f;
constexpr std::uint64_t kTreeWindInstances = 8;
constexpr std::uint32_t kTerrainSize = 1025;
constexpr float kTerrainSpacing = 1.0f;
// Bodies collide with every fourth terrain sample (257 x 257 samples, 131,072
// triangles): the same surface where the ground is flat, as in the town, and
// a BVH Bullet builds in a fraction of a second when the mesh streams in.
constexpr std::uint32_t kTerrainCollisionStride = 4;
// Metres of ground one repeat of the terrain's textures covers: their 1024
// texels then come to 1.6 cm each, and the grass's finest noise to a hand's
// width, where stretched once over the whole kilometre a texel was a metre
// and lit grass one flat colour.
constexpr float kGroundTextureTile = 16.0f;
// With the tiled ground (`CookOptions::tiled_ground`) the ground's colour is
// not stored: the terrain draws each page of its colour texture when a frame
// wants it, blending the grass, rock and sand colours (tiled inputs) by a
// weight map. The colour texture spans the whole terrain once, 6.25 cm a
// texel; inside it the layers repeat every ground tile and the weights every
// two.
constexpr std::uint32_t kTerrainColourSize = 16384;
constexpr std::uint32_t kTerrainWeightsSize = 2048;
constexpr float kTerrainExtent = static_cast<float>(kTerrainSize - 1) * kTerrainSpacing;
// Layer texels (level 0) across the colour texture.
constexpr std::uint32_t kTerrainInputScale =
    static_cast<std::uint32_t>(kTerrainExtent / kGroundTextureTile) * kTextureSize;
// Of the tiled terrain model's material list: the one with the drawn colour.
constexpr std::uint32_t kTerrainDrawnMaterial = 3;
constexpr proc::Basin kLake{170.0f, 150.0f, 80.0f, 6.0f};
constexpr float kWaterLevel = -1.5f;
constexpr proc::Plateau kTown{-150.0f, -110.0f, 100.0f, 6.0f};
constexpr std::uint32_t kBuildingCount = 32;
constexpr std::uint32_t kRockVariants = 6;
constexpr std::uint32_t kLampColours = 8;
constexpr std::uint32_t kLampCount = 72;
constexpr float kFieldOfView = 0.87f;
constexpr float kAspect = 16.0f / 9.0f;
constexpr float kBlock = 26.0f;  // of the town's grid, metres
constexpr float kStreetsSize = 6.0f * kBlock + 10.0f;
constexpr std::uint32_t kTownNavTiles = 4;  // a side of the town's navigation mesh

// Layer types of the material model's layers.
constexpr std::uint8_t kGgxReflection = 1;
constexpr std::uint8_t kGgxTransmission = 2;
constexpr std::uint8_t kSkin = 3;

struct Family {
  std::string_view name;
  proc::Pattern pattern;
  std::array<float, 3> tint;
};
constexpr std::array<Family, 16> kFamilies{{
    {"grass", proc::Pattern::Grass, {0.35f, 0.55f, 0.2f}},
    {"rock", proc::Pattern::Rock, {0.5f, 0.48f, 0.45f}},
    {"sand", proc::Pattern::Sand, {0.8f, 0.72f, 0.5f}},
    {"bark-oak", proc::Pattern::Bark, {0.4f, 0.3f, 0.2f}},
    {"bark-pine", proc::Pattern::Bark, {0.45f, 0.28f, 0.18f}},
    {"bark-birch", proc::Pattern::Bark, {0.85f, 0.82f, 0.78f}},
    {"bark-beech", proc::Pattern::Bark, {0.5f, 0.47f, 0.42f}},
    {"leaves-oak", proc::Pattern::Leaves, {0.25f, 0.45f, 0.12f}},
    {"leaves-pine", proc::Pattern::Leaves, {0.12f, 0.3f, 0.12f}},
    {"leaves-birch", proc::Pattern::Leaves, {0.45f, 0.6f, 0.2f}},
    {"leaves-beech", proc::Pattern::Leaves, {0.35f, 0.5f, 0.15f}},
    {"brick", proc::Pattern::Brick, {0.6f, 0.3f, 0.22f}},
    {"plaster", proc::Pattern::Plaster, {0.85f, 0.83f, 0.78f}},
    {"metal", proc::Pattern::Metal, {0.7f, 0.7f, 0.72f}},
    {"asphalt", proc::Pattern::Asphalt, {0.2f, 0.2f, 0.22f}},
    {"concrete", proc::Pattern::Concrete, {0.6f, 0.6f, 0.58f}},
}};
enum FamilyIndex : std::size_t { Grass, Rock, Sand, Bark0, Leaves0 = 7, Brick = 11, Plaster, Metal, Asphalt, Concrete };
constexpr std::array<const char*, 3> kEncodings{"color", "normal", "mask"};

constexpr std::array<proc::TreeSpecies, 4> kSpecies{{
    {7.0f, 0.35f, 3, 4, 0.7f, 1.1f, 10},
    {11.0f, 0.3f, 3, 5, 0.9f, 0.8f, 8},
    {9.0f, 0.2f, 3, 3, 0.5f, 0.9f, 8},
    {8.0f, 0.4f, 4, 3, 0.8f, 0.9f, 10},
}};
constexpr std::array<const char*, 4> kSpeciesNames{"oak", "pine", "birch", "beech"};

struct Slot {
  Cid cid;
  MeshStats stats;
  std::string name;
};

struct Instance {
  std::size_t model;  // index into the model list
  Mat4 transform;
  float radius;  // of the bounding sphere, for the view count
};

MaterialAsset textured(std::string name, std::array<float, 4> color, const Cid& base, const Cid& normal,
                       const Cid& mask) {
  MaterialAsset m = material(std::move(name), color, base);
  m.normal_asset_ref = normal;
  m.occlusion_asset_ref = mask;
  m.aux_u32 = 1;  // one layer
  return m;
}

// A glowing material of `radiance`, in watts per square metre and steradian.
MaterialAsset emissive(std::string name, std::array<float, 3> radiance) {
  MaterialAsset m = material(std::move(name), {1, 1, 1, 1}, std::nullopt);
  m.radiance = radiance;
  m.aux_u32 = 1;
  return m;
}

MaterialAsset glass(std::string name) {
  MaterialAsset m = material(std::move(name), {0.9f, 0.95f, 1.0f, 0.2f}, std::nullopt);
  m.layers[0].layer_type = kGgxTransmission;
  m.layers[0].layer_factors = {0.05f, 1.5f, 0.0f};  // roughness, index of refraction
  m.aux_u32 = 1;
  return m;
}

MaterialAsset conductor(std::string name, tavik_material_api::ConductorType type, float roughness,
                        std::optional<Cid> texture) {
  MaterialAsset m = material(std::move(name), {1, 1, 1, 1}, texture);
  m.layers[0].is_conductor = true;
  m.layers[0].conductor_type = type;
  m.layers[0].layer_type = kGgxReflection;
  m.layers[0].layer_factors = {roughness, 0.0f, 0.0f};
  m.aux_u32 = 1;
  return m;
}

// A painted base under a clear coat: the layered material model.
MaterialAsset coated(std::string name, std::array<float, 4> color) {
  MaterialAsset m = material(std::move(name), color, std::nullopt);
  m.layers[1].base_color = {1, 1, 1, 1};
  m.layers[1].layer_type = kGgxReflection;
  m.layers[1].layer_factors = {0.1f, 1.5f, 0.001f};  // roughness, index of refraction, thickness
  m.aux_u32 = 2;
  return m;
}

tavik_model_api::ModelAsset multi_mesh_model(const std::vector<Cid>& meshes, const Cid& materials) {
  tavik_model_api::ModelAsset model;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    tavik_model_api::NodeAsset node;
    node.transform = kIdentity;
    node.mesh_id = i;
    model.model_hierarchy_asset.root_node_indices.push_back(static_cast<std::uint32_t>(i));
    model.model_hierarchy_asset.node_assets.push_back(node);
    model.meshes.emplace(i, meshes[i]);
  }
  model.material_batch_assets = {tavik_model_api::MaterialBatchAsset{{}, 0}};
  model.material_assets = materials;
  return model;
}

// Each bone at its offset from its parent; the inverse binds undo the bones' places in the model.
// A rear-driven hatchback of 1200 kg: soft damped suspension, magic-formula
// tyres, six forward gears. Its wheels hang at the car's hubs.
tavik_world_api::components::CarPhysicsComponent car_physics(const Cid& body, const Cid& wheel, const Mat4& transform,
                                                             const std::array<Vec3, 4>& hubs) {
  namespace components = tavik_world_api::components;
  constexpr float kRestLength = 0.3f;
  const auto wheel_at = [&](std::size_t i) {
    const bool front = i < 2;
    components::CarWheel w{};
    w.offset = {hubs[i][0], hubs[i][1] + kRestLength, hubs[i][2]};
    w.tire = {0.33f, 0.24f, 1.2f, {10.0f, 1.3f, 0.97f, 1.0f}, {10.0f, 1.9f, 0.97f, 1.05f}, {3000.0f, 0.1f},
              0.3f,  0.1f,  0.5f};
    w.suspension = {kRestLength,
                    30000.0f,
                    {{0.0f, 0.0f}, {1.0f, 3000.0f}, {4.0f, 6000.0f}},
                    {{0.0f, 0.0f}, {1.0f, 3500.0f}, {4.0f, 7000.0f}},
                    {0.12f, 0.1f},
                    50000.0f,
                    5000.0f,
                    -1.0f,
                    0.1f,
                    0.1f};
    w.brake_torque = 2500.0f;
    w.steered = front;
    w.drive_share = front ? 0.0f : 0.5f;
    return w;
  };
  components::CarPhysicsComponent car{};
  car.body = components::ModelRef{body};
  car.left_wheel = components::ModelRef{wheel};
  car.right_wheel = components::ModelRef{wheel};
  car.transform = transform;
  // The collision box is the body's lower box (0.3 to 0.95 m over its base,
  // centred on the wheel mounts): its floor clears the ground the sprung wheels
  // stand on, so at rest the springs carry the whole car.
  car.chassis_half_extents = {0.9f, 0.33f, 2.2f};
  car.chassis_density = 1200.0f / (8.0f * 0.9f * 0.33f * 2.2f);
  car.max_steering_angle = 0.6f;
  car.substeps = 4;
  car.aero = {2.0f, 0.32f, -0.1f, 0.5f, 0.5f, 1.225f};
  car.engine = {{{0.0f, 150.0f}, {1000.0f, 200.0f}, {4000.0f, 300.0f}, {7000.0f, 250.0f}},
                0.2f,
                900.0f,
                2.0f,
                0.3f,
                7000.0f,
                200.0f,
                10.0f,
                0.005f,
                400.0f,
                80.0f};
  car.clutch = {400.0f, 0.3f, 2.0f, 2500.0f, true};
  car.gearbox = {
      {-3.2f, 0.0f, 3.5f, 2.2f, 1.5f, 1.1f, 0.9f, 0.75f}, 3.7f, 0.15f, 0.05f, 0.9f, 2.0f, true, 6500.0f, 2500.0f};
  car.differential = {components::CarDifferentialKind::Open, 0.0f, 0.0f, 0.0f};
  car.fuel = {50.0f, 40.0f, 0.74f, 250.0f, 0.8f, {0.0f, 0.3f, -1.2f}};
  car.front_left = wheel_at(0);
  car.front_right = wheel_at(1);
  car.rear_left = wheel_at(2);
  car.rear_right = wheel_at(3);
  return car;
}

writers::SkeletonSource walker_skeleton(const proc::Humanoid& humanoid) {
  writers::SkeletonSource skeleton;
  std::vector<Vec3> global;
  for (std::size_t b = 0; b < humanoid.offsets.size(); ++b) {
    const Vec3& o = humanoid.offsets[b];
    const Vec3 g = humanoid.parents[b]
                       ? Vec3{global[*humanoid.parents[b]][0] + o[0], global[*humanoid.parents[b]][1] + o[1],
                              global[*humanoid.parents[b]][2] + o[2]}
                       : o;
    global.push_back(g);
    skeleton.bind_pose.push_back(translation(o[0], o[1], o[2]));
    skeleton.ibms.push_back(translation(-g[0], -g[1], -g[2]));
    skeleton.parents.push_back(humanoid.parents[b]);
  }
  // Two bones on the ground below the body, which skin nothing: the walk's
  // own motion over the ground, then the route the walker is steered along.
  for (int ground = 0; ground < 2; ++ground) {
    skeleton.bind_pose.push_back(kIdentity);
    skeleton.ibms.push_back(kIdentity);
    skeleton.parents.push_back(std::nullopt);
  }
  return skeleton;
}

// Seconds of the walker's clip: six strides of one second.
constexpr float kWalkSeconds = 6.0f;
// Its keys, four a second.
constexpr float kWalkKeyStep = 0.25f;
// Metres a second the walker covers, and the rate it turns at on its bends.
constexpr float kWalkSpeed = 1.2f;
constexpr float kWalkTurnRate = 0.9f;

// A path over the ground keyed as a bone's translation and turn about the
// vertical: it sets off along +z and turns at `turn(t)` radians a second,
// each key's step taken at the heading midway through it.
void ground_path(writers::AnimationSource& animation, std::uint32_t bone, float (*turn)(float)) {
  const auto keys = static_cast<std::uint32_t>(animation.time_points.size());
  writers::ChannelSource moved{keys, 0, static_cast<std::uint32_t>(animation.data.size()), 3 * keys, 0, 0, 0, 0, bone};
  std::vector<float> headings;
  float x = 0.0f, z = 0.0f, heading = 0.0f;
  for (std::uint32_t k = 0; k < keys; ++k) {
    if (k > 0) {
      const float t = animation.time_points[k - 1];
      const float middle = heading + 0.5f * kWalkKeyStep * turn(t);
      x += kWalkSpeed * kWalkKeyStep * std::sin(middle);
      z += kWalkSpeed * kWalkKeyStep * std::cos(middle);
      heading += kWalkKeyStep * turn(t);
    }
    animation.data.insert(animation.data.end(), {x, 0.0f, z});
    headings.push_back(heading);
  }
  animation.channels.push_back(moved);
  writers::ChannelSource turned{keys, 0, static_cast<std::uint32_t>(animation.data.size()), 4 * keys, 0, 0, 0, 1, bone};
  for (const float h : headings) {
    const auto q = axis_angle({0, 1, 0}, h);
    animation.data.insert(animation.data.end(), q.begin(), q.end());
  }
  animation.channels.push_back(turned);
  animation.max_target = std::max(animation.max_target, bone);
}

// The walk's bends: straight on, a bend to the left, straight on, a bend back
// to the right, so that it ends heading as it started.
float walk_turn(float t) {
  if (t >= 1.5f && t < 3.0f) return kWalkTurnRate;
  if (t >= 4.5f && t < 6.0f) return -kWalkTurnRate;
  return 0.0f;
}
// The route's bends come in the other order and at other times: the walker
// finds each in its walk when the route comes to it.
float route_turn(float t) {
  if (t >= 0.5f && t < 2.0f) return -kWalkTurnRate;
  if (t >= 3.5f && t < 5.0f) return kWalkTurnRate;
  return 0.0f;
}

// Six strides of a walk cycle of one second: thighs and arms swing in
// opposite phases, the shins bend on the back swing. The first ground bone
// carries the walk over the ground along its bends, the second the route.
writers::AnimationSource walk_animation(const proc::Humanoid& humanoid) {
  writers::AnimationSource animation;
  animation.duration = kWalkSeconds;
  const auto keys = static_cast<std::uint32_t>(std::lround(kWalkSeconds / kWalkKeyStep)) + 1;
  for (std::uint32_t k = 0; k < keys; ++k) animation.time_points.push_back(static_cast<float>(k) * kWalkKeyStep);
  const auto channel = [&](std::uint32_t bone, const std::array<float, 4>& angles) {
    writers::ChannelSource c;
    c.key_count = keys;
    c.data_offset = static_cast<std::uint32_t>(animation.data.size());
    c.data_count = 4 * keys;
    c.output_type = 1;  // rotation
    c.target = bone;
    for (std::uint32_t k = 0; k < keys; ++k) {
      const auto q = axis_angle({1, 0, 0}, angles[k % angles.size()]);
      animation.data.insert(animation.data.end(), q.begin(), q.end());
    }
    animation.channels.push_back(c);
    animation.max_target = std::max(animation.max_target, bone);
  };
  channel(humanoid.left_thigh, {0.45f, 0.0f, -0.45f, 0.0f});
  channel(humanoid.right_thigh, {-0.45f, 0.0f, 0.45f, 0.0f});
  channel(humanoid.left_shin, {0.0f, 0.3f, 0.6f, 0.3f});
  channel(humanoid.right_shin, {0.6f, 0.3f, 0.0f, 0.3f});
  channel(humanoid.left_arm, {-0.35f, 0.0f, 0.35f, 0.0f});
  channel(humanoid.right_arm, {0.35f, 0.0f, -0.35f, 0.0f});
  const auto body = static_cast<std::uint32_t>(humanoid.offsets.size());
  ground_path(animation, body, walk_turn);
  ground_path(animation, body + 1, route_turn);
  return animation;
}

// Where an object of the scene stands: its variant (species, shape), its
// foot, its turn about the vertical and its size.
struct Placed {
  std::size_t variant;
  float x, y, z, yaw, size;
};

bool open_ground(float x, float z) {
  return std::hypot(x - kTown.x, z - kTown.z) > kTown.radius * 1.15f &&
         std::hypot(x - kLake.x, z - kLake.z) > kLake.radius * 1.05f;
}
// Half the side of the square the forest and the rocks are scattered over.
constexpr float kScatterExtent = static_cast<float>(kTerrainSize - 1) * kTerrainSpacing * 0.5f - 8.0f;

// The main sequence as it is framed (below), which the forest leaves a ride along.
CameraSequence framed_main_sequence(const proc::Heightfield& field);

// The crowns of the species' trees about their feet, as the cook grows them.
std::array<std::vector<clearance::Spheroid>, kSpecies.size()> species_crowns() {
  std::array<std::vector<clearance::Spheroid>, kSpecies.size()> shapes;
  for (std::size_t s = 0; s < kSpecies.size(); ++s) {
    shapes[s] = clearance::crown_around(proc::make_tree(static_cast<std::uint32_t>(400 + s), kSpecies[s]).leaves,
                                        clearance::kCrownParts);
  }
  return shapes;
}

// Metres the crowns keep from the main sequence's glide as framed: a ride
// is cut through the forest along it, its trees left out, so that the camera
// flies among the trees at the height it was framed at (a glide raised over
// the crowns would climb off the keys framed among them).
constexpr float kRideClearance = 1.5f;
// Seconds of the glide between the points the ride is cut around (a metre
// or two at the sequence's pace).
constexpr float kRideStep = 0.02f;

// Whether `crown` (a species' crown), placed by `at`, reaches within the
// ride's clearance of one of `ride`'s points.
bool in_ride(const std::vector<clearance::Spheroid>& crown, const Mat4& at, const std::vector<Vec3>& ride) {
  float across = 0.0f;
  for (const clearance::Spheroid& part : crown) {
    across = std::max(across, std::hypot(part.centre[0], part.centre[2]) + part.radius);
  }
  // A placement's scale, as `placement` puts it into the matrix.
  const float reach = across * std::hypot(at[0], at[2]) + kRideClearance;
  std::vector<clearance::Spheroid> placed;
  for (const Vec3& p : ride) {
    if (std::hypot(p[0] - at[12], p[2] - at[14]) > reach) continue;
    if (placed.empty()) {
      for (const clearance::Spheroid& part : crown) placed.push_back(clearance::placed(part, at));
    }
    for (const clearance::Spheroid& part : placed) {
      if (clearance::reach(part, p, kRideClearance) < 1.0f) return true;
    }
  }
  return false;
}

// The forest: trees scattered over the open ground, `crowns` (each
// species') kept out of the main sequence's ride.
std::vector<Placed> tree_placements(const proc::Heightfield& field,
                                    const std::array<std::vector<clearance::Spheroid>, kSpecies.size()>& crowns) {
  const CameraSequence main = framed_main_sequence(field);
  std::vector<Vec3> ride;
  for (float t = 0.0f; t <= main.times.back(); t += kRideStep) {
    ride.push_back(clearance::glide(main.times, main.eyes, t));
  }
  std::vector<Placed> trees;
  constexpr std::int32_t kTreeGrid = 130;
  for (std::int32_t j = 0; j < kTreeGrid; ++j) {
    for (std::int32_t i = 0; i < kTreeGrid; ++i) {
      const float step = 2.0f * kScatterExtent / static_cast<float>(kTreeGrid);
      const float x = -kScatterExtent + (static_cast<float>(i) + procedural::unit(800, i, j)) * step;
      const float z = -kScatterExtent + (static_cast<float>(j) + procedural::unit(801, i, j)) * step;
      if (!open_ground(x, z)) continue;
      const float h = field.height(x, z);
      // Forest on gentle slopes above the shore, thinning out on the heights.
      if (field.slope(x, z) > 0.7f || h < kWaterLevel + 1.0f || h > 70.0f) continue;
      if (procedural::unit(802, i, j) < 0.15f) continue;
      const Placed tree{
          procedural::hash(803, i, j) % kSpecies.size(), x, h, z, 2.0f * kPi * procedural::unit(805, i, j),
          0.75f + 0.5f * procedural::unit(804, i, j)};
      if (in_ride(crowns[tree.variant], placement(tree.x, tree.y, tree.z, tree.yaw, tree.size), ride)) continue;
      trees.push_back(tree);
    }
  }
  return trees;
}

std::vector<Placed> rock_placements(const proc::Heightfield& field) {
  std::vector<Placed> rocks;
  constexpr std::int32_t kRockGrid = 64;
  for (std::int32_t j = 0; j < kRockGrid; ++j) {
    for (std::int32_t i = 0; i < kRockGrid; ++i) {
      const float step = 2.0f * kScatterExtent / static_cast<float>(kRockGrid);
      const float x = -kScatterExtent + (static_cast<float>(i) + procedural::unit(900, i, j)) * step;
      const float z = -kScatterExtent + (static_cast<float>(j) + procedural::unit(901, i, j)) * step;
      if (!open_ground(x, z) || procedural::unit(902, i, j) < 0.4f) continue;
      const float size = 0.5f + 2.5f * procedural::unit(903, i, j) * procedural::unit(904, i, j);
      rocks.push_back({procedural::hash(905, i, j) % kRockVariants, x, field.height(x, z) - 0.2f * size, z,
                       2.0f * kPi * procedural::unit(906, i, j), size});
    }
  }
  return rocks;
}

// Building `b` in a 6 x 6 grid around the plaza, the plaza's four cells left open.
Placed building_placement(std::uint32_t b) {
  std::uint32_t cell = b;
  if (cell >= 14) cell += 2;
  if (cell >= 20) cell += 2;
  const float gx = (static_cast<float>(cell % 6) - 2.5f) * kBlock;
  const float gz = (static_cast<float>(cell / 6) - 2.5f) * kBlock;
  const float yaw = static_cast<float>(procedural::hash(700, static_cast<std::int32_t>(b), 0) % 4) * kPi * 0.5f;
  return {b, kTown.x + gx, kTown.height - 0.2f, kTown.z + gz, yaw, 1.0f};
}

// The main sequence as it is framed: from the forest's edge into the town,
// past the egg, over the lake and up onto the hills.
CameraSequence framed_main_sequence(const proc::Heightfield& field) {
  const auto ground = [&](float x, float z, float above) { return Vec3{x, field.height(x, z) + above, z}; };
  CameraSequence main{std::string(kMainSequenceCamera), {}, {}, {}};
  const std::array<std::array<float, 5>, 13> kMainKeys{{
      // x, z, height above the ground, target x, target z. In the town a key
      // stands in a street or over the roofs, as a wall nearby fills the view.
      {-420, 200, 6, -300, 80},
      {-340, 120, 5, -220, 20},
      {-270, 40, 8, -160, -60},
      {-220, -30, 26, -150, -110},
      {-202, -84, 6, -140, -95},
      {-175, -95, 3, -130, -105},
      {-195, -170, 14, -120, -60},
      {-100, -60, 12, 40, 60},
      {0, 20, 10, 120, 120},
      {90, 100, 6, 170, 150},
      {170, 222, 8, 170, 150},
      {260, 280, 30, 380, 380},
      {350, 380, 50, 480, 450},
  }};
  for (std::size_t k = 0; k < kMainKeys.size(); ++k) {
    const auto& key = kMainKeys[k];
    main.times.push_back(2.5f * static_cast<float>(k));
    Vec3 eye = ground(key[0], key[1], key[2]);
    if (std::hypot(key[0] - kLake.x, key[1] - kLake.z) < kLake.radius) eye[1] = std::max(eye[1], kWaterLevel + key[2]);
    main.eyes.push_back(eye);
    main.targets.push_back(ground(key[3], key[4], 2.0f));
  }
  return main;
}

// The crown of every tree of the scene where it stands, and the ground under
// them: the terrain, or the lake's water over it.
clearance::SceneCrowns scene_crowns(const proc::Heightfield& field) {
  const auto shapes = species_crowns();
  std::vector<clearance::Spheroid> crowns;
  for (const Placed& tree : tree_placements(field, shapes)) {
    const Mat4 at = placement(tree.x, tree.y, tree.z, tree.yaw, tree.size);
    for (const clearance::Spheroid& part : shapes[tree.variant]) crowns.push_back(clearance::placed(part, at));
  }
  return {[field](float x, float z) { return std::max(field.height(x, z), kWaterLevel); },
          clearance::CrownField(std::move(crowns))};
}

// The main sequence over `field`, as framed and kept clear of the crowns.
MainSequenceCourse main_sequence_course(const proc::Heightfield& field) {
  MainSequenceCourse course{framed_main_sequence(field), {}, scene_crowns(field)};
  course.cleared = clearance::kept_clear(course.framed, course.crowns);
  return course;
}

// Instances whose bounding spheres the camera at `eye`, looking at `target`, sees.
std::uint64_t triangles_in_view(const Vec3& eye, const Vec3& target, const std::vector<Instance>& instances,
                                const std::vector<std::uint64_t>& model_triangles) {
  Vec3 forward{target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  const float length = std::sqrt(forward[0] * forward[0] + forward[1] * forward[1] + forward[2] * forward[2]);
  for (float& f : forward) f /= length;
  const Vec3 right_raw{-forward[2], 0.0f, forward[0]};
  const float right_length = std::sqrt(right_raw[0] * right_raw[0] + right_raw[2] * right_raw[2]);
  const Vec3 right{right_raw[0] / right_length, 0.0f, right_raw[2] / right_length};
  const Vec3 up{right[1] * forward[2] - right[2] * forward[1], right[2] * forward[0] - right[0] * forward[2],
                right[0] * forward[1] - right[1] * forward[0]};
  const float tan_y = std::tan(kFieldOfView * 0.5f);
  const float tan_x = tan_y * kAspect;
  std::uint64_t total = 0;
  for (const Instance& instance : instances) {
    const Vec3 d{instance.transform[12] - eye[0], instance.transform[13] - eye[1], instance.transform[14] - eye[2]};
    const float z = d[0] * forward[0] + d[1] * forward[1] + d[2] * forward[2];
    if (z + instance.radius < 0.1f || z - instance.radius > 3000.0f) continue;
    const float x = d[0] * right[0] + d[1] * right[1] + d[2] * right[2];
    const float y = d[0] * up[0] + d[1] * up[1] + d[2] * up[2];
    const float slack_x = instance.radius * std::sqrt(1.0f + tan_x * tan_x);
    const float slack_y = instance.radius * std::sqrt(1.0f + tan_y * tan_y);
    if (std::fabs(x) > z * tan_x + slack_x || std::fabs(y) > z * tan_y + slack_y) continue;
    total += model_triangles[instance.model];
  }
  return total;
}

}  // namespace

std::vector<std::array<float, 4>> graded_cube(std::uint32_t size) {
  // A late-autumn look on display values: cool shadows and a little less
  // saturation. The shadows' tint fades out towards black, which stays black,
  // and towards white, which stays white. The highlights take no warm cast:
  // on display values it turns the pale sky, the brightest part of most
  // views, grey.
  constexpr float kShadowTintFullAt = 0.1f;
  std::vector<std::array<float, 4>> data = identity_cube(size);
  for (auto& texel : data) {
    const float luma = 0.2126f * texel[0] + 0.7152f * texel[1] + 0.0722f * texel[2];
    const float shadow = (1.0f - luma) * std::min(luma / kShadowTintFullAt, 1.0f);
    const std::array<float, 3> lift{0.01f, 0.01f, 0.03f};
    for (std::size_t k = 0; k < 3; ++k) {
      texel[k] = std::clamp(luma + (texel[k] - luma) * 0.9f + lift[k] * shadow, 0.0f, 1.0f);
    }
  }
  return data;
}

// The terrain layers' weights, `size` x `size` RGBA8 texels that tile: red
// grass, green rock, blue sand, alpha the absent fourth layer (0); patches of
// rock and of sand in the grass, summing to one everywhere.
std::vector<std::uint8_t> terrain_weights(std::uint32_t size) {
  namespace proc = procedural;
  // Each lattice point's noise blended with its copies one period away, so the image tiles.
  const auto tiling_noise = [](std::uint32_t seed, float u, float v) {
    constexpr float kCells = 6.0f;
    const auto at = [&](float x, float y) { return proc::fbm(seed, x * kCells, y * kCells, 4); };
    return at(u, v) * (1 - u) * (1 - v) + at(u - 1, v) * u * (1 - v) + at(u, v - 1) * (1 - u) * v +
           at(u - 1, v - 1) * u * v;
  };
  const auto smoothstep = [](float lo, float hi, float x) {
    const float t = std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
  };
  std::vector<std::uint8_t> rgba(std::size_t{size} * size * 4);
  for (std::uint32_t j = 0; j < size; ++j) {
    for (std::uint32_t i = 0; i < size; ++i) {
      const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(size);
      const float v = (static_cast<float>(j) + 0.5f) / static_cast<float>(size);
      const float rock = smoothstep(0.1f, 0.3f, tiling_noise(971, u, v));
      const float sand = smoothstep(0.15f, 0.35f, tiling_noise(977, u, v)) * (1 - rock);
      const auto rock_code = static_cast<std::uint8_t>(std::lround(rock * 255));
      const auto sand_code = static_cast<std::uint8_t>(std::lround(sand * 255));
      std::uint8_t* texel = &rgba[(std::size_t{j} * size + i) * 4];
      texel[0] = static_cast<std::uint8_t>(255 - rock_code - std::min<int>(sand_code, 255 - rock_code));
      texel[1] = rock_code;
      texel[2] = static_cast<std::uint8_t>(std::min<int>(sand_code, 255 - rock_code));
      texel[3] = 0;
    }
  }
  return rgba;
}

std::optional<procedural::PatternImages> family_images(std::string_view family, std::uint32_t size) {
  for (std::size_t f = 0; f < kFamilies.size(); ++f) {
    if (kFamilies[f].name == family) {
      return proc::make_pattern(kFamilies[f].pattern, 1000 + static_cast<std::uint32_t>(f), size, kFamilies[f].tint);
    }
  }
  return std::nullopt;
}

MainSequenceCourse benchmark_main_sequence() {
  return main_sequence_course(proc::make_terrain(17, kTerrainSize, kTerrainSpacing, kLake, kTown));
}

std::expected<CookedScene, CookError> cook_benchmark_scene(ObjectSink& sink, const CookOptions& options,
                                                           CookReport& report) {
  const proc::Heightfield field = proc::make_terrain(17, kTerrainSize, kTerrainSpacing, kLake, kTown);

  // Every object that takes real work is one job; jobs fill their own slots.
  std::vector<std::function<std::expected<void, CookError>()>> jobs;
  std::vector<Slot> textures(kFamilies.size() * 3);
  const bool tiled_ground = options.tiled_ground;
  // The tiled terrain's inputs: its layers' colours, then the weights.
  constexpr std::array<std::size_t, 3> kTerrainLayers{Grass, Rock, Sand};
  std::vector<Slot> terrain_inputs(tiled_ground ? kTerrainLayers.size() + 1 : 0);
  for (std::size_t f = 0; f < kFamilies.size(); ++f) {
    // One job per family: its images are made once for its three textures.
    jobs.emplace_back([&, f]() -> std::expected<void, CookError> {
      proc::PatternImages images = *family_images(kFamilies[f].name, kTextureSize);
      const auto layer = std::find(kTerrainLayers.begin(), kTerrainLayers.end(), f);
      if (tiled_ground && layer != kTerrainLayers.end()) {
        Slot& slot = terrain_inputs[static_cast<std::size_t>(layer - kTerrainLayers.begin())];
        slot.name = "bench-terrain-" + std::string(kFamilies[f].name) + "-color";
        auto cid = store_texture(sink, slot.name, images.color, kTextureSize, TextureEncoding::Bc7Srgb,
                                 &slot.stats.bytes, std::nullopt, tavik_texture_asset::TextureLayout::Tiled);
        if (!cid) return std::unexpected(cid.error());
        slot.cid = *cid;
      }
      constexpr std::array<TextureEncoding, 3> kKinds{TextureEncoding::Bc7Srgb, TextureEncoding::Bc5,
                                                      TextureEncoding::Bc4};
      const std::array<std::vector<std::uint8_t>*, 3> levels{&images.color, &images.normal, &images.mask};
      for (std::size_t e = 0; e < 3; ++e) {
        Slot& slot = textures[f * 3 + e];
        slot.name = "bench-" + std::string(kFamilies[f].name) + "-" + kEncodings[e];
        const bool leaf_colour = e == 0 && kFamilies[f].pattern == proc::Pattern::Leaves;
        auto cid = store_texture(sink, slot.name, std::move(*levels[e]), kTextureSize, kKinds[e], &slot.stats.bytes,
                                 leaf_colour ? std::optional(kLeafAlphaCutoff) : std::nullopt);
        if (!cid) return std::unexpected(cid.error());
        slot.cid = *cid;
      }
      return {};
    });
  }
  const auto mesh_job = [&](Slot& slot, std::string name, std::function<MeshSurface()> make, std::uint32_t material) {
    jobs.emplace_back(
        [&slot, &sink, name = std::move(name), make = std::move(make), material]() -> std::expected<void, CookError> {
          slot.name = name;
          auto cid = store_mesh(sink, name, make(), material, &slot.stats);
          if (!cid) return std::unexpected(cid.error());
          slot.cid = *cid;
          return {};
        });
  };
  if (tiled_ground) {
    jobs.emplace_back([&]() -> std::expected<void, CookError> {
      Slot& slot = terrain_inputs.back();
      slot.name = "bench-terrain-weights";
      auto cid = store_texture(sink, slot.name, terrain_weights(kTerrainWeightsSize), kTerrainWeightsSize,
                               TextureEncoding::Bc7Linear, &slot.stats.bytes, std::nullopt,
                               tavik_texture_asset::TextureLayout::Tiled);
      if (!cid) return std::unexpected(cid.error());
      slot.cid = *cid;
      return {};
    });
  }
  Slot terrain_mesh;
  // The terrain first: it takes longest.
  jobs.insert(jobs.begin(), [&]() -> std::expected<void, CookError> {
    terrain_mesh.name = "terrain";
    const MeshSurface collision = proc::heightfield_collision_surface(field, kTerrainCollisionStride);
    // The tiled ground's coordinates span the terrain once, its drawn colour texture.
    auto cid = store_mesh(sink, "terrain",
                          proc::heightfield_surface(field, tiled_ground ? kTerrainExtent : kGroundTextureTile),
                          tiled_ground ? kTerrainDrawnMaterial : 0, &terrain_mesh.stats, false, &collision);
    if (!cid) return std::unexpected(cid.error());
    terrain_mesh.cid = *cid;
    return {};
  });
  std::vector<Slot> rocks(kRockVariants);
  for (std::uint32_t r = 0; r < kRockVariants; ++r) {
    mesh_job(rocks[r], "rock-" + std::to_string(r), [r] { return proc::make_rock(300 + r, 5, 1.0f); }, 0);
  }
  std::vector<Slot> woods(kSpecies.size()), leaves(kSpecies.size());
  for (std::size_t s = 0; s < kSpecies.size(); ++s) {
    const auto seed = static_cast<std::uint32_t>(400 + s);
    mesh_job(
        woods[s], std::string("tree-") + kSpeciesNames[s] + "-wood",
        [seed, s] { return proc::make_tree(seed, kSpecies[s]).wood; }, 0);
    mesh_job(
        leaves[s], std::string("tree-") + kSpeciesNames[s] + "-leaves",
        [seed, s] { return proc::make_tree(seed, kSpecies[s]).leaves; }, 1);
  }
  // Each building's five meshes: walls, glass, roof, frames, lit windows (its materials 0 to 4).
  std::vector<std::array<Slot, 5>> buildings(kBuildingCount);
  std::vector<proc::Building> building_shapes(kBuildingCount);
  for (std::uint32_t b = 0; b < kBuildingCount; ++b) {
    jobs.emplace_back([&, b]() -> std::expected<void, CookError> {
      building_shapes[b] = proc::make_building(500 + b);
      const proc::Building& shape = building_shapes[b];
      const std::array<const MeshSurface*, 5> surfaces{&shape.walls, &shape.glass, &shape.roof, &shape.frames,
                                                       &shape.lit};
      constexpr std::array<const char*, 5> kParts{"walls", "glass", "roof", "frames", "lit"};
      for (std::uint32_t p = 0; p < 5; ++p) {
        Slot& slot = buildings[b][p];
        slot.name = "building-" + std::to_string(b) + "-" + kParts[p];
        auto cid = store_mesh(sink, slot.name, *surfaces[p], p, &slot.stats);
        if (!cid) return std::unexpected(cid.error());
        slot.cid = *cid;
      }
      return {};
    });
  }
  Slot pole, head, sculpture, egg, water, streets, plinth;
  mesh_job(pole, "lamp-pole", proc::make_lamp_pole, 0);
  mesh_job(head, "lamp-head", proc::make_lamp_head, 1);
  mesh_job(sculpture, "sculpture", [] { return proc::make_torus_knot(1.6f, 0.28f, 1600, 32); }, 0);
  mesh_job(egg, "egg", [] { return make_sphere(0.8f, 64, 96, 1.4f); }, 0);
  mesh_job(water, "water", [] { return make_grid(2.4f * kLake.radius, 96, nullptr); }, 0);
  // The walker: a skinned body and a cloth shirt; the car: body, glass, chrome and one wheel.
  const proc::Humanoid humanoid = proc::make_humanoid();
  Slot body, shirt;
  jobs.emplace_back([&]() -> std::expected<void, CookError> {
    body.name = "walker-body";
    auto cid = store_mesh(sink, body.name, humanoid.body, 0, &body.stats);
    if (!cid) return std::unexpected(cid.error());
    body.cid = *cid;
    shirt.name = "walker-shirt";
    cid = store_mesh(sink, shirt.name, humanoid.shirt, 1, &shirt.stats, true);
    if (!cid) return std::unexpected(cid.error());
    shirt.cid = *cid;
    return {};
  });
  std::array<Slot, 5> car_parts;
  jobs.emplace_back([&]() -> std::expected<void, CookError> {
    const proc::Car car = proc::make_car();
    const std::array<const MeshSurface*, 5> surfaces{&car.body, &car.glass, &car.chrome, &car.wheel_tyre,
                                                     &car.wheel_caps};
    constexpr std::array<const char*, 5> kParts{"body", "glass", "chrome", "wheel-tyre", "wheel-caps"};
    // Of the car's material list: paint, glass, tyres, chrome.
    constexpr std::array<std::uint32_t, 5> kMaterials{0, 1, 3, 2, 3};
    for (std::uint32_t p = 0; p < 5; ++p) {
      car_parts[p].name = std::string("car-") + kParts[p];
      auto cid = store_mesh(sink, car_parts[p].name, *surfaces[p], kMaterials[p], &car_parts[p].stats);
      if (!cid) return std::unexpected(cid.error());
      car_parts[p].cid = *cid;
    }
    return {};
  });
  // The town's paving, just above its levelled ground, and the plinth the sculpture and the egg stand on.
  mesh_job(streets, "streets", [] { return make_grid(kStreetsSize, 64, nullptr); }, 0);
  mesh_job(plinth, "plinth", [] { return proc::make_plinth(12.0f, 6.0f, 0.4f); }, 0);
  // The square's swinging sign (bracket, board) and the walker's bag.
  Slot sign_bracket, sign_board, bag;
  mesh_job(sign_bracket, "sign-bracket", props::make_sign_bracket, 0);
  mesh_job(sign_board, "sign-board", props::make_sign_board, 1);
  mesh_job(bag, "walker-bag", props::make_bag, 1);

  std::vector<std::optional<CookError>> failures(jobs.size());
  std::atomic<std::size_t> done = 0;
  std::mutex progress_mutex;
  const std::size_t total = jobs.size() + 1;
  const auto threads =
      static_cast<int>(options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency()));
  tbb::task_arena arena(threads);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, jobs.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) {
                          if (auto result = jobs[i](); !result) failures[i] = result.error();
                          const std::size_t now = ++done;
                          if (options.progress) {
                            std::lock_guard lock(progress_mutex);
                            options.progress(now, total);
                          }
                        }
                      });
  });
  for (const auto& failure : failures) {
    if (failure) return std::unexpected(*failure);
  }

  // Assembly, in a fixed order on this thread: materials, models, placements, the world.
  CookedScene scene;
  const auto tex = [&](std::size_t family, std::size_t encoding) { return textures[family * 3 + encoding].cid; };
  for (const Slot& slot : textures) scene.textures.emplace_back(slot.name, slot.cid);
  std::uint64_t material_count = 0;
  const auto store_list = [&](const std::string& name, MaterialAssetList list) -> std::expected<Cid, CookError> {
    material_count += list.material_assets.size();
    auto cid = store_material_list(sink, std::move(list));
    if (cid) scene.material_lists.emplace_back(name, *cid);
    return cid;
  };
  std::vector<std::pair<std::string, Cid>> models;
  std::vector<std::uint64_t> model_triangles;
  const auto store_model = [&](const std::string& name, const tavik_model_api::ModelAsset& model,
                               std::uint64_t triangles) -> std::expected<std::size_t, CookError> {
    auto cid = sink.put(ObjectKind::Model, tavik_model_api::serialize(model));
    if (!cid) return std::unexpected(cid.error());
    models.emplace_back(name, *cid);
    model_triangles.push_back(triangles);
    return models.size() - 1;
  };
#define TAVIK_TRY(variable, expression) \
  auto variable = (expression);         \
  if (!variable) return std::unexpected(std::move(variable.error()))

  const auto family_material = [&](const std::string& name, std::size_t family, std::array<float, 4> color) {
    return textured(name, color, tex(family, 0), tex(family, 1), tex(family, 2));
  };
  MaterialAssetList terrain_materials{{family_material("terrain-grass", Grass, {1, 1, 1, 1}),
                                       family_material("terrain-rock", Rock, {1, 1, 1, 1}),
                                       family_material("terrain-sand", Sand, {1, 1, 1, 1})}};
  if (tiled_ground) {
    for (const Slot& slot : terrain_inputs) scene.textures.emplace_back(slot.name, slot.cid);
    // The ground's colour, drawn page by page by the terrain (the "terrain"
    // generator, colour role) from the inputs below.
    const std::string terrain_colour_name = "bench-terrain-color";
    TAVIK_TRY(terrain_colour,
              store_generated_texture(sink, terrain_colour_name, kTerrainColourSize, CompressedFormat::Bc1RgbaSrgb,
                                      {std::string(tavik_terrain::kGeneratorName),
                                       tavik_terrain::encode_tile_params(0, {0, 0}, kTerrainInputScale, {1, 1})}));
    scene.textures.emplace_back(terrain_colour_name, *terrain_colour);
    // The drawn material is the last: the three before it keep the layers' own
    // textures, stored whole.
    MaterialAsset ground = material("terrain", {1, 1, 1, 1}, *terrain_colour);
    ground.aux_u32 = 1;  // one layer
    terrain_materials.material_assets.push_back(std::move(ground));
  }
  TAVIK_TRY(terrain_list, store_list("terrain", terrain_materials));
  TAVIK_TRY(terrain_model,
            store_model("terrain", single_mesh_model(terrain_mesh.cid, *terrain_list), terrain_mesh.stats.triangles));
  tavik_terrain_streamer::TerrainMaterialAsset terrain_material;
  for (std::size_t layer = 0; layer < kTerrainLayers.size(); ++layer) {
    const std::size_t family = kTerrainLayers[layer];
    terrain_material.layers[layer] =
        tiled_ground
            ? tavik_terrain_streamer::TerrainMaterialLayerAsset{terrain_inputs[layer].cid, std::nullopt, std::nullopt}
            : tavik_terrain_streamer::TerrainMaterialLayerAsset{tex(family, 0), tex(family, 1), tex(family, 2)};
  }
  if (tiled_ground) {
    // The first global input weighs the layers; the second is made resident
    // with it and read by nothing yet.
    terrain_material.terrain_texture_0_asset_ref = terrain_inputs.back().cid;
    terrain_material.terrain_texture_1_asset_ref = terrain_inputs.back().cid;
  } else {
    // The virtual texture's sources: the grass and rock colours it blends between.
    terrain_material.terrain_texture_0_asset_ref = tex(Grass, 0);
    terrain_material.terrain_texture_1_asset_ref = tex(Rock, 0);
  }
  TAVIK_TRY(terrain_material_cid,
            sink.put(ObjectKind::Material, tavik_terrain_streamer::write_terrain_material_asset(terrain_material)));
  scene.terrain_material = *terrain_material_cid;
  TAVIK_TRY(terrain,
            sink.put(ObjectKind::Model, write_terrain_asset(models[*terrain_model].second, *terrain_material_cid)));
  scene.terrain = *terrain;

  MaterialAsset water_material = glass("water");
  water_material.layers[0].base_color = {0.3f, 0.45f, 0.5f, 0.6f};
  water_material.normal_asset_ref = tex(Sand, 1);
  TAVIK_TRY(water_list, store_list("water", {{water_material}}));
  // The lake's waves: the model's override makes the water's normal map the
  // procedural water normal map, which the world regenerates every frame.
  tavik_model_api::ModelAsset water_asset = single_mesh_model(water.cid, *water_list);
  tavik_material_api::MaterialOverride waves;
  waves.name = water_material.name;
  waves.procedural_material_type = 0;
  water_asset.material_overrides = tavik_model_api::MaterialOverridesAsset{{waves}};
  TAVIK_TRY(water_model, store_model("water", water_asset, water.stats.triangles));

  std::vector<std::size_t> tree_models;
  for (std::size_t s = 0; s < kSpecies.size(); ++s) {
    MaterialAsset bark = family_material(std::string("bark-") + kSpeciesNames[s], Bark0 + s, {1, 1, 1, 1});
    MaterialAsset leaf = family_material(std::string("leaves-") + kSpeciesNames[s], Leaves0 + s, {1, 1, 1, 1});
    leaf.alpha_cutoff_threshold = kLeafAlphaCutoff;
    leaf.aux_u8 = kAlphaTestedMaterial;
    TAVIK_TRY(list, store_list(std::string("tree-") + kSpeciesNames[s], {{bark, leaf}}));
    tavik_model_api::ModelAsset tree = multi_mesh_model({woods[s].cid, leaves[s].cid}, *list);
    tree.procedural_mesh = tavik_model_api::ProceduralMeshAsset{
        kWindMeshType, std::bit_cast<std::uint32_t>(kTreeWindParameter), kTreeWindInstances};
    TAVIK_TRY(model, store_model(std::string("tree-") + kSpeciesNames[s], std::move(tree),
                                 woods[s].stats.triangles + leaves[s].stats.triangles));
    tree_models.push_back(*model);
  }
  std::vector<std::size_t> rock_models;
  for (std::uint32_t r = 0; r < kRockVariants; ++r) {
    const float shade = 0.8f + 0.05f * static_cast<float>(r);
    TAVIK_TRY(list,
              store_list("rock-" + std::to_string(r),
                         {{family_material("rock-" + std::to_string(r), Rock, {shade, shade, shade * 0.95f, 1})}}));
    TAVIK_TRY(model, store_model("rock-" + std::to_string(r), single_mesh_model(rocks[r].cid, *list),
                                 rocks[r].stats.triangles));
    rock_models.push_back(*model);
  }
  std::vector<std::size_t> building_models;
  constexpr std::array<tavik_material_api::ConductorType, 4> kRoofMetals{
      tavik_material_api::ConductorType::Cu, tavik_material_api::ConductorType::Zn,
      tavik_material_api::ConductorType::Fe, tavik_material_api::ConductorType::Al};
  for (std::uint32_t b = 0; b < kBuildingCount; ++b) {
    const std::string name = "building-" + std::to_string(b);
    const float hue = procedural::unit(600 + b, 0);
    const std::array<float, 4> paint{0.6f + 0.4f * hue, 0.55f + 0.3f * (1.0f - hue), 0.5f + 0.2f * hue, 1.0f};
    MaterialAsset walls = family_material(name + "-walls", b % 3 == 0 ? Brick : Plaster, paint);
    MaterialAsset roof = conductor(name + "-roof", kRoofMetals[b % kRoofMetals.size()], 0.35f, tex(Metal, 0));
    roof.normal_asset_ref = tex(Metal, 1);
    roof.occlusion_asset_ref = tex(Metal, 2);
    MaterialAsset frames = coated(name + "-frames", {0.1f + 0.2f * hue, 0.15f, 0.2f, 1.0f});
    const float warm = 0.7f + 0.3f * procedural::unit(600 + b, 1);
    MaterialAsset lit = emissive(name + "-lit", {12.0f, 9.0f * warm, 5.0f * warm});
    TAVIK_TRY(list, store_list(name, {{walls, glass(name + "-glass"), roof, frames, lit}}));
    std::uint64_t triangles = 0;
    std::vector<Cid> meshes;
    for (const Slot& slot : buildings[b]) {
      meshes.push_back(slot.cid);
      triangles += slot.stats.triangles;
    }
    TAVIK_TRY(model, store_model(name, multi_mesh_model(meshes, *list), triangles));
    building_models.push_back(*model);
  }
  std::vector<std::size_t> lamp_models;
  constexpr std::array<std::array<float, 3>, kLampColours> kLampLight{
      {{40, 32, 20}, {30, 30, 34}, {60, 40, 15}, {20, 26, 40}, {45, 20, 20}, {25, 40, 25}, {80, 70, 50}, {15, 12, 10}}};
  for (std::uint32_t c = 0; c < kLampColours; ++c) {
    const std::string name = "lamp-" + std::to_string(c);
    TAVIK_TRY(list,
              store_list(name, {{conductor(name + "-pole", tavik_material_api::ConductorType::Al, 0.5f, std::nullopt),
                                 emissive(name + "-glow", kLampLight[c])}}));
    TAVIK_TRY(model, store_model(name, multi_mesh_model({pole.cid, head.cid}, *list),
                                 pole.stats.triangles + head.stats.triangles));
    lamp_models.push_back(*model);
  }
  TAVIK_TRY(sculpture_list,
            store_list("sculpture",
                       {{conductor("sculpture-silver", tavik_material_api::ConductorType::Ag, 0.02f, std::nullopt)}}));
  TAVIK_TRY(sculpture_model,
            store_model("sculpture", single_mesh_model(sculpture.cid, *sculpture_list), sculpture.stats.triangles));
  MaterialAsset glow = emissive("egg-glow", {8.0f, 6.0f, 3.0f});
  glow.layers[0].base_color = {1.0f, 0.9f, 0.7f, 1.0f};
  TAVIK_TRY(egg_list, store_list("egg", {{glow}}));
  TAVIK_TRY(egg_model, store_model("egg", single_mesh_model(egg.cid, *egg_list), egg.stats.triangles));

  TAVIK_TRY(streets_list, store_list("streets", {{family_material("streets", Asphalt, {1, 1, 1, 1})}}));
  TAVIK_TRY(streets_model,
            store_model("streets", single_mesh_model(streets.cid, *streets_list), streets.stats.triangles));
  TAVIK_TRY(plinth_list, store_list("plinth", {{family_material("plinth", Concrete, {1, 1, 1, 1})}}));
  TAVIK_TRY(neural_materials, cook_neural_materials(sink));
  tavik_model_api::ModelAsset plinth_asset = single_mesh_model(plinth.cid, *plinth_list);
  plinth_asset.material_overrides = plinth_neural_overrides();
  TAVIK_TRY(plinth_model, store_model("plinth", plinth_asset, plinth.stats.triangles));

  // The walker: skin with its scattering profile, a cotton shirt, a walk along a route.
  MaterialAsset skin = material("walker-skin", {0.8f, 0.6f, 0.5f, 1.0f}, std::nullopt);
  skin.layers[0].layer_type = kSkin;
  skin.layers[0].diffusion_profile_type = tavik_material_api::DiffusionProfileType::HumanSkin;
  skin.aux_u32 = 1;
  TAVIK_TRY(walker_list,
            store_list("walker", {{skin, family_material("walker-shirt", Plaster, {0.3f, 0.4f, 0.7f, 1.0f})}}));
  TAVIK_TRY(skeleton, sink.put(ObjectKind::Animation, writers::write_skeleton(walker_skeleton(humanoid))));
  TAVIK_TRY(walker_walk, sink.put(ObjectKind::Animation, writers::write_animation(walk_animation(humanoid))));
  tavik_model_api::ModelAsset walker = multi_mesh_model({body.cid, shirt.cid}, *walker_list);
  // The body is skinned; the cloth-flagged shirt is simulated as cloth, which
  // takes a node of its own, not a skinned one.
  for (auto& node : walker.model_hierarchy_asset.node_assets) {
    if (node.mesh_id == 1) continue;
    node.skeleton = 0;
    node.animation = std::array<std::uint32_t, 2>{0, 0};
  }
  // The bag hangs below the right hand's bone and follows it.
  tavik_model_api::NodeAsset bag_node;
  bag_node.transform = kIdentity;
  bag_node.mesh_id = 2;
  bag_node.parent = tavik_model_api::BoneParent{0, props::kBagBone};
  walker.model_hierarchy_asset.root_node_indices.push_back(
      static_cast<std::uint32_t>(walker.model_hierarchy_asset.node_assets.size()));
  walker.model_hierarchy_asset.node_assets.push_back(bag_node);
  walker.meshes.emplace(2, bag.cid);
  walker.skeleton_assets = {*skeleton};
  walker.animation_assets = {*walker_walk};
  walker.skeleton_animation_mappings = {0u};
  TAVIK_TRY(walker_model,
            store_model("walker", walker, body.stats.triangles + shirt.stats.triangles + bag.stats.triangles));
  // The sign: its board swings on its own node, the bracket stands still.
  TAVIK_TRY(
      sign_list,
      store_list("square-sign", {{conductor("sign-bracket", tavik_material_api::ConductorType::Fe, 0.4f, std::nullopt),
                                  material("sign-board", {0.55f, 0.3f, 0.12f, 1.0f}, std::nullopt)}}));
  TAVIK_TRY(sign_swing, sink.put(ObjectKind::Animation, writers::write_animation(props::sign_swing())));
  tavik_model_api::ModelAsset sign = multi_mesh_model({sign_bracket.cid, sign_board.cid}, *sign_list);
  sign.model_hierarchy_asset.node_assets[1].animation = std::array<std::uint32_t, 2>{0, 0};
  sign.animation_assets = {*sign_swing};
  sign.skeleton_animation_mappings = {std::nullopt};
  TAVIK_TRY(sign_model, store_model("square-sign", sign, sign_bracket.stats.triangles + sign_board.stats.triangles));
  MaterialAsset tyre = family_material("car-tyres", Asphalt, {0.15f, 0.15f, 0.15f, 1.0f});
  TAVIK_TRY(car_list,
            store_list("car", {{coated("car-paint", {0.6f, 0.05f, 0.05f, 1.0f}), glass("car-glass"), tyre,
                                conductor("car-chrome", tavik_material_api::ConductorType::Cr, 0.05f, std::nullopt)}}));
  const std::uint64_t body_triangles =
      car_parts[0].stats.triangles + car_parts[1].stats.triangles + car_parts[2].stats.triangles;
  const std::uint64_t wheel_triangles = car_parts[3].stats.triangles + car_parts[4].stats.triangles;
  TAVIK_TRY(car_model,
            store_model("car", multi_mesh_model({car_parts[0].cid, car_parts[1].cid, car_parts[2].cid}, *car_list),
                        body_triangles));
  TAVIK_TRY(wheel_model, store_model("car-wheel", multi_mesh_model({car_parts[3].cid, car_parts[4].cid}, *car_list),
                                     wheel_triangles));

  // Placements, each from its own seed.
  std::vector<Instance> instances;
  const Vec3 plaza{kTown.x, kTown.height, kTown.z};
  instances.push_back({*streets_model, translation(plaza[0], plaza[1] + 0.02f, plaza[2]), 3.0f * kBlock * 1.5f});
  instances.push_back({*plinth_model, translation(plaza[0] + 3.0f, plaza[1], plaza[2] + 1.0f), 7.0f});
  instances.push_back({*sculpture_model, translation(plaza[0], plaza[1] + 0.4f, plaza[2]), 4.0f});
  const Vec3 egg_at{plaza[0] + 7.0f, plaza[1] + 1.2f, plaza[2] + 2.0f};
  instances.push_back({*walker_model, placement(plaza[0] - 9.0f, plaza[1], plaza[2] + 5.0f, 0.6f, 1.0f), 1.0f});
  instances.push_back({*egg_model, translation(egg_at[0], egg_at[1], egg_at[2]), 1.2f});
  instances.push_back({*water_model, translation(kLake.x, kWaterLevel, kLake.z), kLake.radius * 1.7f});
  // The walker's navigation mesh covers the paved town.
  navmesh::Floor town_floor{plaza[0], plaza[1] + 0.02f, plaza[2], kStreetsSize, kTownNavTiles, {}};
  for (std::uint32_t b = 0; b < kBuildingCount; ++b) {
    const Placed at = building_placement(b);
    const proc::Building& shape = building_shapes[b];
    // A quarter turn swaps the footprint's sides; walkers keep out of it.
    const bool turned = procedural::hash(700, static_cast<std::int32_t>(b), 0) % 2 == 1;
    const float half_x = 0.5f * (turned ? shape.depth : shape.width);
    const float half_z = 0.5f * (turned ? shape.width : shape.depth);
    town_floor.obstacles.push_back({{at.x - half_x, at.z - half_z}, {at.x + half_x, at.z + half_z}});
    instances.push_back(
        {building_models[b], placement(at.x, at.y, at.z, at.yaw, at.size),
         0.5f * std::sqrt(shape.width * shape.width + shape.depth * shape.depth + shape.height * shape.height)});
  }
  for (std::uint32_t l = 0; l < kLampCount; ++l) {
    // Along the streets between the blocks.
    const std::uint32_t street = l % 6;
    const float along = (static_cast<float>(l / 6) - 5.5f) * (kBlock * 6.0f / 12.0f);
    const float across = (static_cast<float>(street) - 2.5f) * kBlock + kBlock * 0.5f - 2.0f;
    const bool north_south = (l / 6) % 2 == 0;
    const float x = plaza[0] + (north_south ? across : along);
    const float z = plaza[2] + (north_south ? along : across);
    instances.push_back(
        {lamp_models[l % kLampColours], placement(x, plaza[1], z, north_south ? 0.0f : kPi * 0.5f, 1.0f), 3.0f});
  }
  std::uint64_t tree_count = 0;
  for (const Placed& tree : tree_placements(field, species_crowns())) {
    instances.push_back({tree_models[tree.variant], placement(tree.x, tree.y, tree.z, tree.yaw, tree.size),
                         kSpecies[tree.variant].height * tree.size});
    ++tree_count;
  }
  std::uint64_t rock_count = 0;
  for (const Placed& rock : rock_placements(field)) {
    instances.push_back(
        {rock_models[rock.variant], placement(rock.x, rock.y, rock.z, rock.yaw, rock.size), 1.4f * rock.size});
    ++rock_count;
  }
  // The square's sign, its hinge 3 m above the paving.
  instances.push_back({*sign_model, placement(plaza[0] + 5.0f, plaza[1] + 3.0f, plaza[2] - 6.0f, 0.3f, 1.0f), 3.2f});

  // The main sequence through its keys as framed, its glide kept clear of the crowns.
  const CameraSequence main = main_sequence_course(field).cleared;
  // The egg pan: once around the egg in 8 s.
  CameraSequence pan{std::string(kEggPanSequenceCamera), {}, {}, {egg_at}};
  for (int k = 0; k <= 8; ++k) {
    const float angle = static_cast<float>(k) * kPi / 4.0f;
    pan.times.push_back(static_cast<float>(k));
    pan.eyes.push_back({egg_at[0] + 3.5f * std::sin(angle), egg_at[1] + 0.8f, egg_at[2] + 3.5f * std::cos(angle)});
  }
  TAVIK_TRY(cameras, store_camera_model(sink, {main, pan}));
  models.emplace_back("cameras", *cameras);

  constexpr std::uint32_t kSkyWidth = 2048;
  constexpr std::uint32_t kSkyHeight = 1024;
  TAVIK_TRY(sky, sink.put(ObjectKind::Sky,
                          tavik_hdri_streamer::write_hdri_asset(tavik_hdri_streamer::HdriAsset{
                              std::string(kSkyImageName), sky_texels(kSkyWidth, kSkyHeight), kSkyWidth, kSkyHeight})));
  scene.sky_image = *sky;
  constexpr std::uint32_t kCubeSize = 33;
  TAVIK_TRY(cube,
            sink.put(ObjectKind::Sky,
                     tavik_color_grading_streamer::write_color_cube_asset(tavik_color_grading_streamer::ColorCubeAsset{
                         std::string(kColorCubeName), kCubeSize, identity_cube(kCubeSize)})));
  scene.color_cube = *cube;
  TAVIK_TRY(graded,
            sink.put(ObjectKind::Sky,
                     tavik_color_grading_streamer::write_color_cube_asset(tavik_color_grading_streamer::ColorCubeAsset{
                         std::string(kGradedCubeName), kCubeSize, graded_cube(kCubeSize)})));
  scene.color_grades = {{std::string(kGradedCubeName), *graded}};

  tavik_world_api::WorldAsset world;
  world.name = std::string(kWorldName);
  for (const auto& [name, cid] : models) world.models.emplace_back(name, tavik_world_api::components::ModelRef{cid});
  std::uint64_t world_triangles = 0;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const Instance& instance = instances[i];
    world.entities.push_back(spawn_entity(models[instance.model].first + "-" + std::to_string(i),
                                          models[instance.model].second, instance.transform));
    world_triangles += model_triangles[instance.model];
  }
  // The car is no spawned model: its physics set-up hangs the wheels on the body.
  const Mat4 car_at = placement(plaza[0] + 0.5f * kBlock - 2.0f, plaza[1] + 0.02f, plaza[2] - 12.0f, 0.0f, 1.0f);
  tavik_world_api::EntityAsset car_entity;
  car_entity.components.push_back(component(tavik_entity::components::NameComponent{"car"}));
  car_entity.components.push_back(
      component(car_physics(models[*car_model].second, models[*wheel_model].second, car_at, proc::make_car().hubs)));
  world.entities.push_back(std::move(car_entity));
  world_triangles += model_triangles[*car_model] + 4 * model_triangles[*wheel_model];
  world.entities.push_back(spawn_entity("cameras", *cameras, kIdentity));
  world.entities.push_back(terrain_entity(*terrain));
  world_triangles += terrain_mesh.stats.triangles;
  TAVIK_TRY(town_navmesh, navmesh::build_navmesh(town_floor));
  for (const auto& tile : town_navmesh->tiles) {
    TAVIK_TRY(tile_cid, sink.put(ObjectKind::World, tavik_navmesh_streamer::write_nav_mesh_tile(tile)));
    // The tile's place in the grid: x, then y, little-endian.
    tavik_world_api::WorldNavMeshTile record{*tile_cid, {}};
    for (std::size_t b = 0; b < 4; ++b) {
      record.extra[b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(tile.tile_x) >> (8 * b));
      record.extra[4 + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(tile.tile_y) >> (8 * b));
    }
    town_navmesh->header.tiles.push_back(record);
  }
  TAVIK_TRY(navmesh_cid, sink.put(ObjectKind::World, tavik_world_api::serialize(town_navmesh->header)));
  world.navmesh = tavik_asset_ref::AssetRef<tavik_world_api::WorldNavMeshAsset>{*navmesh_cid};
  TAVIK_TRY(world_cid, sink.put(ObjectKind::World, tavik_world_api::serialize(world)));
  scene.world = *world_cid;
#undef TAVIK_TRY
  scene.models = std::move(models);
  if (auto listed = list_scene(sink, scene); !listed) return std::unexpected(listed.error());
  if (options.progress) options.progress(total, total);

  // The report: the cook's own counts.
  std::uint32_t tree_lods = 99;
  for (std::size_t s = 0; s < kSpecies.size(); ++s) tree_lods = std::min({tree_lods, woods[s].stats.lods});
  std::uint64_t rock_triangles = ~0ull;
  for (const Slot& rock : rocks) rock_triangles = std::min(rock_triangles, rock.stats.triangles);
  const std::size_t median = main.times.size() / 2;
  const std::uint64_t in_view = triangles_in_view(main.eyes[median], main.targets[median], instances, model_triangles) +
                                terrain_mesh.stats.triangles;
  report.counts = {
      {"terrain vertices", std::uint64_t{kTerrainSize} * kTerrainSize},
      {"terrain levels of detail", terrain_mesh.stats.lods},
      {"terrain material layers", kTerrainLayers.size()},
      {"tree species", kSpecies.size()},
      {"tree levels of detail (fewest)", tree_lods},
      {"tree instances", tree_count},
      {"rock variants", kRockVariants},
      {"rock triangles at level 0 (fewest)", rock_triangles},
      {"rock instances", rock_count},
      {"buildings", kBuildingCount},
      {"emissive meshes placed", kLampCount + kBuildingCount + 1},
      {"textures of 1024 x 1024", textures.size()},
      {"materials", material_count},
      {"triangles at level 0 in the world", world_triangles},
      {"triangles at level 0 in the main sequence's median frame", in_view},
      {"sky width", kSkyWidth},
      {"sky height", kSkyHeight},
      {"colour cubes", 1 + scene.color_grades.size()},
      {"neural materials", neural_materials->size()},
      {"main sequence seconds", static_cast<std::uint64_t>(main.times.back())},
      {"egg pan seconds", static_cast<std::uint64_t>(pan.times.back())},
      {"walker bones", walker_skeleton(humanoid).parents.size()},
      {"entities", world.entities.size()},
      {"navigation mesh tiles", town_navmesh->header.tiles.size()},
  };
  std::vector<const Slot*> meshes{&terrain_mesh, &pole,    &head,   &sculpture, &egg,
                                  &water,        &streets, &plinth, &body,      &shirt};
  for (const Slot& slot : car_parts) meshes.push_back(&slot);
  for (const Slot* slot : {&sign_bracket, &sign_board, &bag}) meshes.push_back(slot);
  for (const auto* group : {&rocks, &woods, &leaves}) {
    for (const Slot& slot : *group) meshes.push_back(&slot);
  }
  for (const auto& building : buildings) {
    for (const Slot& slot : building) meshes.push_back(&slot);
  }
  std::uint64_t distinct_triangles = 0;
  std::uint64_t raw_bytes = 0;
  for (const Slot* slot : meshes) {
    distinct_triangles += slot->stats.triangles;
    raw_bytes += slot->stats.raw_bytes;
    if (slot->stats.bytes > report.largest_mesh_bytes) {
      report.largest_mesh_bytes = slot->stats.bytes;
      report.largest_mesh = slot->name;
    }
  }
  report.counts.emplace_back("distinct triangles at level 0", distinct_triangles);
  report.counts.emplace_back("mesh vertex and index bytes, unpacked", raw_bytes);
  if (tiled_ground) {
    report.counts.emplace_back("tiled textures", terrain_inputs.size());
    report.counts.emplace_back("terrain generated textures", 1);
    report.counts.emplace_back("terrain colour texture size", kTerrainColourSize);
  }
  std::vector<const Slot*> stored_textures;
  for (const Slot& slot : textures) stored_textures.push_back(&slot);
  for (const Slot& slot : terrain_inputs) stored_textures.push_back(&slot);
  for (const Slot* texture : stored_textures) {
    const Slot& slot = *texture;
    if (slot.stats.bytes > report.largest_texture_bytes) {
      report.largest_texture_bytes = slot.stats.bytes;
      report.largest_texture = slot.name;
    }
  }
  return scene;
}

}  // namespace tavik_scene_cook
