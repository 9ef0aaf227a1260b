/*
 * Builds a small scene in code and puts it into a store as assets that refer to each other by
 * content id, or passes the work to the benchmark cook when that scale is asked for. The small
 * scene is cooked bottom up: textures, material lists and meshes first, then the models that hold
 * their ids, then terrain, sky and colour cube, and the world last. One ObjectSink carries the
 * objects of a run and gives the totals for the report. The first failure ends the cook, and the
 * caller gets the error instead of a scene.
 */
#include "tavik_scene_cook/default_scene.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "benchmark_scene.hpp"
#include "geometry.hpp"
#include "scene_parts.hpp"
#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_entity/components.hpp"
#include "tavik_hdri_streamer/hdri.hpp"
#include "tavik_material_streamer/material_list.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_model_streamer/archive_writers.hpp"
#include "tavik_reflect/reflect.hpp"
#include "tavik_reflect/value_codec.hpp"
#include "tavik_render_backend_api_types/texture_format.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"
#include "tavik_terrain_streamer/terrain_material.hpp"
#include "tavik_texture_asset/texture_record.hpp"
#include "tavik_texture_transcode/block_encode.hpp"
#include "tavik_world_api/components.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_scene_cook {
namespace {

namespace writers = tavik_model_streamer::archive_writers;
using namespace parts;

constexpr float kDefaultScenePi = std::numbers::pi_v<float>;

// Two bones up the arm: the upper arm at the origin and the forearm at half
// its length, which the animation bends to and fro.
constexpr float kArmLength = 2.0f;

// The inverse bind matrices undo the bind pose: a forearm vertex at y = 1.5 becomes 0.5 in the
// bone's space and returns to 1.5 at rest. The joint at half the length has to agree with
// make_arm, which blends the two bones between 0.4 and 0.6 of the length, here y = 0.8 to 1.2.
writers::SkeletonSource arm_skeleton() {
  writers::SkeletonSource skeleton;
  skeleton.bind_pose = {kIdentity, translation(0, kArmLength * 0.5f, 0)};
  skeleton.ibms = {kIdentity, translation(0, -kArmLength * 0.5f, 0)};
  skeleton.parents = {std::nullopt, 0u};
  return skeleton;
}

// Turns the forearm about z from 0 to 60 degrees and back over two seconds. The first and last
// keys are equal, so a repeat starts from the pose the last one ended in.
writers::AnimationSource arm_animation() {
  writers::AnimationSource animation;
  animation.duration = 2.0f;
  // The highest bone index a channel drives; raise it along with the channel's target below.
  animation.max_target = 1;
  animation.time_points = {0.0f, 1.0f, 2.0f};
  for (const float angle : {0.0f, kDefaultScenePi / 3.0f, 0.0f}) {
    const auto q = axis_angle({0, 0, 1}, angle);
    animation.data.insert(animation.data.end(), q.begin(), q.end());
  }
  writers::ChannelSource channel;
  channel.key_count = 3;
  // Three keys of four quaternion components each; it must equal the size of the data filled
  // above.
  channel.data_count = 12;
  channel.output_type = 1;  // rotation
  channel.target = 1;       // the forearm
  animation.channels = {channel};
  return animation;
}

// Heights stay within -1.1 and 0.1, so most of the hills lie under the flat ground at y = 0 and
// crests rise at most 0.1 above it. make_grid also samples this 0.01 to each side of a vertex to
// get the normal, so it must be defined slightly beyond the grid's edge.
float terrain_height(float x, float z) { return 0.6f * std::sin(x * 0.35f) * std::cos(z * 0.3f) - 0.5f; }

}  // namespace

