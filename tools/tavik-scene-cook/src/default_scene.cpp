#include "tavik_scene_cook/default_scene.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "geometry.hpp"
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

namespace cas = tavik_content_addressable_storage;
namespace toc = tavik_table_of_contents;
namespace writers = tavik_model_streamer::archive_writers;
using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::TextureFormat;
using Mat4 = std::array<float, 16>;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr Mat4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Mat4 translation(float x, float y, float z) {
  Mat4 m = kIdentity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// A rotation by `angle` about the unit `axis`, as an x, y, z, w quaternion.
std::array<float, 4> axis_angle(const Vec3& axis, float angle) {
  const float s = std::sin(angle * 0.5f);
  return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle * 0.5f)};
}

// The rotation that turns the camera's view direction (-z) towards `target` from `eye`, about y then x.
std::array<float, 4> look_at(const Vec3& eye, const Vec3& target) {
  const float dx = target[0] - eye[0];
  const float dy = target[1] - eye[1];
  const float dz = target[2] - eye[2];
  const float yaw = std::atan2(-dx, -dz);
  const float pitch = std::atan2(dy, std::sqrt(dx * dx + dz * dz));
  const std::array<float, 4> q_yaw = axis_angle({0, 1, 0}, yaw);
  const std::array<float, 4> q_pitch = axis_angle({1, 0, 0}, pitch);
  // q_yaw * q_pitch
  const auto& a = q_yaw;
  const auto& b = q_pitch;
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

std::expected<Cid, CookError> put(CookedStore& store, const tavik_archive::Bytes& payload) {
  return store.put_plain(payload);
}

// ---------------------------------------------------------------------------
// Textures

// Each level of a chain, halved with a rounded 2x2 box filter down to 1x1.
std::vector<std::vector<std::uint8_t>> mip_chain(std::vector<std::uint8_t> level0, std::uint32_t size) {
  std::vector<std::vector<std::uint8_t>> levels;
  levels.push_back(std::move(level0));
  while (size > 1) {
    const std::uint32_t half = size / 2;
    const std::vector<std::uint8_t>& above = levels.back();
    std::vector<std::uint8_t> next(std::size_t{half} * half * 4);
    for (std::uint32_t y = 0; y < half; ++y) {
      for (std::uint32_t x = 0; x < half; ++x) {
        for (std::uint32_t c = 0; c < 4; ++c) {
          const auto at = [&](std::uint32_t sx, std::uint32_t sy) {
            return std::uint32_t{above[(std::size_t{sy} * size + sx) * 4 + c]};
          };
          const std::uint32_t sum =
              at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
          next[(std::size_t{y} * half + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
      }
    }
    levels.push_back(std::move(next));
    size = half;
  }
  return levels;
}

// Levels in the upload layout: each level at a multiple of 512 bytes, rows
// (of texels, or of 4x4 blocks) at multiples of 256, the last row not filled up.
std::vector<std::uint8_t> upload_layout(const std::vector<std::vector<std::uint8_t>>& levels, std::uint32_t size,
                                        std::uint32_t unit_bytes, std::uint32_t unit_texels) {
  std::vector<std::uint8_t> out;
  for (const std::vector<std::uint8_t>& level : levels) {
    const std::uint32_t units = (size + unit_texels - 1) / unit_texels;
    const std::size_t row_bytes = std::size_t{units} * unit_bytes;
    const std::size_t pitch = (row_bytes + 255) / 256 * 256;
    out.resize((out.size() + 511) / 512 * 512, 0);
    const std::size_t start = out.size();
    out.resize(start + (units - 1) * pitch + row_bytes, 0);
    for (std::uint32_t row = 0; row < units; ++row) {
      std::copy_n(level.begin() + static_cast<std::ptrdiff_t>(row * row_bytes), row_bytes,
                  out.begin() + static_cast<std::ptrdiff_t>(start + row * pitch));
    }
    size = std::max(1u, size / 2);
  }
  return out;
}

std::uint32_t level_count(std::uint32_t size) {
  std::uint32_t count = 1;
  while (size > 1) {
    size /= 2;
    ++count;
  }
  return count;
}

std::expected<Cid, CookError> store_texture(CookedStore& store, std::string name, SceneImage image) {
  const std::uint32_t size = kSceneImageSize;
  const auto levels = mip_chain(scene_image(image), size);
  tavik_texture_asset::TextureAssetRecord record;
  record.name = std::move(name);
  record.width = size;
  record.height = size;
  record.mip_levels = level_count(size);
  record.layout = tavik_texture_asset::TextureLayout::Linear;
  std::vector<std::uint8_t> texels;
  if (image == SceneImage::Checker) {
    record.format = TextureFormat::R8g8b8a8UnormSrgb;
    record.profile.variant = tavik_texture_asset::ProfileVariant::SrgbColor;
    texels = upload_layout(levels, size, 4, 1);
  } else {
    record.format = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
    record.profile.variant = tavik_texture_asset::ProfileVariant::SrgbColor;
    std::vector<std::vector<std::uint8_t>> blocks;
    std::uint32_t level_size = size;
    for (const auto& level : levels) {
      auto encoded =
          tavik_texture_transcode::encode_image(level, level_size, level_size, CompressedFormat::Bc7RgbaSrgb);
      if (!encoded) return std::unexpected(CookError{"the BC7 encoder refused a texture of the default scene"});
      blocks.push_back(std::move(*encoded));
      level_size = std::max(1u, level_size / 2);
    }
    texels = upload_layout(blocks, size, 16, 4);
  }
  auto bulk = put(store, tavik_texture_asset::write_texture_bulk(texels));
  if (!bulk) return std::unexpected(bulk.error());
  record.bulk = *bulk;
  return put(store, tavik_texture_asset::write_texture_asset(record));
}

// ---------------------------------------------------------------------------
// Materials

tavik_material_streamer::MaterialAsset material(std::string name, std::array<float, 4> base_color,
                                                std::optional<Cid> base_color_texture) {
  tavik_material_streamer::MaterialAsset m;
  m.name = std::move(name);
  m.layers[0].base_color = base_color;
  // Carried for the material database, which gives them their meaning.
  m.layers[0].layer_factors = {1.0f, 0.5f, 0.0f};
  m.layers[0].base_color_asset_ref = base_color_texture;
  return m;
}

// ---------------------------------------------------------------------------
// Meshes and models

writers::MeshSource mesh_source(std::string name, const MeshSurface& surface, const LodChain& lods) {
  writers::MeshSource source;
  source.name = std::move(name);
  source.indices = lods.indices;
  source.positions = surface.positions;
  for (std::size_t i = 0; i < surface.positions.size(); ++i) {
    const Vec3& n = surface.normals[i];
    source.normals.push_back(pack_unit_vector(n, 1.0f));
    // A tangent along u: perpendicular to the normal in the plane it makes with x.
    Vec3 t{1.0f - n[0] * n[0], -n[0] * n[1], -n[0] * n[2]};
    const float length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    t = length > 1e-4f ? Vec3{t[0] / length, t[1] / length, t[2] / length} : Vec3{0.0f, 0.0f, 1.0f};
    source.tangents.push_back(pack_unit_vector(t, 1.0f));
  }
  source.texture_coordinates_0 = surface.uvs;
  for (const auto& joints : surface.joints) source.joints.push_back(pack_bytes(joints));
  for (const auto& weights : surface.weights) source.weights.push_back(pack_weights(weights));
  const auto vertex_count = static_cast<std::uint32_t>(surface.positions.size());
  for (std::size_t lod = 0; lod < lods.index_count.size(); ++lod) {
    source.num_mesh_parts_per_lod.push_back(1);
    writers::LoddedPartSource part;
    part.first_vertex = 0;
    part.index_byte_offset = lods.first_index[lod] * 4;
    part.part_word = 0;  // material 0 of the model's list
    part.triangle_count = lods.index_count[lod] / 3;
    part.vertex_count = vertex_count;
    source.lodded_mesh_parts.push_back(part);
  }
  source.lod_activation_screen_sizes = lods.screen_sizes;
  // One part: its material, first index and index count at level 0.
  source.mesh_part_buffer.push_back({0, lods.first_index[0], lods.index_count[0]});
  source.mesh_part_omm.push_back(std::nullopt);
  source.mesh_part_primitive_count.push_back(lods.index_count[0] / 3);
  Vec3 low = surface.positions[0];
  Vec3 high = surface.positions[0];
  for (const Vec3& p : surface.positions) {
    for (std::size_t a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], p[a]);
      high[a] = std::max(high[a], p[a]);
    }
  }
  source.bounding_box = {low[0], low[1], low[2], high[0], high[1], high[2]};
  return source;
}

// The mesh record with its cluster metadata and bulk pages stored first.
std::expected<Cid, CookError> store_mesh(CookedStore& store, const std::string& name, const MeshSurface& surface) {
  const LodChain lods = build_lods(surface, 4);
  const ClusterBuild clusters = build_clusters(
      surface, std::vector<std::uint32_t>(lods.indices.begin(), lods.indices.begin() + lods.index_count[0]));
  auto meta = put(store, clusters.metadata);
  if (!meta) return meta;
  auto pages = put(store, clusters.pages);
  if (!pages) return pages;
  writers::MeshSource source = mesh_source(name, surface, lods);
  source.meshlet_data = writers::MeshletSource{*pages, *meta, 0, clusters.cluster_count, {}};
  for (std::uint32_t g = 0; g < (clusters.cluster_count + kClustersPerPage - 1) / kClustersPerPage; ++g) {
    source.meshlet_data->roots.push_back(g);
  }
  return put(store, writers::write_mesh(source));
}

tavik_model_api::ModelAsset single_mesh_model(const Cid& mesh, const Cid& materials) {
  tavik_model_api::ModelAsset model;
  tavik_model_api::NodeAsset node;
  node.transform = kIdentity;
  node.mesh_id = 0;
  model.model_hierarchy_asset.root_node_indices = {0};
  model.model_hierarchy_asset.node_assets = {node};
  model.material_batch_assets = {tavik_model_api::MaterialBatchAsset{{}, 0}};
  model.material_assets = materials;
  model.meshes = {{0, mesh}};
  return model;
}

// Two bones up the arm: the upper arm at the origin and the forearm at half
// its length, which the animation bends to and fro.
constexpr float kArmLength = 2.0f;

writers::SkeletonSource arm_skeleton() {
  writers::SkeletonSource skeleton;
  skeleton.bind_pose = {kIdentity, translation(0, kArmLength * 0.5f, 0)};
  skeleton.ibms = {kIdentity, translation(0, -kArmLength * 0.5f, 0)};
  skeleton.parents = {std::nullopt, 0u};
  return skeleton;
}

writers::AnimationSource arm_animation() {
  writers::AnimationSource animation;
  animation.duration = 2.0f;
  animation.max_target = 1;
  animation.time_points = {0.0f, 1.0f, 2.0f};
  for (const float angle : {0.0f, kPi / 3.0f, 0.0f}) {
    const auto q = axis_angle({0, 0, 1}, angle);
    animation.data.insert(animation.data.end(), q.begin(), q.end());
  }
  writers::ChannelSource channel;
  channel.key_count = 3;
  channel.data_count = 12;
  channel.output_type = 1;  // rotation
  channel.target = 1;       // the forearm
  animation.channels = {channel};
  return animation;
}

// One camera node's path: keys at `times` through `eyes`, always looking at `target`.
writers::CameraAnimationSource camera_path(const std::vector<float>& times, const std::vector<Vec3>& eyes,
                                           const Vec3& target) {
  writers::CameraNodeSource node;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const Vec3& eye = eyes[i];
    const auto q = look_at(eye, target);
    node.translation.keys.push_back({times[i], eye[0], eye[1], eye[2]});
    node.rotation.keys.push_back({times[i], q[0], q[1], q[2], q[3]});
  }
  node.scale.keys = {{times.front(), 1, 1, 1}};
  return writers::CameraAnimationSource{{node}, std::nullopt};
}

std::expected<Cid, CookError> store_camera_model(CookedStore& store) {
  // The main sequence circles the scene in 16 s; the egg pan sweeps past the egg in 8 s.
  std::vector<float> main_times;
  std::vector<Vec3> main_eyes;
  for (int i = 0; i <= 8; ++i) {
    const float angle = static_cast<float>(i) * kPi / 4.0f;
    main_times.push_back(2.0f * static_cast<float>(i));
    main_eyes.push_back({9.0f * std::sin(angle), 3.0f, 9.0f * std::cos(angle)});
  }
  auto main = put(store, writers::write_camera_animation(camera_path(main_times, main_eyes, {0, 1, 0})));
  if (!main) return main;
  auto pan =
      put(store,
          writers::write_camera_animation(camera_path(
              {0.0f, 4.0f, 8.0f}, {{1.0f, 1.5f, 3.0f}, {3.0f, 1.8f, 3.5f}, {5.0f, 1.5f, 3.0f}}, {3.0f, 1.1f, 0.0f})));
  if (!pan) return pan;

  tavik_model_api::ModelAsset model;
  tavik_model_api::NodeAsset main_node;
  main_node.transform = translation(main_eyes[0][0], main_eyes[0][1], main_eyes[0][2]);
  tavik_model_api::NodeAsset pan_node;
  pan_node.transform = translation(1.0f, 1.5f, 3.0f);
  model.model_hierarchy_asset.root_node_indices = {0, 1};
  model.model_hierarchy_asset.node_assets = {main_node, pan_node};
  constexpr float kFieldOfView = 0.87f;  // about 50 degrees vertically
  model.cameras = {
      tavik_model_api::CameraAsset{std::string(kMainSequenceCamera), 0, std::nullopt, kFieldOfView, *main, {}},
      tavik_model_api::CameraAsset{std::string(kEggPanSequenceCamera), 1, std::nullopt, kFieldOfView, *pan, {}}};
  return put(store, tavik_model_api::serialize(model));
}

// ---------------------------------------------------------------------------
// Sky, colour grading, terrain

std::vector<std::uint8_t> sky_texels(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> texels;
  const auto push = [&](float value) {
    const std::uint16_t half = tavik_color_grading_streamer::color_cube_half(value);
    texels.push_back(static_cast<std::uint8_t>(half));
    texels.push_back(static_cast<std::uint8_t>(half >> 8));
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    // Zenith blue to a bright horizon, dark below it; a sun disc high in the south.
    const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
      const float up = 1.0f - 2.0f * v;
      std::array<float, 3> c = up > 0 ? std::array<float, 3>{0.3f + 0.7f * (1 - up), 0.5f + 0.5f * (1 - up), 1.0f}
                                      : std::array<float, 3>{0.2f, 0.18f, 0.15f};
      const float du = u - 0.5f;
      const float dv = v - 0.25f;
      if (du * du + dv * dv < 0.0004f) c = {2000.0f, 1900.0f, 1700.0f};
      for (float channel : c) push(channel);
      push(1.0f);
    }
  }
  return texels;
}

