#pragma once
// What the path tracers' GPU tests share: small triangle scenes lit by one
// diffuse material, a uniform sky and an optional sun, recorded into a frame's
// graph as the tracers bind them; the camera rays and a CPU path tracer of the
// kernels' arithmetic on the same random streams (path_tracing.glsl); and the
// comparisons of an accumulated image with it.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_material_system/packing.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/pcg_hash.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_path_tracer::testing {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using rg::gpu_testing::Triangle;

inline constexpr std::uint32_t kSize = 64;
inline constexpr std::size_t kPixels = std::size_t{kSize} * kSize;
inline constexpr float kPi = 3.14159265358979f;

// Everything of a scene but its triangles: one diffuse material for all of
// them, a uniform sky (black without one) and an optional sun.
struct Lighting {
  std::array<std::uint8_t, 3> albedo{};  // unorm
  glm::vec3 emission{0.0f};
  std::optional<std::array<std::uint8_t, 3>> sky;  // unorm, one texel per face
  glm::vec3 sun_direction{0.0f, 1.0f, 0.0f};
  glm::vec3 sun_color{0.0f};
  // The scene's last `emitter_triangles` triangles are a mesh part of their
  // own that reflects nothing and emits `emitter_radiance`.
  std::uint32_t emitter_triangles = 0;
  glm::vec3 emitter_radiance{0.0f};

  glm::vec3 albedo_value() const { return glm::vec3(albedo[0], albedo[1], albedo[2]) / 255.0f; }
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

struct Camera {
  glm::mat4 world_to_clip;
  glm::mat4 clip_to_world;
  glm::mat4 camera_to_world;

