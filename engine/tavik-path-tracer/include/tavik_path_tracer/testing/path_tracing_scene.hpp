#pragma once
// Small triangle scenes for the path tracers, as their GPU tests and benches
// record them: one diffuse material for all triangles (emitters a part of
// their own, a base-colour map when asked for), written as the program writes its records (layered
// Weidlich-Wilkie records unless a scene asks for diffuse-specular ones), a uniform sky and an optional sun, the
// emitters' light hierarchy or light BVH, and the scene's resources bound as the tracers bind them. Needs no test
// framework.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_material_api/material_model.hpp"
#include "tavik_material_system/packing.hpp"
#include "tavik_material_system/runtime_material.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/tracing_bindings.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_path_tracer::testing {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using rg::gpu_testing::Triangle;

inline constexpr float kPi = 3.14159265358979f;

// Everything of a scene but its triangles: one diffuse material for all of
// them, a uniform sky (black without one) and an optional sun. A layered
// record is a pure emitter or a reflector, never both: a scene whose
// material emits and reflects takes diffuse-specular records.
struct Lighting {
  std::array<std::uint8_t, 3> albedo{};  // unorm
  glm::vec3 emission{0.0f};
  tavik_material_api::MaterialModel material_model = tavik_material_api::MaterialModel::WeidlichWilkie;
  std::optional<std::array<std::uint8_t, 3>> sky;  // unorm, one texel per face
  glm::vec3 sun_direction{0.0f, 1.0f, 0.0f};
  glm::vec3 sun_color{0.0f};
  // The scene's last `emitter_triangles` triangles are a mesh part of their
  // own that reflects nothing and emits `emitter_radiance`.
  std::uint32_t emitter_triangles = 0;
  glm::vec3 emitter_radiance{0.0f};
  // The layered material's alpha (below 1 a blended material's) and its
  // cutoff: below it, its texels are cut out.
  float alpha = 1.0f;
  std::optional<float> alpha_cutoff = std::nullopt;
  // A diffuse-specular record's base-colour map (a bindless texture index),
  // read at texture coordinates (x, z) of the hit's world position.
  std::optional<std::uint32_t> base_color_map = std::nullopt;
  // Shapes the scene's layered record after its base layer took the albedo
  // (a reflector, a coat, an interface), for surfaces other than Lambertian ones.
  std::function<void(tavik_material_weidlich_wilkie::RuntimeMaterial&)> layered{};
  // The vertex normal at each position, stored as the program's meshes store
  // theirs (one word a vertex: x, y and z as 10-bit signed normalised
  // integers); without one the meshes hold no normals and the tracers shade
  // about the faces.
  std::function<glm::vec3(glm::vec3)> vertex_normal{};
  // A split scene's first node's instance mask (0x08: water, as the world
  // masks it), and whether its second node takes the plain record (the
  // albedo's Lambertian base, `layered` not applied) rather than a copy of
  // the first node's.
  std::uint8_t first_node_mask = 0xFF;
  bool second_node_plain = false;

  // The albedo the material record holds: a layered record keeps 8 bits of
  // each channel's fraction.
  glm::vec3 albedo_value() const {
    const glm::vec3 unorm = glm::vec3(albedo[0], albedo[1], albedo[2]) / 255.0f;
    if (material_model == tavik_material_api::MaterialModel::DiffuseSpecular) return unorm;
    return glm::vec3(tavik_material_system::mantissa8(unorm.r), tavik_material_system::mantissa8(unorm.g),
                     tavik_material_system::mantissa8(unorm.b)) /
           256.0f;
  }
  glm::vec3 sky_value() const { return sky ? glm::vec3((*sky)[0], (*sky)[1], (*sky)[2]) / 255.0f : glm::vec3(0.0f); }
};