std::vector<std::array<float, 4>> identity_cube(std::uint32_t size) {
  std::vector<std::array<float, 4>> data;
  const float scale = 1.0f / static_cast<float>(size - 1);
  for (std::uint32_t b = 0; b < size; ++b) {
    for (std::uint32_t g = 0; g < size; ++g) {
      for (std::uint32_t r = 0; r < size; ++r) {
        data.push_back(
            {static_cast<float>(r) * scale, static_cast<float>(g) * scale, static_cast<float>(b) * scale, 1.0f});
      }
    }
  }
  return data;
}

float terrain_height(float x, float z) { return 0.6f * std::sin(x * 0.35f) * std::cos(z * 0.3f) - 0.5f; }

// The terrain asset names the terrain's model, then optionally its material:
// a content id, then a present tag (1) and a content id.
inline constexpr std::size_t kTerrainAssetSize = 2 * cas::kCidSize + 1;
tavik_archive::Bytes write_terrain_asset(const Cid& model, const Cid& material) {
  tavik_archive::Writer writer;
  tavik_archive::Record root(writer, kTerrainAssetSize);
  cas::put_cid(root, 0, model);
  root.put_u8(cas::kCidSize, 1);
  cas::put_cid(root, cas::kCidSize + 1, material);
  root.commit();
  return std::move(writer).finish();
}