  static Camera looking(glm::vec3 eye, glm::vec3 target) {
    const glm::mat4 view = glm::lookAtLH(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 clip = glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 100.0f) * view;
    return {clip, glm::inverse(clip), glm::inverse(view)};
  }
  // The camera ray of `pixel` in frame `frame`, as the camera-ray kernels make it.
  std::pair<glm::vec3, glm::vec3> ray(std::uint32_t pixel, std::uint32_t frame) const {
    const glm::vec2 jitter{pcg_random(pixel, frame, 0), pcg_random(pixel, frame, 1)};
    const glm::vec2 uv = (glm::vec2(pixel % kSize, pixel / kSize) + jitter) / float(kSize);
    const glm::vec4 far = clip_to_world * glm::vec4(uv.x * 2.0f - 1.0f, 1.0f - uv.y * 2.0f, 0.5f, 1.0f);
    const glm::vec3 origin(camera_to_world[3]);
    return {origin, glm::normalize(glm::vec3(far) / far.w - origin)};
  }
};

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

inline glm::mat3 basis_about(glm::vec3 n) {
  const float s = n.z >= 0.0f ? 1.0f : -1.0f;
  const float a = -1.0f / (s + n.z);
  const float d = n.x * n.y * a;
  return glm::mat3(glm::vec3(1.0f + s * n.x * n.x * a, s * d, -s * n.x), glm::vec3(d, s + n.y * n.y * a, -n.y), n);
}

// One path of the kernels' arithmetic without Russian roulette: sample 0 of
// frame `frame` (one sample per frame). With `sample_lights` every diffuse
// hit also draws a point on an emitter through `emitters`' running sum and
// adds it if seen, and a path ray's hit on an emitter counts for camera rays
// only; without, emitters count wherever a path ray hits them.
inline glm::vec3 cpu_path(const std::vector<Triangle>& triangles, const Lighting& light, const Camera& camera,
                          std::uint32_t pixel, std::uint32_t frame, std::uint32_t bounces,
                          const EmitterLights* emitters = nullptr) {
  auto [origin, direction] = camera.ray(pixel, frame);
  const std::span<const Triangle> emitting = std::span(triangles).last(light.emitter_triangles);
  // The material at the nearest hit `t` along a ray: the emitters' or the scene's.
  const auto on_emitter = [&](glm::vec3 from, glm::vec3 towards, float t) {
    return !emitting.empty() && std::abs(rg::gpu_testing::cast_ray(emitting, from, towards).t - t) < 1e-6f;
  };
  glm::vec3 throughput(1.0f), radiance(0.0f);
  for (std::uint32_t b = 0; b < bounces; ++b) {
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(triangles, origin, direction);
    if (hit.t < 0.0f) return radiance + throughput * light.sky_value();
    const bool emitter = on_emitter(origin, direction, hit.t);
    const glm::vec3 albedo = emitter ? glm::vec3(0.0f) : light.albedo_value();
    if (b == 0 || emitters == nullptr) radiance += throughput * (emitter ? light.emitter_radiance : light.emission);
    const glm::vec3 surface = origin + direction * hit.t + hit.normal * 1e-3f;
    if (emitters != nullptr && !emitters->cdf.empty()) {
      const std::uint32_t dimension = 256 + 4 * b;
      const float total = emitters->cdf.back();
      const float value = pcg_random(pixel, frame, dimension + 1) * total;
      std::size_t slot = 0;
      while (slot + 1 < emitters->cdf.size() && !(emitters->cdf[slot] > value)) ++slot;
      const float pdf = (emitters->cdf[slot] - (slot > 0 ? emitters->cdf[slot - 1] : 0.0f)) / total;
      const auto& [v0, e1, e2] = emitters->lights[slot];
      const float su = std::sqrt(pcg_random(pixel, frame, dimension + 2));
      const float v = pcg_random(pixel, frame, dimension + 3);
      const glm::vec3 to_light = v0 + e1 * (su * (1.0f - v)) + e2 * (su * v) - surface;
      const float distance = glm::length(to_light);
      const glm::vec3 towards = to_light / distance;
      const glm::vec3 n = glm::cross(e1, e2);
      const float area = 0.5f * glm::length(n);
      const float cosine = glm::dot(hit.normal, towards);
      const float seen = rg::gpu_testing::cast_ray(triangles, surface, towards).t;
      if (pdf > 0.0f && cosine > 0.0f && std::abs(seen - distance) <= 1e-2f * distance + 2e-3f &&
          on_emitter(surface, towards, seen)) {
        const float weight = std::abs(glm::dot(n, towards)) / (2.0f * area) * area / (pdf * distance * distance);
        radiance += throughput * albedo * (cosine / kPi) * light.emitter_radiance * weight;
      }
    }
    const float cosine = glm::dot(hit.normal, light.sun_direction);
    if (cosine > 0.0f && rg::gpu_testing::cast_ray(triangles, surface, light.sun_direction).t < 0.0f) {
      radiance += throughput * albedo * (cosine / kPi) * light.sun_color;
    }
    const float u1 = pcg_random(pixel, frame, 2 + 3 * b);
    const float u2 = pcg_random(pixel, frame, 3 + 3 * b);
    const float r = std::sqrt(u1);
    const glm::vec3 local{r * std::cos(2.0f * kPi * u2), r * std::sin(2.0f * kPi * u2), std::sqrt(1.0f - u1)};
    throughput *= albedo;
    if (std::max(throughput.r, std::max(throughput.g, throughput.b)) <= 0.0f) break;
    origin = surface;
    direction = glm::normalize(basis_about(hit.normal) * local);
  }
  return radiance;
}

// A scene's resources in one frame's graph, with the binding steps of its
// classic geometry and its materials. The steps refer to this record, which
// therefore stays where it was made.
struct FrameScene {
  std::optional<rg::RenderGraphBuffer> parts, part_offsets, filler, mesh_data, materials;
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

class PathTracingSceneTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  static constexpr std::uint32_t kNode = 2;

