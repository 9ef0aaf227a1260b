#pragma once
// What the path tracers' GPU tests share: small triangle scenes lit by one
// diffuse material, a uniform sky and an optional sun, recorded into a frame's
// graph as the tracers bind them; the camera rays and a CPU path tracer of the
// kernels' arithmetic on the same random streams (path_tracing_surface.glsl
// on Lambertian surfaces); and the comparisons of an accumulated image with it.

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

#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/pcg_hash.hpp"
#include "tavik_path_tracer/testing/path_tracing_scene.hpp"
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

struct Camera {
  glm::mat4 world_to_clip;
  glm::mat4 clip_to_world;
  glm::mat4 camera_to_world;

  static Camera looking(glm::vec3 eye, glm::vec3 target) {
    const glm::mat4 view = glm::lookAtLH(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 clip = glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 100.0f) * view;
    return {clip, glm::inverse(clip), glm::inverse(view)};
  }
  ViewMatrices view() const { return {world_to_clip, clip_to_world, camera_to_world}; }
  // The camera ray of `pixel` in frame `frame`, as the camera-ray kernels make it.
  std::pair<glm::vec3, glm::vec3> ray(std::uint32_t pixel, std::uint32_t frame) const {
    const glm::vec2 jitter{pcg_random(pixel, frame, 0), pcg_random(pixel, frame, 1)};
    const glm::vec2 uv = (glm::vec2(pixel % kSize, pixel / kSize) + jitter) / float(kSize);
    const glm::vec4 far = clip_to_world * glm::vec4(uv.x * 2.0f - 1.0f, 1.0f - uv.y * 2.0f, 0.5f, 1.0f);
    const glm::vec3 origin(camera_to_world[3]);
    return {origin, glm::normalize(glm::vec3(far) / far.w - origin)};
  }
};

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

class PathTracingSceneTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // `split`: PathTracingScene's.
  void use_scene(std::vector<Triangle> triangles, const Lighting& light, std::uint32_t split = 0) {
    triangles_ = triangles;
    light_ = light;
    scene_.emplace(device(), std::move(triangles), light, split);
  }
  // The scene's buffers in `graph` (`PathTracingScene::frame_scene`).
  std::unique_ptr<FrameScene> frame_scene(rg::RenderGraph& graph) const { return scene_->frame_scene(graph); }

  // One frame of the pipeline tracer over `scene`, recorded into `graph`.
  rg::RenderGraphTexture record_pipeline_frame(rg::RenderGraph& graph, const FrameScene& scene,
                                               const PathTracer& tracer, const Camera& camera,
                                               std::uint32_t frame_counter, std::uint32_t bounces, bool reset,
                                               std::uint32_t settings_flags = 0, std::uint32_t samples = 1) {
    return testing::record_pipeline_frame(graph, shaders(), scene, tracer, camera.view(),
                                          trace_frame(frame_counter, bounces, reset, settings_flags, samples));
  }
  // A frame of the tests' size.
  TraceFrame trace_frame(std::uint32_t frame_counter, std::uint32_t bounces, bool reset, std::uint32_t settings_flags,
                         std::uint32_t samples) const {
    return {.width = kSize,
            .height = kSize,
            .frame_counter = frame_counter,
            .bounces = bounces,
            .reset = reset,
            .settings_flags = settings_flags,
            .samples = samples,
            .light_bvh = light_bvh_,
            .hash_grid = {},
            .nrc = {}};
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
  using FrameTracer = std::function<std::vector<glm::vec3>(const Camera&, std::uint32_t, std::uint32_t, bool)>;

  // A closed box lit only by an emissive quad: every diffuse hit draws a
  // point on the quad through the light hierarchy, or on a single emitting
  // triangle through the light BVH. 32 frames of 1 sample at 3 bounces, tile
  // by tile against the CPU doing the same on the same streams, and, apart
  // from the light sampling's own arithmetic, against plain CPU path tracing
  // that meets the emitter by chance (one vertex more, for the light the last
  // bounce samples). `sigmas` bounds the tiles' distance in the CPU's
  // standard errors: 4 for a tracer that follows the CPU's paths, more for one
  // whose own noise adds to the CPU's.
  void expect_lit_boxes_match_cpu(const FrameTracer& frame, double sigmas = 4.0) {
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
  std::optional<PathTracingScene> scene_;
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