// The quads of an axis-aligned box, two triangles each; `faces` picks them
// by bit (-x, +x, -y, +y, -z, +z).
inline void add_box(std::vector<Triangle>& out, glm::vec3 lo, glm::vec3 hi, unsigned faces = 0x3F) {
  const auto corner = [&](int i) { return glm::vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
  const int quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (int f = 0; f < 6; ++f) {
    if ((faces >> f & 1u) == 0) continue;
    out.push_back({corner(quads[f][0]), corner(quads[f][1]), corner(quads[f][2])});
    out.push_back({corner(quads[f][0]), corner(quads[f][2]), corner(quads[f][3])});
  }
}

// A room open towards the camera (-z) with a block on its floor (22
// triangles), under a sky and a sun, and the camera looking into it.
inline std::vector<Triangle> open_room() {
  std::vector<Triangle> room;
  add_box(room, glm::vec3(-1.0f, 0.0f, -1.0f), glm::vec3(1.0f, 2.0f, 1.0f), 0x2F);
  add_box(room, glm::vec3(-0.6f, 0.0f, -0.2f), glm::vec3(0.0f, 0.9f, 0.5f));
  return room;
}
inline Lighting open_room_lighting() {
  return {.albedo = {204, 153, 102},
          .emission = {},
          .sky = std::array<std::uint8_t, 3>{255, 230, 204},
          .sun_direction = glm::normalize(glm::vec3(0.3f, 0.8f, -0.5f)),
          .sun_color = {2.0f, 2.0f, 2.0f}};
}

// A closed box lit only by an emissive quad under its ceiling, or one of the
// quad's two triangles, with a block on its floor (42 or 41 triangles).
inline std::vector<Triangle> lit_box(std::uint32_t emitters = 2) {
  std::vector<Triangle> box;
  add_box(box, glm::vec3(-1.0f, 0.0f, -1.0f), glm::vec3(1.0f, 2.0f, 1.0f));
  add_box(box, glm::vec3(-0.6f, 0.0f, -0.2f), glm::vec3(0.0f, 0.9f, 0.5f));
  add_box(box, glm::vec3(-0.25f, 1.9f, -0.25f), glm::vec3(0.25f, 1.9f, 0.25f), 0x04);
  if (emitters < 2) box.pop_back();
  return box;
}
inline Lighting lit_box_lighting(std::uint32_t emitters = 2) {
  return {.albedo = {204, 153, 102},
          .emission = {},
          .sky = std::nullopt,
          .sun_direction = {0.0f, 1.0f, 0.0f},
          .sun_color = {},
          .emitter_triangles = emitters,
          .emitter_radiance = {8.0f, 6.0f, 4.0f}};
}

// The emissive triangles as the light sampler holds them (edges as halves)
// and the running sum of their weights (area times luminance).
struct EmitterLights {
  std::vector<std::array<glm::vec3, 3>> lights;  // corner, edge 1, edge 2
  std::vector<float> cdf;
  float luminance = 0.0f;
};
inline EmitterLights emitter_lights(std::span<const Triangle> triangles, const Lighting& light) {
  EmitterLights out;
  out.luminance = glm::dot(light.emitter_radiance, glm::vec3(0.2126f, 0.7152f, 0.0722f));
  const auto half = [](glm::vec3 v) {
    const glm::vec2 xy = glm::unpackHalf2x16(glm::packHalf2x16(glm::vec2(v.x, v.y)));
    return glm::vec3(xy, glm::unpackHalf2x16(glm::packHalf2x16(glm::vec2(v.z, 0.0f))).x);
  };
  float sum = 0.0f;
  for (const Triangle& t : triangles.last(light.emitter_triangles)) {
    const std::array<glm::vec3, 3> l{t[0], half(t[1] - t[0]), half(t[2] - t[0])};
    sum += 0.5f * glm::length(glm::cross(l[1], l[2])) * out.luminance;
    out.lights.push_back(l);
    out.cdf.push_back(sum);
  }
  return out;
}

// A scene's resources in one frame's graph, with the binding steps of its
// classic geometry and its materials. The steps refer to this record, which
// therefore stays where it was made.
struct FrameScene {
  std::optional<rg::RenderGraphBuffer> parts, part_offsets, filler, mesh_data, materials;
  tavik_material_api::MaterialModel material_model{};  // of every record in `materials`
  std::optional<tavik_sky::SkyResources> sky;
  std::optional<rg::MutRenderGraphHandle> tlas;
  // The light hierarchy over the emitters (one leaf); absent without emitters.
  std::optional<rg::RenderGraphBuffer> light_indices, hierarchy_constants, cdf, max_weight, lights;
  // The light BVH over a single emitter (one inner node above its leaf); absent otherwise.
  std::optional<rg::RenderGraphBuffer> bvh_stable_ids, bvh_nodes, bvh_hash_table;
  static constexpr std::uint32_t kBvhHashCapacity = 4;

  rg::BindingStep geometry() const {
    return [this](rg::PassBuilder b) {
      return std::move(b).read(*parts).read(*part_offsets).read(*filler).read(*mesh_data).bind_empty_n(4);
    };
  }
  rg::BindingStep scene() const {
    return [this](rg::PassBuilder b) { return std::move(b).read(*materials); };
  }
  // The five slots of the light BVH, as `LightBvh::bind_to_pass` binds them.
  rg::BindingStep light_bvh() const {
    return [this](rg::PassBuilder b) {
      return std::move(b)
          .read(*lights)
          .read(*bvh_stable_ids)
          .read(*bvh_nodes)
          .read(*bvh_hash_table)
          .constants(kBvhHashCapacity);
    };
  }
  // The six slots of the light hierarchy, as `CdfHierarchy::bind_to_pass` binds them.
  rg::BindingStep light_hierarchy() const {
    return [this](rg::PassBuilder b) {
      return std::move(b)
          .bind_empty()
          .read(*light_indices)
          .read(*hierarchy_constants)
          .read(*cdf)
          .read(*max_weight)
          .read(*lights);
    };
  }
};

// A scene's device resources: its structure, vertex and index buffers and
// sky cube.
class PathTracingScene {
 public:
  static constexpr std::uint32_t kNode = 2;
  // A split scene's second node, and its vertices' and first index's offset
  // into their buffers (split_scene_buffers).
  static constexpr std::uint32_t kSplitNode = 1;
  static constexpr std::uint32_t kFar = 100;

  // With `split`, the first `split` triangles are node kNode's and the others
  // node kSplitNode's (the emitters, the scene's last triangles, a geometry
  // and part of their own after its other triangles), each node an instance
  // of its own with buffers of its own.
  PathTracingScene(api::Device& device, std::vector<Triangle> triangles, const Lighting& light,
                   std::uint32_t split = 0) {
    triangles_ = std::move(triangles);
    light_ = light;
    split_ = split;
    const std::array<std::uint32_t, 2> parts{static_cast<std::uint32_t>(triangles_.size()) - light.emitter_triangles,
                                             light.emitter_triangles};
    if (split == 0) {
      scene_ = rg::gpu_testing::build_triangle_tlas(device, triangles_, "path tracing scene", kNode,
                                                    std::span(parts).first(light.emitter_triangles > 0 ? 2 : 0));
    } else {
      TAVIK_ASSERT(split + light.emitter_triangles < triangles_.size(),
                   "a split scene has two nodes of triangles, the second's other than its emitters");
      const std::span<const Triangle> all(triangles_);
      const std::array<std::uint32_t, 2> second_parts{
          static_cast<std::uint32_t>(triangles_.size()) - split - light.emitter_triangles, light.emitter_triangles};
      const std::array instances{
          rg::gpu_testing::TriangleInstance{
              .triangles = all.first(split), .custom_index = kNode, .mask = light.first_node_mask},
          rg::gpu_testing::TriangleInstance{all.subspan(split), kSplitNode,
                                            std::span(second_parts).first(light.emitter_triangles > 0 ? 2 : 0)}};
      scene_ = rg::gpu_testing::build_triangle_tlas(device, instances, "path tracing scene");
    }
    const auto buffer = [&](const char* name, const auto& data) {
      return device.create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu},
                                            std::as_bytes(std::span(data)));
    };
    // Node by node: an unsplit scene's one node holds every triangle, its
    // vertices and indices from the start of their buffers. Split, the first
    // node's indices start kFar entries in and the second node's vertices kFar
    // vertices in: each node's hits find the other's buffers too short.
    const std::uint32_t count = static_cast<std::uint32_t>(triangles_.size());
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 2> ranges{std::pair{0u, split == 0 ? count : split},
                                                                        std::pair{split, count}};
    for (std::size_t n = 0; n < (split == 0 ? 1 : 2); ++n) {
      const std::uint32_t leading_vertices = n == 1 ? kFar : 0;
      std::vector<glm::vec3> positions(leading_vertices, glm::vec3(7.0f));
      std::vector<glm::vec2> tex_coords(leading_vertices, glm::vec2(0.0f));
      std::vector<std::uint32_t> normals(leading_vertices, 0);
      std::vector<std::uint32_t> indices(split != 0 && n == 0 ? kFar : 0, 0);
      for (std::uint32_t t = ranges[n].first; t < ranges[n].second; ++t) {
        for (const glm::vec3& p : triangles_[t]) {
          indices.push_back(static_cast<std::uint32_t>(positions.size()));
          positions.push_back(p);
          tex_coords.emplace_back(p.x, p.z);
          if (light.vertex_normal) {
            const glm::ivec3 q = glm::ivec3(glm::round(glm::clamp(light.vertex_normal(p), -1.0f, 1.0f) * 511.0f));
            normals.push_back((std::uint32_t(q.x) & 0x3FFu) | ((std::uint32_t(q.y) & 0x3FFu) << 10) |
                              ((std::uint32_t(q.z) & 0x3FFu) << 20));
          }
        }
      }
      positions_[n] = buffer("positions", positions);
      tex_coords_[n] = buffer("tex coords", tex_coords);
      indices_[n] = buffer("indices", indices);
      if (light.vertex_normal) normals_[n] = buffer("normals", normals);
    }
    cubemap_.reset();
    if (light.sky) {
      api::TextureCreateDesc cube;
      cube.texture_type = api::TextureType::TypeCube;
      cube.format = api::TextureFormat::R8g8b8a8Unorm;
      cube.usage = api::TextureUsage::SAMPLED;
      std::vector<std::byte> faces(cube.size_in_bytes(), std::byte{0});
      // Each face's image starts at a 512-byte multiple.
      const std::uint64_t face_stride = (cube.mip_level_size_in_bytes(0) + 511) / 512 * 512;
      const std::array<std::uint8_t, 4> texel{(*light.sky)[0], (*light.sky)[1], (*light.sky)[2], 255};
      for (std::uint64_t face = 0; face < 6; ++face) std::memcpy(&faces[face * face_stride], texel.data(), 4);
      cubemap_ = device.create_texture_with_data("sky", cube, faces);
    }
  }

  // The scene's buffers in `graph`. The scene is node 2 of a world whose
  // nodes 0 and 1 show nothing: its instance carries the node, whose part
  // offset and mesh record are the third ones. A tracer that took the
  // instance's place in the structure for the node, or its custom index for
  // the part, would read the others.
  std::unique_ptr<FrameScene> frame_scene(rg::RenderGraph& graph) const {
    const auto words = [&](const char* name, const std::vector<std::uint32_t>& data) {
      return graph.create_buffer_from_data(rg::DebugName::borrowed(name), api::MemoryLocation::CpuToGpu,
                                           api::BufferUsage::Storage, std::span<const std::uint32_t>(data));
    };
    auto scene = std::make_unique<FrameScene>();
    const std::uint32_t index_count = static_cast<std::uint32_t>(triangles_.size() * 3);
    const std::uint32_t emitter_indices = light_.emitter_triangles * 3;
    std::vector<std::uint32_t> parts{
        0, 0, index_count - emitter_indices, 0, index_count - emitter_indices, emitter_indices};
    std::vector<std::uint32_t> part_offsets{~0u, ~0u, 0};
    std::vector<std::uint32_t> materials = material_records();
    if (split_ != 0) {
      // Part 0 is the first node's, part 2 (of the same material, or the
      // plain one) the second's, and part 3 (the emitters' material) the
      // second's emitters.
      const std::uint32_t second_indices = index_count - 3 * split_ - emitter_indices;
      parts = {0, kFar, 3 * split_, 0, 0, 0, 0, 0, second_indices};
      part_offsets[kSplitNode] = 2;
      const std::size_t record_words = materials.size() / 2;
      const std::vector<std::uint32_t> second = light_.second_node_plain ? material_records(false) : materials;
      const std::vector<std::uint32_t> emitter(materials.begin() + std::ptrdiff_t(record_words), materials.end());
      materials.insert(materials.end(), second.begin(), second.begin() + std::ptrdiff_t(record_words));
      if (emitter_indices > 0) {
        parts.insert(parts.end(), {0, second_indices, emitter_indices});
        materials.insert(materials.end(), emitter.begin(), emitter.end());
      }
    }
    scene->parts = words("mesh parts", parts);
    scene->filler = words("unused", {0});
    static_assert(kNode == 2 && kSplitNode == 1);
    scene->part_offsets = words("node part offsets", part_offsets);
    std::vector<std::uint32_t> records(18, ~0u);
    records[5] = records[11] = records[17] = 0;
    const auto record = [&](std::uint32_t node, std::size_t n) {
      const std::array<std::uint32_t, 5> handles{
          indices_[n]->render_handle().raw(), positions_[n]->render_handle().raw(),
          normals_[n] ? normals_[n]->render_handle().raw() : ~0u, ~0u, tex_coords_[n]->render_handle().raw()};
      std::copy(handles.begin(), handles.end(), records.begin() + 6 * node);
    };
    record(kNode, 0);
    if (split_ != 0) record(kSplitNode, 1);
    scene->mesh_data = words("mesh data", records);
    scene->materials = words("materials", materials);
    scene->material_model = light_.material_model;
    if (light_.emitter_triangles > 0) {
      const EmitterLights emitters = emitter_lights(triangles_, light_);
      const auto count = static_cast<std::uint32_t>(emitters.lights.size());
      std::vector<std::uint32_t> indices, records;
      for (std::uint32_t i = 0; i < count; ++i) {
        indices.insert(indices.end(), {0u, i});
        const auto& [v0, e1, e2] = emitters.lights[i];
        const std::array<std::uint32_t, 8> w{
            std::bit_cast<std::uint32_t>(v0.x),
            std::bit_cast<std::uint32_t>(v0.y),
            std::bit_cast<std::uint32_t>(v0.z),
            glm::packHalf2x16(glm::vec2(e1.x, e1.y)),
            glm::packHalf2x16(glm::vec2(e1.z, e2.x)),
            glm::packHalf2x16(glm::vec2(e2.y, e2.z)),
            std::bit_cast<std::uint32_t>(emitters.luminance),
            tavik_material_system::pack_rgb9e5(light_.emitter_radiance.r, light_.emitter_radiance.g,
                                               light_.emitter_radiance.b)};
        records.insert(records.end(), w.begin(), w.end());
      }
      std::vector<std::uint32_t> sums;
      for (const float value : emitters.cdf) sums.push_back(std::bit_cast<std::uint32_t>(value));
      scene->light_indices = words("light indices", indices);
      scene->hierarchy_constants = words("light hierarchy constants", {count, count, 1});
      scene->cdf = words("light cdf", sums);
      scene->max_weight = words("light max weight", {sums.back()});
      scene->lights = words("lights", records);
      if (count == 1) {
        // Node 0 holds the leaf as child 0 (the bounds: box, emission cone
        // about the normal with a falloff of pi/2, power); node 1 the tree's bounds.
        const auto& [v0, e1, e2] = emitters.lights[0];
        const glm::vec3 lo = glm::min(v0, glm::min(v0 + e1, v0 + e2));
        const glm::vec3 hi = glm::max(v0, glm::max(v0 + e1, v0 + e2));
        const glm::vec3 axis = glm::normalize(glm::cross(e1, e2));
        const std::array<float, 12> bounds{lo.x,   lo.y,   lo.z,   hi.x, hi.y,       hi.z,
                                           axis.x, axis.y, axis.z, 0.0f, kPi / 2.0f, emitters.cdf[0]};
        std::vector<std::uint32_t> nodes(60, 0);
        for (std::size_t i = 0; i < bounds.size(); ++i)
          nodes[i] = nodes[30 + i] = std::bit_cast<std::uint32_t>(bounds[i]);
        nodes[24] = 0x80000000u;
        nodes[25] = nodes[26] = ~0u;
        nodes[27] = nodes[29] = 0;
        scene->bvh_stable_ids = words("light stable ids", {0, 0});
        scene->bvh_nodes = words("light bvh nodes", nodes);
        scene->bvh_hash_table = words("light hash table", std::vector<std::uint32_t>(4 * 4, 0));
      }
    }
    std::vector<std::uint32_t> disk(10, 0);
    std::memcpy(&disk[1], &light_.sun_direction, 12);
    std::memcpy(&disk[4], &light_.sun_color, 12);
    scene->sky =
        tavik_sky::SkyResources{.cubemap = cubemap_ ? std::optional(graph.import_texture(cubemap_)) : std::nullopt,
                                .transmittance_lut = std::nullopt,
                                .sky_view_lut = std::nullopt,
                                .aerial_perspective_lut = std::nullopt,
                                .sky_disk_constants = words("sky disk", disk),
                                .atmosphere_constants = std::nullopt};
    scene->tlas = graph.import_top_level(scene_.tlas);
    return scene;
  }

  const std::vector<Triangle>& triangles() const { return triangles_; }
  const Lighting& lighting() const { return light_; }

 private:
  // Two records, the scene's material then the emitters' (a pure emitter).
  // Layered ones come from the program's own packer; `shaped`: the scene's
  // takes `layered`.
  std::vector<std::uint32_t> material_records(bool shaped = true) const {
    const glm::vec3 emission = light_.emission;
    const glm::vec3 emitter = light_.emitter_radiance;
    if (light_.material_model == tavik_material_api::MaterialModel::DiffuseSpecular) {
      return {light_.base_color_map.value_or(~0u),
              ~0u,
              ~0u,
              light_.albedo[0] | (light_.albedo[1] << 8) | (light_.albedo[2] << 16) | (255u << 24),
              tavik_material_system::pack_rgb9e5(emission.r, emission.g, emission.b),
              0,
              0,
              0,
              ~0u,
              ~0u,
              ~0u,
              255u << 24,
              tavik_material_system::pack_rgb9e5(emitter.r, emitter.g, emitter.b),
              0,
              0,
              0};
    }
    namespace ww = tavik_material_weidlich_wilkie;
    const glm::vec3 albedo = glm::vec3(light_.albedo[0], light_.albedo[1], light_.albedo[2]) / 255.0f;
    TAVIK_ASSERT(glm::dot(emission, emission) == 0.0f || glm::dot(albedo, albedo) == 0.0f,
                 "a layered material record either emits or reflects");
    std::vector<std::uint32_t> records;
    const auto add = [&](glm::vec3 radiance, glm::vec3 base_color, float alpha, bool shaped) {
      ww::RuntimeMaterial m;
      m.num_layers = 1;
      m.layers[0].base_color = {base_color.r, base_color.g, base_color.b};
      m.layers[0].alpha = alpha;
      // The record keeps the base layer's alpha of a blended material only.
      if (alpha < 1.0f) m.flags_ = tavik_material_system::material_flags::kAlphaBlended;
      m.alpha_cutoff_threshold = light_.alpha_cutoff;
      m.set_radiance({radiance.r, radiance.g, radiance.b});
      if (shaped && light_.layered) light_.layered(m);
      std::vector<tavik_material_system::TextureHandle> unresolved;
      const ww::GpuMaterial words = ww::pack(m, {}, unresolved);
      records.insert(records.end(), words.begin(), words.end());
    };
    add(emission, albedo, light_.alpha, shaped);
    add(emitter, glm::vec3(0.0f), 1.0f, false);
    return records;
  }

  std::vector<Triangle> triangles_;
  Lighting light_;
  std::uint32_t split_ = 0;
  rg::gpu_testing::TriangleTlas scene_;
  std::array<std::shared_ptr<api::Buffer>, 2> positions_, tex_coords_, indices_, normals_;  // node by node
  std::shared_ptr<api::Texture> cubemap_;
};