  void use_scene(std::vector<Triangle> triangles, const Lighting& light) {
    triangles_ = std::move(triangles);
    light_ = light;
    const std::array<std::uint32_t, 2> parts{static_cast<std::uint32_t>(triangles_.size()) - light.emitter_triangles,
                                             light.emitter_triangles};
    scene_ = rg::gpu_testing::build_triangle_tlas(device(), triangles_, "path tracing test", kNode,
                                                  std::span(parts).first(light.emitter_triangles > 0 ? 2 : 0));
    std::vector<glm::vec3> positions;
    for (const Triangle& t : triangles_) positions.insert(positions.end(), t.begin(), t.end());
    std::vector<std::uint32_t> indices(positions.size());
    for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    positions_ = device().create_buffer_with_data("positions", {.location = api::MemoryLocation::CpuToGpu},
                                                  std::as_bytes(std::span(positions)));
    indices_ = device().create_buffer_with_data("indices", {.location = api::MemoryLocation::CpuToGpu},
                                                std::as_bytes(std::span(indices)));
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
      cubemap_ = device().create_texture_with_data("sky", cube, faces);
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
    scene->parts =
        words("mesh parts", {0, 0, index_count - emitter_indices, 0, index_count - emitter_indices, emitter_indices});
    scene->filler = words("unused", {0});
    static_assert(kNode == 2);
    scene->part_offsets = words("node part offsets", {~0u, ~0u, 0});
    std::vector<std::uint32_t> records(12, ~0u);
    records[5] = records[11] = 0;
    for (const std::uint32_t word :
         {indices_->render_handle().raw(), positions_->render_handle().raw(), ~0u, ~0u, ~0u, 0u}) {
      records.push_back(word);
    }
    scene->mesh_data = words("mesh data", records);
    const glm::vec3 emission = light_.emission;
    const glm::vec3 emitter = light_.emitter_radiance;
    scene->materials =
        words("materials",
              {~0u, ~0u, ~0u, light_.albedo[0] | (light_.albedo[1] << 8) | (light_.albedo[2] << 16) | (255u << 24),
               tavik_material_system::pack_rgb9e5(emission.r, emission.g, emission.b), 0, 0, 0, ~0u, ~0u, ~0u,
               255u << 24, tavik_material_system::pack_rgb9e5(emitter.r, emitter.g, emitter.b), 0, 0, 0});
    if (light_.emitter_triangles > 0) {
      const EmitterLights emitters = emitter_lights(triangles_, light_);
      const auto count = static_cast<std::uint32_t>(emitters.lights.size());
      std::vector<std::uint32_t> indices, records;
      for (std::uint32_t i = 0; i < count; ++i) {
        indices.insert(indices.end(), {0u, i});
        const auto& [v0, e1, e2] = emitters.lights[i];
        const std::array<std::uint32_t, 7> w{std::bit_cast<std::uint32_t>(v0.x),
                                             std::bit_cast<std::uint32_t>(v0.y),
                                             std::bit_cast<std::uint32_t>(v0.z),
                                             glm::packHalf2x16(glm::vec2(e1.x, e1.y)),
                                             glm::packHalf2x16(glm::vec2(e1.z, e2.x)),
                                             glm::packHalf2x16(glm::vec2(e2.y, e2.z)),
                                             std::bit_cast<std::uint32_t>(emitters.luminance)};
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

  // One frame of the pipeline tracer over `scene`, recorded into `graph`.
  rg::RenderGraphTexture record_pipeline_frame(rg::RenderGraph& graph, const FrameScene& scene,
                                               const PathTracer& tracer, const Camera& camera,
                                               std::uint32_t frame_counter, std::uint32_t bounces, bool reset,
                                               std::uint32_t settings_flags = 0, std::uint32_t samples = 1) {
    PathTracerParams params;
    std::memcpy(params.constants.camera_matrices.data(), &camera.clip_to_world[0][0], 64);
    std::memcpy(params.constants.camera_matrices.data() + 16, &camera.world_to_clip[0][0], 64);
    params.constants.frame_counter = frame_counter;
    params.constants.width = params.constants.height = kSize;
    params.constants.inverse_width = params.constants.inverse_height = 1.0f / kSize;
    params.constants.bounces = bounces;
    params.constants.samples_per_pixel = samples;
    params.constants.settings_flags = settings_flags;
    params.geometry = {.tag = WorldGeometryBindings::kClassic, .bind_to_pass = scene.geometry()};
    params.tlas = &*scene.tlas;
    params.scene_bindings = scene.scene();
    if (scene.lights) params.light_sampling = {.tag = 0, .bind_to_pass = scene.light_hierarchy()};
    if (scene.bvh_nodes && light_bvh_) params.light_sampling = {.tag = 1, .bind_to_pass = scene.light_bvh()};
    params.sky = &*scene.sky;
    return tracer.trace(graph, shaders(), params, false, 0, reset);
  }

  // One frame of the pipeline tracer in a graph of its own; its accumulation per pixel.
  std::vector<glm::vec3> pipeline_frame(const PathTracer& tracer, const Camera& camera, std::uint32_t frame_counter,
                                        std::uint32_t bounces, bool reset, std::uint32_t settings_flags = 0,
                                        std::uint32_t samples = 1) {
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<FrameScene> scene = frame_scene(graph);
    const rg::RenderGraphTexture output =
        record_pipeline_frame(graph, *scene, tracer, camera, frame_counter, bounces, reset, settings_flags, samples);
    return run_and_read_rgb(std::move(graph), output);
  }

  // Runs the graph and reads `outputs` (four floats per texel, kSize × kSize)
  // back as red, green and blue per pixel; empty when the run failed.
  std::vector<std::vector<glm::vec3>> run_and_read_rgb(rg::RenderGraph graph,
                                                       std::span<const rg::RenderGraphTexture> outputs) {
    const std::uint64_t readback = graph.enqueue_readback({}, outputs);
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    std::vector<std::vector<glm::vec3>> images;
    if (!contents) return images;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const std::span<const std::byte> bytes = contents->textures.at(i)->mapped_contents();
      const std::uint64_t pitch = outputs[i].desc.format.aligned_row_pitch(kSize);
      std::vector<glm::vec3>& rgb = images.emplace_back();
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          float texel[4];
          std::memcpy(texel, bytes.data() + y * pitch + x * 16, 16);
          rgb.emplace_back(texel[0], texel[1], texel[2]);
        }
      }
    }
    return images;
  }
  std::vector<glm::vec3> run_and_read_rgb(rg::RenderGraph graph, const rg::RenderGraphTexture& output) {
    std::vector<std::vector<glm::vec3>> images = run_and_read_rgb(std::move(graph), std::span(&output, 1));
    return images.empty() ? std::vector<glm::vec3>{} : std::move(images[0]);
  }