// Returns tightly packed RGBA rows, four bytes a texel. The colours depend on the texel position
// alone, so the same image gives the same bytes at each call.
std::vector<std::uint8_t> scene_image(SceneImage image) {
  const std::uint32_t size = kSceneImageSize;
  std::vector<std::uint8_t> texels(std::size_t{size} * size * 4);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint8_t* t = &texels[(std::size_t{y} * size + x) * 4];
      if (image == SceneImage::Checker) {
        // Squares of 8 texels: (8, 0) gives 1 + 0 and is dark, (8, 8) gives 1 + 1 and is light.
        // The x and y terms below add a gradient, so that squares of one shade still differ.
        const bool dark = ((x / 8) + (y / 8)) % 2 == 1;
        t[0] = static_cast<std::uint8_t>(dark ? 60 + x : 200);
        t[1] = static_cast<std::uint8_t>(dark ? 70 : 190 - y);
        t[2] = static_cast<std::uint8_t>(dark ? 90 : 170);
      } else {
        // Smooth ripples in warm greys: integer arithmetic on a fixed table keeps it exact.
        const std::uint32_t ripple = (x * x + 3 * y * y + 5 * x * y) % 64;
        // Folds 0..63 into a triangle wave of 0..31, so the wrap from 63 to 0 leaves no hard edge.
        // At (2, 3) the ripple is 61 and the wave 2, which gives the colour 116, 106, 96.
        const std::uint32_t wave = ripple < 32 ? ripple : 63 - ripple;
        t[0] = static_cast<std::uint8_t>(110 + 3 * wave);
        t[1] = static_cast<std::uint8_t>(100 + 3 * wave);
        // Blue reaches 152 + x at the wave's peak, so it fits a byte only while x is at most 103;
        // a larger image size needs another formula.
        t[2] = static_cast<std::uint8_t>(90 + 2 * wave + x);
      }
      t[3] = 255;
    }
  }
  return texels;
}

// The world comes first, and repeated ids are kept. Mesh, skeleton and animation ids are not
// listed, as the models refer to them. An id field added to the scene has to be added here too.
std::vector<Cid> CookedScene::all() const {
  std::vector<Cid> ids{world};
  for (const auto& [name, cid] : models) ids.push_back(cid);
  for (const auto& [name, cid] : textures) ids.push_back(cid);
  for (const auto& [name, cid] : material_lists) ids.push_back(cid);
  ids.insert(ids.end(), {terrain, terrain_material, sky_image, color_cube});
  for (const auto& [name, cid] : color_grades) ids.push_back(cid);
  return ids;
}