// ---------------------------------------------------------------------------
// World

template <class Component>
tavik_world_api::ComponentData component(const Component& value) {
  return tavik_world_api::ComponentData{tavik_reflect::Reflection<Component>::type_path(),
                                        tavik_reflect::encode_value(tavik_reflect::to_value(value))};
}

tavik_world_api::EntityAsset spawn_entity(const std::string& name, const Cid& model, const Mat4& transform) {
  tavik_world_api::EntityAsset entity;
  entity.components.push_back(component(tavik_entity::components::NameComponent{name}));
  entity.components.push_back(
      component(tavik_world_api::components::SpawnComponent{tavik_world_api::components::ModelRef{model}, transform}));
  return entity;
}

}  // namespace

std::vector<std::uint8_t> scene_image(SceneImage image) {
  const std::uint32_t size = kSceneImageSize;
  std::vector<std::uint8_t> texels(std::size_t{size} * size * 4);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint8_t* t = &texels[(std::size_t{y} * size + x) * 4];
      if (image == SceneImage::Checker) {
        const bool dark = ((x / 8) + (y / 8)) % 2 == 1;
        t[0] = static_cast<std::uint8_t>(dark ? 60 + x : 200);
        t[1] = static_cast<std::uint8_t>(dark ? 70 : 190 - y);
        t[2] = static_cast<std::uint8_t>(dark ? 90 : 170);
      } else {
        // Smooth ripples in warm greys: integer arithmetic on a fixed table keeps it exact.
        const std::uint32_t ripple = (x * x + 3 * y * y + 5 * x * y) % 64;
        const std::uint32_t wave = ripple < 32 ? ripple : 63 - ripple;
        t[0] = static_cast<std::uint8_t>(110 + 3 * wave);
        t[1] = static_cast<std::uint8_t>(100 + 3 * wave);
        t[2] = static_cast<std::uint8_t>(90 + 2 * wave + x);
      }
      t[3] = 255;
    }
  }
  return texels;
}