// The camera as the tracers' constants carry it (column-major).
struct ViewMatrices {
  glm::mat4 world_to_clip{1.0f};
  glm::mat4 clip_to_world{1.0f};
  glm::mat4 camera_to_world{1.0f};
};

// One traced frame's size and settings.
struct TraceFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frame_counter = 0;
  std::uint32_t bounces = 1;
  bool reset = false;
  std::uint32_t settings_flags = 0;
  std::uint32_t samples = 1;
  // Whether a single emitter is sampled through the light BVH, not the light hierarchy.
  bool light_bvh = false;
  // The hash-grid radiance cache's frame bindings; none without the cache.
  rg::BindingStep hash_grid;
  // The neural radiance cache taking part in the frame; none without it.
  NrcPathTracingParams nrc;
  // The virtual textures the frame's maps may name; none without them.
  rg::BindingStep virtual_textures{};
};

// The scene's emitters as the tracers' light sampler: none without emitters.
inline LightSamplingBindings light_sampling_of(const FrameScene& scene, bool light_bvh) {
  if (scene.bvh_nodes && light_bvh) return {.tag = 1, .bind_to_pass = scene.light_bvh()};
  if (scene.lights) return {.tag = 0, .bind_to_pass = scene.light_hierarchy()};
  return {};
}