namespace {

// TAVIK_TRY declares its variable in the enclosing scope and may return, so it can't be the body
// of an unbraced if. The variable stays a std::expected, which is why later uses dereference it.
std::expected<CookedScene, CookError> cook_test_scene(ObjectSink& sink) {
  CookedScene scene;
#define TAVIK_TRY(variable, expression) \
  auto variable = (expression);         \
  if (!variable) return std::unexpected(std::move(variable.error()))

  TAVIK_TRY(checker, store_texture(sink, "orsane-checker", scene_image(SceneImage::Checker), kSceneImageSize,
                                   TextureEncoding::Rgba8Srgb));
  TAVIK_TRY(stone, store_texture(sink, "orsane-stone", scene_image(SceneImage::Stone), kSceneImageSize,
                                 TextureEncoding::Bc7Srgb));
  scene.textures = {{"orsane-checker", *checker}, {"orsane-stone", *stone}};

  using tavik_material_streamer::MaterialAssetList;
  // Records the name only when the store succeeded, and hands the result on so that TAVIK_TRY can
  // pass an error up.
  const auto store_list = [&](const std::string& name, MaterialAssetList list) -> std::expected<Cid, CookError> {
    auto cid = store_material_list(sink, std::move(list));
    if (cid) scene.material_lists.emplace_back(name, *cid);
    return cid;
  };
  TAVIK_TRY(ground_materials, store_list("ground", {{material("ground", {1, 1, 1, 1}, *checker)}}));
  TAVIK_TRY(sphere_materials, store_list("sphere", {{material("sphere", {1, 1, 1, 1}, *stone)}}));
  // The egg glows: its radiance lights the scene besides the sun.
  tavik_material_streamer::MaterialAsset glow = material("egg-glow", {1.0f, 0.9f, 0.7f, 1.0f}, std::nullopt);
  glow.radiance = {8.0f, 6.0f, 3.0f};
  TAVIK_TRY(egg_materials, store_list("egg", {{glow}}));
  TAVIK_TRY(arm_materials, store_list("arm", {{material("arm", {0.8f, 0.3f, 0.2f, 1.0f}, *checker)}}));
  TAVIK_TRY(terrain_materials, store_list("terrain", {{material("terrain", {1, 1, 1, 1}, *stone)}}));

  TAVIK_TRY(ground_mesh, store_mesh(sink, "ground", make_grid(40.0f, 16, nullptr)));
  TAVIK_TRY(sphere_mesh, store_mesh(sink, "sphere", make_sphere(1.0f, 24, 32, 1.0f)));
  // Only the upper half is stretched: the egg reaches 0.8 * 1.4 = 1.12 above its centre and 0.8
  // below it.
  TAVIK_TRY(egg_mesh, store_mesh(sink, "egg", make_sphere(0.8f, 24, 32, 1.4f)));
  TAVIK_TRY(arm_mesh, store_mesh(sink, "arm", make_arm(kArmLength, 0.25f, 24, 16)));
  // Cells of 120 / 48 = 2.5 units give about seven to a wave along x, enough to keep the hills
  // round.
  TAVIK_TRY(terrain_mesh, store_mesh(sink, "terrain", make_grid(120.0f, 48, terrain_height)));

  TAVIK_TRY(ground, sink.put(ObjectKind::Model,
                             tavik_model_api::serialize(single_mesh_model(*ground_mesh, *ground_materials))));
  TAVIK_TRY(sphere, sink.put(ObjectKind::Model,
                             tavik_model_api::serialize(single_mesh_model(*sphere_mesh, *sphere_materials))));
  TAVIK_TRY(egg, sink.put(ObjectKind::Model, tavik_model_api::serialize(single_mesh_model(*egg_mesh, *egg_materials))));
  TAVIK_TRY(skeleton, sink.put(ObjectKind::Animation, writers::write_skeleton(arm_skeleton())));
  TAVIK_TRY(animation, sink.put(ObjectKind::Animation, writers::write_animation(arm_animation())));
  // The skeleton and animation are stored before this point because the arm's model carries their
  // ids.
  tavik_model_api::ModelAsset arm_model = single_mesh_model(*arm_mesh, *arm_materials);
  arm_model.model_hierarchy_asset.node_assets[0].skeleton = 0;
  arm_model.model_hierarchy_asset.node_assets[0].animation = std::array<std::uint32_t, 2>{0, 0};
  arm_model.skeleton_assets = {*skeleton};
  arm_model.animation_assets = {*animation};
  arm_model.skeleton_animation_mappings = {0u};
  TAVIK_TRY(arm, sink.put(ObjectKind::Model, tavik_model_api::serialize(arm_model)));
  // The main sequence circles the scene in 16 s; the egg pan sweeps past the egg in 8 s.
  CameraSequence main{std::string(kMainSequenceCamera), {}, {}, {{0, 1, 0}}};
  // Nine keys at 45 degree steps, two seconds apart: i = 2 puts the eye at (9, 3, 0) after 4 s,
  // and i = 8 brings it back to the start.
  for (int i = 0; i <= 8; ++i) {
    const float angle = static_cast<float>(i) * kDefaultScenePi / 4.0f;
    main.times.push_back(2.0f * static_cast<float>(i));
    main.eyes.push_back({9.0f * std::sin(angle), 3.0f, 9.0f * std::cos(angle)});
  }
  const CameraSequence pan{std::string(kEggPanSequenceCamera),
                           {0.0f, 4.0f, 8.0f},
                           {{1.0f, 1.5f, 3.0f}, {3.0f, 1.8f, 3.5f}, {5.0f, 1.5f, 3.0f}},
                           {{3.0f, 1.1f, 0.0f}}};
  TAVIK_TRY(cameras, store_camera_model(sink, {main, pan}));
  TAVIK_TRY(terrain_model, sink.put(ObjectKind::Model,
                                    tavik_model_api::serialize(single_mesh_model(*terrain_mesh, *terrain_materials))));
  scene.models = {{"ground", *ground}, {"sphere", *sphere},   {"egg", *egg},
                  {"arm", *arm},       {"cameras", *cameras}, {"terrain", *terrain_model}};

  tavik_terrain_streamer::TerrainMaterialAsset terrain_material;
  terrain_material.layers[0] = tavik_terrain_streamer::TerrainMaterialLayerAsset{*stone, std::nullopt, std::nullopt};
  terrain_material.layers[1] = tavik_terrain_streamer::TerrainMaterialLayerAsset{*checker, std::nullopt, std::nullopt};
  terrain_material.terrain_texture_0_asset_ref = *stone;
  terrain_material.terrain_texture_1_asset_ref = *checker;
  TAVIK_TRY(terrain_material_cid,
            sink.put(ObjectKind::Material, tavik_terrain_streamer::write_terrain_material_asset(terrain_material)));
  scene.terrain_material = *terrain_material_cid;
  // This asset joins the hills' model with their material, so its id differs from that of the
  // "terrain" entry in the models.
  TAVIK_TRY(terrain, sink.put(ObjectKind::Model, write_terrain_asset(*terrain_model, *terrain_material_cid)));
  scene.terrain = *terrain;

  constexpr std::uint32_t kSkyWidth = 64;
  constexpr std::uint32_t kSkyHeight = 32;
  TAVIK_TRY(sky, sink.put(ObjectKind::Sky,
                          tavik_hdri_streamer::write_hdri_asset(tavik_hdri_streamer::HdriAsset{
                              std::string(kSkyImageName), sky_texels(kSkyWidth, kSkyHeight), kSkyWidth, kSkyHeight})));
  scene.sky_image = *sky;
  constexpr std::uint32_t kCubeSize = 16;
  TAVIK_TRY(cube,
            sink.put(ObjectKind::Sky,
                     tavik_color_grading_streamer::write_color_cube_asset(tavik_color_grading_streamer::ColorCubeAsset{
                         std::string(kColorCubeName), kCubeSize, identity_cube(kCubeSize)})));
  scene.color_cube = *cube;

  tavik_world_api::WorldAsset world;
  world.name = std::string(kWorldName);
  // Needs the model list to be complete, since the world names its models from it.
  for (const auto& [name, cid] : scene.models)
    world.models.emplace_back(name, tavik_world_api::components::ModelRef{cid});
  // Heights rest the shapes on the ground at y = 0: the sphere's centre is one radius up, the
  // egg's 0.8.
  world.entities = {
      spawn_entity("ground", *ground, kIdentity), spawn_entity("sphere", *sphere, translation(-3.0f, 1.0f, 0.0f)),
      spawn_entity("egg", *egg, translation(3.0f, 0.8f, 0.0f)),
      spawn_entity("arm", *arm, translation(0.0f, 0.0f, -3.0f)), spawn_entity("cameras", *cameras, kIdentity)};
  world.entities.push_back(terrain_entity(*terrain));
  TAVIK_TRY(world_cid, sink.put(ObjectKind::World, tavik_world_api::serialize(world)));
  scene.world = *world_cid;
#undef TAVIK_TRY

  // Runs last because it is given the whole scene, world id included.
  if (auto listed = list_scene(sink, scene); !listed) return std::unexpected(listed.error());
  return scene;
}

}  // namespace