  static constexpr std::uint32_t kTile = 8;
  static constexpr std::uint32_t kTiles = kSize / kTile;

  // The 8 × 8 tiles of an image: per tile and channel a mean and its standard error.
  struct Tiles {
    std::vector<glm::dvec3> mean, error;
  };
  static std::uint32_t tile_of(std::uint32_t pixel) {
    return (pixel / kSize / kTile) * kTiles + (pixel % kSize) / kTile;
  }
  static glm::dvec3 image_mean(const std::vector<glm::vec3>& rgb) {
    glm::dvec3 total(0.0);
    for (const glm::vec3& value : rgb) total += glm::dvec3(value);
    return total / double(rgb.size());
  }

  // The tiles of the image the CPU path tracer accumulates over frames 0 to
  // `frames` - 1, and its image mean.
  // With `sample_lights` the CPU samples the emitters as the kernels do.
  std::pair<Tiles, glm::dvec3> cpu_tiles(const Camera& camera, std::uint32_t frames, std::uint32_t bounces,
                                         bool sample_lights = false) const {
    std::vector<glm::dvec3> sum(kTiles * kTiles, glm::dvec3(0.0)), squares(kTiles * kTiles, glm::dvec3(0.0));
    glm::dvec3 total(0.0);
    const EmitterLights emitters = emitter_lights(triangles_, light_);
    for (std::uint32_t p = 0; p < kPixels; ++p) {
      for (std::uint32_t f = 0; f < frames; ++f) {
        const glm::dvec3 value(
            cpu_path(triangles_, light_, camera, p, f, bounces, sample_lights ? &emitters : nullptr));
        sum[tile_of(p)] += value;
        squares[tile_of(p)] += value * value;
        total += value;
      }
    }
    Tiles tiles;
    const double samples = double(kTile) * kTile * frames;
    for (std::uint32_t t = 0; t < kTiles * kTiles; ++t) {
      const glm::dvec3 mean = sum[t] / samples;
      tiles.mean.push_back(mean);
      tiles.error.push_back(glm::sqrt(glm::max(squares[t] / samples - mean * mean, glm::dvec3(0.0)) / samples));
    }
    return {std::move(tiles), total / (double(kPixels) * frames)};
  }

  // Every tile of `rgb` within `sigmas` standard errors of `reference`'s
  // means, and the image mean within 1 % of `reference_mean`.
  static void expect_tiles_within(const std::vector<glm::vec3>& rgb, const Tiles& reference,
                                  const glm::dvec3& reference_mean, double sigmas, const std::string& what) {
    ASSERT_EQ(rgb.size(), kPixels) << what;
    std::vector<glm::dvec3> measured(kTiles * kTiles, glm::dvec3(0.0));
    for (std::uint32_t p = 0; p < kPixels; ++p) measured[tile_of(p)] += glm::dvec3(rgb[p]) / double(kTile * kTile);
    std::size_t failures = 0;
    for (std::uint32_t t = 0; t < kTiles * kTiles; ++t) {
      for (int c = 0; c < 3; ++c) {
        const double mean = reference.mean[t][c];
        const double error = reference.error[t][c];
        if (std::abs(measured[t][c] - mean) > sigmas * error + 1e-3 * mean + 1e-4 && failures++ < 5) {
          ADD_FAILURE() << what << ": tile " << t << " channel " << c << ": " << measured[t][c] << " against " << mean
                        << " ± " << error;
        }
      }
    }
    EXPECT_EQ(failures, 0u) << what;
    const glm::dvec3 mean = image_mean(rgb);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(mean[c], reference_mean[c], 0.01 * reference_mean[c]) << what << " channel " << c;
    }
  }

