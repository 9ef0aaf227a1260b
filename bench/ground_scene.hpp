#pragma once
// The scene the traced-lighting benchmarks share: a ground plane under a
// layer of small scattered triangles, seen from above, with the ground's
// reversed depth and up normal for every pixel, and a frame timer.
#include <chrono>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <random>

#include <benchmark/benchmark.h>
#include "gpu_bench_support.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_bench {

constexpr std::uint32_t kGroundWidth = 640;
constexpr std::uint32_t kGroundHeight = 360;
constexpr std::size_t kGroundTriangles = 10'000;
inline const glm::vec3 kGroundEye{0.0f, 10.0f, 6.0f};

struct GroundScene {
  glm::mat4 world_to_clip;
  glm::mat4 clip_to_world;
  tavik_render_graph::gpu_testing::TriangleTlas structures;
  std::shared_ptr<tavik_render_backend_api::Texture> depth, normals;
};

// Small triangles over the ground between y = 1 and 3, then the ground plane.
inline std::vector<tavik_render_graph::gpu_testing::Triangle> ground_triangles() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> spread(-12.0f, 12.0f), height(1.0f, 3.0f), offset(-0.15f, 0.15f);
  std::vector<tavik_render_graph::gpu_testing::Triangle> triangles;
  for (std::size_t i = 0; i + 2 < kGroundTriangles; ++i) {
    const glm::vec3 centre{spread(rng), height(rng), spread(rng) * 0.6f - 2.0f};
    tavik_render_graph::gpu_testing::Triangle& t = triangles.emplace_back();
    for (glm::vec3& corner : t) corner = centre + glm::vec3(offset(rng), offset(rng), offset(rng));
  }
  triangles.push_back({glm::vec3{-100, 0, -100}, glm::vec3{100, 0, -100}, glm::vec3{100, 0, 100}});
  triangles.push_back({glm::vec3{-100, 0, -100}, glm::vec3{100, 0, 100}, glm::vec3{-100, 0, 100}});
  return triangles;
}

struct GroundTextures {
  std::shared_ptr<tavik_render_backend_api::Texture> depth, normals;
};

// The ground's reversed depth and the up normal (octahedrally (0, 1)) for
// every pixel of a `width` × `height` view through the scene's camera.
inline GroundTextures ground_textures(tavik_render_backend_api::Device& device, const GroundScene& scene,
                                      std::uint32_t width, std::uint32_t height) {
  namespace api = tavik_render_backend_api;
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = width;
  desc.height = height;
  desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
  std::vector<std::byte> depth(desc.size_in_bytes(), std::byte{0});
  const std::uint64_t depth_pitch = desc.format.aligned_row_pitch(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const glm::vec2 ndc{(float(x) + 0.5f) / float(width) * 2.0f - 1.0f,
                          1.0f - (float(y) + 0.5f) / float(height) * 2.0f};
      const glm::vec4 far = scene.clip_to_world * glm::vec4(ndc, 0.5f, 1.0f);
      const glm::vec3 view = glm::normalize(glm::vec3(far) / far.w - kGroundEye);
      const glm::vec4 clip = scene.world_to_clip * glm::vec4(kGroundEye + view * (-kGroundEye.y / view.y), 1.0f);
      const float value = clip.z / clip.w;
      std::memcpy(&depth[y * depth_pitch + x * 4], &value, 4);
    }
  }
  GroundTextures textures;
  textures.depth = device.create_texture_with_data("bench depth", desc, depth);
  desc.format = api::TextureFormat::R16g16Sfloat;
  std::vector<std::byte> normals(desc.size_in_bytes(), std::byte{0});
  const std::uint64_t normal_pitch = desc.format.aligned_row_pitch(width);
  const std::array<std::uint16_t, 2> up{tavik_foundation::half_from_float(0.0f),
                                        tavik_foundation::half_from_float(1.0f)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) std::memcpy(&normals[y * normal_pitch + x * 4], up.data(), 4);
  }
  textures.normals = device.create_texture_with_data("bench normals", desc, normals);
  return textures;
}

// Built once per process, on first use.
inline GroundScene* ground_scene(tavik_render_backend_api::Device& device) {
  static GroundScene* const scene = [&device] {
    auto* s = new GroundScene;
    const glm::mat4 view = glm::lookAtLH(kGroundEye, glm::vec3(0.0f, 0.0f, -2.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    s->world_to_clip =
        tavik_camera::reversed_infinite_projection(60.0f, float(kGroundWidth) / float(kGroundHeight), 0.05f) * view;
    s->clip_to_world = glm::inverse(s->world_to_clip);
    s->structures = tavik_render_graph::gpu_testing::build_triangle_tlas(device, ground_triangles(), "bench");
    GroundTextures textures = ground_textures(device, *s, kGroundWidth, kGroundHeight);
    s->depth = std::move(textures.depth);
    s->normals = std::move(textures.normals);
    return s;
  }();
  return scene;
}

// A sky of a white sun towards `sun` and nothing else.
inline tavik_sky::SkyResources sun_sky(tavik_render_graph::RenderGraph& graph, glm::vec3 sun) {
  namespace api = tavik_render_backend_api;
  const std::array<float, 10> disk{0.01f, sun.x, sun.y, sun.z, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  return {.cubemap = std::nullopt,
          .transmittance_lut = std::nullopt,
          .sky_view_lut = std::nullopt,
          .aerial_perspective_lut = std::nullopt,
          .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                              api::BufferUsage::Storage, std::span<const float>(disk)),
          .atmosphere_constants = std::nullopt};
}

// The GPU of a traced benchmark, labelled by its form (0 the floor, 1 inline,
// 2 the pipeline); none, with the reason given to `state`, without a device
// that traces both ways.
inline Gpu* tracing_gpu(benchmark::State& state, const char* name) {
  Gpu* g = gpu(name, ScopeTiming::Off);
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return nullptr;
  }
  const auto& caps = g->devices[0]->capabilities();
  if (!caps.supports_inline_ray_tracing || !caps.supports_pipeline_ray_tracing) {
    state.SkipWithError("the device lacks ray queries or ray-tracing pipelines");
    return nullptr;
  }
  const std::int64_t form = state.range(0);
  state.SetLabel(form == 0 ? "floor" : form == 1 ? "inline" : "pipeline");
  return g;
}

// Runs the frame and waits for it: recording excluded, submission and the
// GPU's work in seconds. The store comes back for the next frame.
inline double timed_frame(tavik_render_backend_api::Device& device, tavik_render_graph::CompiledRenderGraph compiled,
                          std::optional<tavik_render_graph::RenderGraphPersistentStore>& store) {
  const auto start = std::chrono::steady_clock::now();
  tavik_render_graph::SubmittedExecution submitted =
      std::move(compiled).execute_and_submit(device, *device.graphics_queue(), {});
  submitted.fence->wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  store.emplace(std::move(submitted.executed).release_store());
  return seconds;
}

}  // namespace tavik_bench