// Any scale other than Benchmark cooks the small scene. The benchmark cook also writes to the
// report itself.
std::expected<SceneCook, CookError> cook_scene(CookedStore& store, const CookOptions& options) {
  ObjectSink sink(store);
  SceneCook cook;
  if (options.scale == SceneScale::Benchmark) {
    auto scene = cook_benchmark_scene(sink, options, cook.report);
    if (!scene) return std::unexpected(std::move(scene.error()));
    cook.scene = std::move(*scene);
  } else {
    auto scene = cook_test_scene(sink);
    if (!scene) return std::unexpected(std::move(scene.error()));
    cook.scene = std::move(*scene);
  }
  // Taken after the cook, so that the totals cover its objects. std::copy does not grow its
  // target, so the report's kinds must have room for each total.
  const std::vector<KindTotal> totals = sink.totals();
  std::copy(totals.begin(), totals.end(), cook.report.kinds.begin());
  return cook;
}

// Uses the scale a default CookOptions holds and drops the report.
std::expected<CookedScene, CookError> cook_default_scene(CookedStore& store) {
  auto cooked = cook_scene(store, CookOptions{});
  if (!cooked) return std::unexpected(std::move(cooked.error()));
  return std::move(cooked->scene);
}

}  // namespace tavik_scene_cook