  // `rgb` against the CPU path tracer's accumulation of the same frames:
  // every 8 × 8 tile's mean within 4 standard errors of the CPU's, and the
  // image mean within 1 %.
  void expect_matches_cpu(const std::vector<glm::vec3>& rgb, const Camera& camera, std::uint32_t frames,
                          std::uint32_t bounces, bool sample_lights = false) const {
    const auto [tiles, mean] = cpu_tiles(camera, frames, bounces, sample_lights);
    expect_tiles_within(rgb, tiles, mean, 4.0, "against the CPU");
  }

  // One frame of a tracer (camera, frame counter, bounces, reset) read back per pixel.
  using TraceFrame = std::function<std::vector<glm::vec3>(const Camera&, std::uint32_t, std::uint32_t, bool)>;

  // A closed box lit only by an emissive quad: every diffuse hit draws a
  // point on the quad through the light hierarchy, or on a single emitting
  // triangle through the light BVH. 32 frames of 1 sample at 3 bounces, tile
  // by tile against the CPU doing the same on the same streams, and, apart
  // from the light sampling's own arithmetic, against plain CPU path tracing
  // that meets the emitter by chance (one vertex more, for the light the last
  // bounce samples). `sigmas` bounds the tiles' distance in the CPU's
  // standard errors: 4 for a tracer that follows the CPU's paths, more for one
  // whose own noise adds to the CPU's.
  void expect_lit_boxes_match_cpu(const TraceFrame& frame, double sigmas = 4.0) {
    const struct {
      const char* what;
      std::uint32_t emitters;
      bool light_bvh;
    } cases[] = {{"light hierarchy, quad", 2, false}, {"light BVH, one triangle", 1, true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      use_scene(lit_box(c.emitters), lit_box_lighting(c.emitters));
      light_bvh_ = c.light_bvh;
      const Camera camera = Camera::looking(glm::vec3(0.0f, 1.0f, -0.9f), glm::vec3(0.0f, 0.9f, 0.0f));
      constexpr std::uint32_t kFrames = 32, kBounces = 3;
      std::vector<glm::vec3> rgb;
      for (std::uint32_t f = 0; f < kFrames; ++f) rgb = frame(camera, f, kBounces, f == 0);
      const auto [tiles, mean] = cpu_tiles(camera, kFrames, kBounces, true);
      expect_tiles_within(rgb, tiles, mean, sigmas, "against the CPU");
      if (rgb.size() != kPixels) continue;

      const auto [plain, plain_mean] = cpu_tiles(camera, 2 * kFrames, kBounces + 1, false);
      glm::dvec3 variance(0.0);
      for (const glm::dvec3& error : plain.error)
        variance += error * error / double(plain.error.size() * plain.error.size());
      const glm::dvec3 measured = image_mean(rgb);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(measured[ch], plain_mean[ch], 4.0 * std::sqrt(variance[ch]) + 0.01 * plain_mean[ch])
            << "against plain path tracing, channel " << ch;
      }
    }
  }

  std::vector<Triangle> triangles_;
  Lighting light_;
  rg::gpu_testing::TriangleTlas scene_;
  std::shared_ptr<api::Buffer> positions_, indices_;
  std::shared_ptr<api::Texture> cubemap_;
  // Whether frames over a single emitter sample it through the light BVH.
  bool light_bvh_ = false;
};

// Counts the pixels off their expected value by more than `tolerance` (relative), reporting the first few.
inline std::size_t mismatches(const std::vector<glm::vec3>& rgb,
                              const std::function<glm::vec3(std::uint32_t)>& expected, float tolerance,
                              const std::string& what) {
  std::size_t failures = 0;
  for (std::uint32_t p = 0; p < rgb.size(); ++p) {
    const glm::vec3 want = expected(p);
    for (int c = 0; c < 3; ++c) {
      if (std::abs(rgb[p][c] - want[c]) > tolerance * std::max(want[c], 0.05f) && failures++ < 3) {
        ADD_FAILURE() << what << ": pixel " << p << " channel " << c << " is " << rgb[p][c] << ", not " << want[c];
      }
    }
  }
  return failures;
}

}  // namespace tavik_path_tracer::testing