std::vector<Cid> CookedScene::all() const {
  std::vector<Cid> ids{world};
  for (const auto& [name, cid] : models) ids.push_back(cid);
  for (const auto& [name, cid] : textures) ids.push_back(cid);
  for (const auto& [name, cid] : material_lists) ids.push_back(cid);
  ids.insert(ids.end(), {terrain, terrain_material, sky_image, color_cube});
  return ids;
}

std::expected<CookedScene, CookError> cook_default_scene(CookedStore& store) {
  CookedScene scene;
#define TAVIK_TRY(variable, expression) \
  auto variable = (expression);         \
  if (!variable) return std::unexpected(std::move(variable.error()))

  TAVIK_TRY(checker, store_texture(store, "orsane-checker", SceneImage::Checker));
  TAVIK_TRY(stone, store_texture(store, "orsane-stone", SceneImage::Stone));
  scene.textures = {{"orsane-checker", *checker}, {"orsane-stone", *stone}};

  using tavik_material_streamer::MaterialAssetList;
  using tavik_material_streamer::write_material_asset_list;
  const auto store_list = [&](const std::string& name, MaterialAssetList list) -> std::expected<Cid, CookError> {
    auto cid = put(store, write_material_asset_list(list));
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

  TAVIK_TRY(ground_mesh, store_mesh(store, "ground", make_grid(40.0f, 16, nullptr)));
  TAVIK_TRY(sphere_mesh, store_mesh(store, "sphere", make_sphere(1.0f, 24, 32, 1.0f)));
  TAVIK_TRY(egg_mesh, store_mesh(store, "egg", make_sphere(0.8f, 24, 32, 1.4f)));
  TAVIK_TRY(arm_mesh, store_mesh(store, "arm", make_arm(kArmLength, 0.25f, 24, 16)));
  TAVIK_TRY(terrain_mesh, store_mesh(store, "terrain", make_grid(120.0f, 48, terrain_height)));

  TAVIK_TRY(ground, put(store, tavik_model_api::serialize(single_mesh_model(*ground_mesh, *ground_materials))));
  TAVIK_TRY(sphere, put(store, tavik_model_api::serialize(single_mesh_model(*sphere_mesh, *sphere_materials))));
  TAVIK_TRY(egg, put(store, tavik_model_api::serialize(single_mesh_model(*egg_mesh, *egg_materials))));
  TAVIK_TRY(skeleton, put(store, writers::write_skeleton(arm_skeleton())));
  TAVIK_TRY(animation, put(store, writers::write_animation(arm_animation())));
  tavik_model_api::ModelAsset arm_model = single_mesh_model(*arm_mesh, *arm_materials);
  arm_model.model_hierarchy_asset.node_assets[0].skeleton = 0;
  arm_model.model_hierarchy_asset.node_assets[0].animation = std::array<std::uint32_t, 2>{0, 0};
  arm_model.skeleton_assets = {*skeleton};
  arm_model.animation_assets = {*animation};
  arm_model.skeleton_animation_mappings = {0u};
  TAVIK_TRY(arm, put(store, tavik_model_api::serialize(arm_model)));
  TAVIK_TRY(cameras, store_camera_model(store));
  TAVIK_TRY(terrain_model,
            put(store, tavik_model_api::serialize(single_mesh_model(*terrain_mesh, *terrain_materials))));
  scene.models = {{"ground", *ground}, {"sphere", *sphere},   {"egg", *egg},
                  {"arm", *arm},       {"cameras", *cameras}, {"terrain", *terrain_model}};

  tavik_terrain_streamer::TerrainMaterialAsset terrain_material;
  terrain_material.layers[0] = tavik_terrain_streamer::TerrainMaterialLayerAsset{*stone, std::nullopt, std::nullopt};
  terrain_material.layers[1] = tavik_terrain_streamer::TerrainMaterialLayerAsset{*checker, std::nullopt, std::nullopt};
  terrain_material.terrain_texture_0_asset_ref = *stone;
  terrain_material.terrain_texture_1_asset_ref = *checker;
  TAVIK_TRY(terrain_material_cid, put(store, tavik_terrain_streamer::write_terrain_material_asset(terrain_material)));
  scene.terrain_material = *terrain_material_cid;
  TAVIK_TRY(terrain, put(store, write_terrain_asset(*terrain_model, *terrain_material_cid)));
  scene.terrain = *terrain;

  constexpr std::uint32_t kSkyWidth = 64;
  constexpr std::uint32_t kSkyHeight = 32;
  TAVIK_TRY(sky,
            put(store, tavik_hdri_streamer::write_hdri_asset(tavik_hdri_streamer::HdriAsset{
                           std::string(kSkyImageName), sky_texels(kSkyWidth, kSkyHeight), kSkyWidth, kSkyHeight})));
  scene.sky_image = *sky;
  constexpr std::uint32_t kCubeSize = 16;
  TAVIK_TRY(cube, put(store,
                      tavik_color_grading_streamer::write_color_cube_asset(tavik_color_grading_streamer::ColorCubeAsset{
                          std::string(kColorCubeName), kCubeSize, identity_cube(kCubeSize)})));
  scene.color_cube = *cube;

  tavik_world_api::WorldAsset world;
  world.name = std::string(kWorldName);
  for (const auto& [name, cid] : scene.models)
    world.models.emplace_back(name, tavik_world_api::components::ModelRef{cid});
  world.entities = {
      spawn_entity("ground", *ground, kIdentity), spawn_entity("sphere", *sphere, translation(-3.0f, 1.0f, 0.0f)),
      spawn_entity("egg", *egg, translation(3.0f, 0.8f, 0.0f)),
      spawn_entity("arm", *arm, translation(0.0f, 0.0f, -3.0f)), spawn_entity("cameras", *cameras, kIdentity)};
  tavik_world_api::EntityAsset terrain_entity;
  terrain_entity.components.push_back(component(tavik_entity::components::NameComponent{"terrain"}));
  terrain_entity.components.push_back(
      component(tavik_world_api::components::TerrainComponent{tavik_world_api::components::TerrainRef{*terrain}}));
  world.entities.push_back(std::move(terrain_entity));
  TAVIK_TRY(world_cid, put(store, tavik_world_api::serialize(world)));
  scene.world = *world_cid;
#undef TAVIK_TRY

  const auto list = [&](toc::AssetSection section, std::string_view name, const Cid& cid) {
    return store.add_table_entry(toc::kSections[static_cast<std::size_t>(section)].key, name, cid);
  };
  if (auto added = list(toc::AssetSection::Worlds, kWorldName, scene.world); !added) {
    return std::unexpected(added.error());
  }
  for (const auto& [name, cid] : scene.models) {
    if (auto added = list(toc::AssetSection::Models, name, cid); !added) return std::unexpected(added.error());
  }
  if (auto added = list(toc::AssetSection::Hdris, kSkyImageName, scene.sky_image); !added) {
    return std::unexpected(added.error());
  }
  if (auto added = list(toc::AssetSection::ColorCubes, kColorCubeName, scene.color_cube); !added) {
    return std::unexpected(added.error());
  }
  return scene;
}

}  // namespace tavik_scene_cook