// One frame of the pipeline tracer over `scene`, recorded into `graph`.
inline rg::RenderGraphTexture record_pipeline_frame(rg::RenderGraph& graph,
                                                    const tavik_shader_database::ShaderPipelineSource& shaders,
                                                    const FrameScene& scene, const PathTracer& tracer,
                                                    const ViewMatrices& view, const TraceFrame& frame) {
  PathTracerParams params;
  std::memcpy(params.constants.camera_matrices.data(), &view.clip_to_world[0][0], 64);
  std::memcpy(params.constants.camera_matrices.data() + 16, &view.world_to_clip[0][0], 64);
  params.constants.frame_counter = frame.frame_counter;
  params.constants.width = frame.width;
  params.constants.height = frame.height;
  params.constants.inverse_width = 1.0f / static_cast<float>(frame.width);
  params.constants.inverse_height = 1.0f / static_cast<float>(frame.height);
  params.constants.bounces = frame.bounces;
  params.constants.samples_per_pixel = frame.samples;
  params.constants.settings_flags = frame.settings_flags;
  params.geometry = {.tag = WorldGeometryBindings::kClassic, .bind_to_pass = scene.geometry()};
  params.tlas = &*scene.tlas;
  params.scene_bindings = scene.scene();
  params.material_model = scene.material_model;
  params.light_sampling = light_sampling_of(scene, frame.light_bvh);
  params.sky = &*scene.sky;
  params.hash_grid = frame.hash_grid;
  params.nrc = frame.nrc;
  params.virtual_textures = frame.virtual_textures;
  return tracer.trace(graph, shaders, params, false, 0, frame.reset);
}

}  // namespace tavik_path_tracer::testing
