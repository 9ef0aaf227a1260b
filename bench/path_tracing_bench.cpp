// Path-traced samples per second at 160×90, 3 bounces, 1 sample per pixel and
// frame, no Russian roulette, on the first Vulkan device (lavapipe on CI
// machines): the wavefront tracer (ray queries between queued passes) and the
// pipeline tracer (one ray-tracing dispatch) over the same closed box lit only
// by an emissive quad (42 triangles), each frame accumulated into the last.
// Every path meets a wall at each bounce and draws one light sample there, so
// a sample traces at most 6 rays. Counters:
// - `samples_per_second`;
// - `over_pipeline` (wavefront only): its rate over the pipeline tracer's in
//   the same process, above 1 when the wavefront tracer is the faster;
// - `over_floor`: its time per frame over the floor's in the same process (1
//   is as cheap as the floor), and `floor_rays_per_sample`. The floor is a
//   hand-written ray-query kernel over the same top-level structure that
//   traces the tracers' rays and no more: per pixel a camera ray through a
//   point of the pixel drawn anew each frame, then at each of the 3 nearest
//   hits a ray towards a point drawn on the emissive quad where the hit's
//   face faces it (its nearest hit, with the engine's sun-visibility mask, as
//   far as the tracers' light rays reach) and a cosine-distributed ray about
//   the face; a path ends where it meets the quad, as the tracers' paths do
//   (it reflects nothing). Its hits read their face normal and nothing else;
//   `floor_lit_share` of its light rays meet the quad (the case fails below
//   `kLeastLitShare`).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>

#include "gpu_bench_support.hpp"
#include "gpu_frame_timing.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_path_tracer/testing/path_tracing_scene.hpp"
#include "tavik_wavefront_path_tracer/testing/wavefront_frames.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace pts = tavik_path_tracer::testing;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr std::uint32_t kBounces = 3;
constexpr int kRuns = 8;
// The least share of the floor's light rays that meet the emissive quad.
constexpr double kLeastLitShare = 0.5;

enum class Tracer : int { Wavefront = 0, Pipeline = 1 };

// The floor kernel's constants, as its bindings start.
struct FloorConstants {
  glm::mat4 clip_to_world;
  std::array<float, 3> eye;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t frame;
  std::uint32_t bounces;
  std::uint32_t first_emitter;
  std::uint32_t emitters;
};
static_assert(sizeof(FloorConstants) == 100);

pts::ViewMatrices view() {
  const glm::mat4 camera = glm::lookAtLH(glm::vec3(0.0f, 1.0f, -0.9f), glm::vec3(0.0f, 0.9f, 0.0f), glm::vec3(0, 1, 0));
  const glm::mat4 clip =
      glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 100.0f) * camera;
  return {clip, glm::inverse(clip), glm::inverse(camera)};
}

struct Bench {
  tavik_bench::Gpu* gpu = nullptr;
  std::optional<pts::PathTracingScene> scene;
  std::optional<rg::RenderGraphPersistentStore> store;
  std::optional<tavik_wavefront_path_tracer::WavefrontPathTracer> wavefront;
  std::optional<tavik_wavefront_path_tracer::WavefrontAccumulation> accumulation;
  std::optional<tavik_path_tracer::PathTracer> pipeline;
  std::uint32_t frame = 0;
  // The floor's table of the scene's triangles and the rays each pixel traced, read back.
  std::shared_ptr<api::Buffer> floor_faces;
  std::shared_ptr<api::Buffer> floor_rays;

  // Seconds per frame of the floor, over `runs` frames.
  double floor_seconds(int runs) {
    const pts::ViewMatrices camera = view();
    const glm::vec3 eye = camera.camera_to_world[3];
    const std::uint32_t emitters = scene->lighting().emitter_triangles;
    const auto first_emitter = static_cast<std::uint32_t>(scene->triangles().size()) - emitters;
    return tavik_bench::frame_seconds(
        *gpu->devices[0], store,
        [&](rg::RenderGraph& graph) {
          const std::unique_ptr<pts::FrameScene> frame_scene = scene->frame_scene(graph);
          const rg::RenderGraphBuffer faces = graph.import_buffer(floor_faces);
          const rg::RenderGraphBuffer rays = graph.import_buffer(floor_rays);
          const FloorConstants constants{
              camera.clip_to_world, {eye.x, eye.y, eye.z}, kWidth, kHeight, frame++, kBounces, first_emitter, emitters};
          rg::PassBuilder(graph, "Path ray floor")
              .constants(constants)
              .read(*frame_scene->tlas)
              .read(faces)
              .write(rays)
              .dispatch(gpu->database.database->get_pipeline_with_features(
                            "bench-path-ray-floor", tavik_shader_database::ShaderFeatureFlags::RayQuery),
                        (kWidth * kHeight + 63) / 64, 1, 1);
          return std::vector<rg::RenderGraphHandle>{rays.handle.current()};
        },
        runs);
  }

  // The path rays and the light rays the floor's last frame traced, and those of its light rays that met an emitter.
  std::array<std::uint64_t, 3> floor_rays_traced() {
    // The frames wait for the GPU's end.
    const std::span<const std::byte> bytes = floor_rays->mapped_contents();
    std::array<std::uint64_t, 3> counted{};
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, bytes.data() + i, 4);
      counted[0] += word & 0xFFu;
      counted[1] += (word >> 8u) & 0xFFu;
      counted[2] += word >> 16u;
    }
    return counted;
  }

  // Seconds per frame of `tracer`, over `runs` frames.
  double seconds(Tracer tracer, int runs) {
    const pts::ViewMatrices camera = view();
    return tavik_bench::frame_seconds(
        *gpu->devices[0], store,
        [&](rg::RenderGraph& graph) {
          const std::unique_ptr<pts::FrameScene> frame_scene = scene->frame_scene(graph);
          const pts::TraceFrame settings{.width = kWidth,
                                         .height = kHeight,
                                         .frame_counter = frame,
                                         .bounces = kBounces,
                                         .reset = frame == 0,
                                         .settings_flags = tavik_path_tracer::kAccumulateFlag,
                                         .samples = 1,
                                         .light_bvh = false,
                                         .hash_grid = nullptr,
                                         .nrc = {}};
          ++frame;
          const rg::RenderGraphTexture output =
              tracer == Tracer::Wavefront
                  ? tavik_wavefront_path_tracer::testing::record_wavefront_frame(
                        graph, *gpu->database.database, *frame_scene, *wavefront, accumulation, camera, settings)
                  : pts::record_pipeline_frame(graph, *gpu->database.database, *frame_scene, *pipeline, camera,
                                               settings);
          return std::vector<rg::RenderGraphHandle>{output.handle.current()};
        },
        runs);
  }
};

// Made once per process; null, with the reason given to `state`, without a device that traces both ways.
Bench* bench(benchmark::State& state) {
  static Bench* const made = [] {
    auto* b = new Bench;
    b->gpu = tavik_bench::gpu("path_tracing_bench", tavik_bench::ScopeTiming::Off);
    if (b->gpu == nullptr) return b;
    api::Device& device = *b->gpu->devices[0];
    const auto& caps = device.capabilities();
    if (!caps.supports_inline_ray_tracing || !caps.supports_pipeline_ray_tracing) return b;
    b->store.emplace(device);
    auto wavefront = tavik_wavefront_path_tracer::WavefrontPathTracer::create(device, *b->store);
    auto pipeline = tavik_path_tracer::PathTracer::create(device, *b->store);
    if (!wavefront || !pipeline) return b;
    b->wavefront.emplace(*wavefront);
    b->pipeline.emplace(*pipeline);
    b->scene.emplace(device, pts::lit_box(), pts::lit_box_lighting());
    // Each triangle's face normal, then each emitter's corner and edges.
    std::vector<float> faces;
    for (const auto& t : b->scene->triangles()) {
      const glm::vec3 n = glm::normalize(glm::cross(t[1] - t[0], t[2] - t[0]));
      faces.insert(faces.end(), {n.x, n.y, n.z});
    }
    for (const auto& t : std::span(b->scene->triangles()).last(b->scene->lighting().emitter_triangles)) {
      for (const glm::vec3 v : {t[0], t[1] - t[0], t[2] - t[0]}) faces.insert(faces.end(), {v.x, v.y, v.z});
    }
    b->floor_faces = device.create_buffer_with_data("path ray floor faces", {.location = api::MemoryLocation::CpuToGpu},
                                                    std::as_bytes(std::span(faces)));
    b->floor_rays =
        device.create_buffer("path ray floor rays", std::uint64_t{kWidth} * kHeight * 4,
                             {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    return b;
  }();
  if (made->gpu == nullptr || !made->scene) {
    state.SkipWithError("no Vulkan device tracing by ray queries and pipelines, or no cooked shader database");
    return nullptr;
  }
  return made;
}

void BM_PathTracing(benchmark::State& state) {
  Bench* b = bench(state);
  if (b == nullptr) return;
  const auto tracer = static_cast<Tracer>(state.range(0));
  state.SetLabel(tracer == Tracer::Wavefront ? "wavefront" : "pipeline");
  // The driver compiles the pipelines on first use.
  b->seconds(Tracer::Wavefront, 1);
  b->seconds(Tracer::Pipeline, 1);
  b->floor_seconds(1);
  const double pipeline_seconds = b->seconds(Tracer::Pipeline, kRuns);
  const double floor_seconds = b->floor_seconds(kRuns);
  const auto [floor_path_rays, floor_light_rays, floor_lit] = b->floor_rays_traced();
  double seconds = 0;
  for (auto _ : state) {
    const double frame = b->seconds(tracer, 1);
    state.SetIterationTime(frame);
    seconds += frame;
  }
  constexpr double kSamples = double(kWidth) * kHeight;
  const double per_second = kSamples / (seconds / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
  state.counters["samples_per_second"] = per_second;
  if (tracer == Tracer::Wavefront) state.counters["over_pipeline"] = per_second / (kSamples / pipeline_seconds);
  state.counters["over_floor"] = (seconds / static_cast<double>(state.iterations())) / floor_seconds;
  state.counters["floor_rays_per_sample"] = static_cast<double>(floor_path_rays + floor_light_rays) / kSamples;
  const double lit_share =
      floor_light_rays > 0 ? static_cast<double>(floor_lit) / static_cast<double>(floor_light_rays) : 0.0;
  state.counters["floor_lit_share"] = lit_share;
  // The quad lights every wall of the box but where the block shadows it: a
  // floor whose light rays mostly miss it drew its points elsewhere (with
  // the quad 5 m higher 0.03 of them meet it) and measures other rays.
  if (lit_share < kLeastLitShare) {
    state.SkipWithError(fmt::format("{:.3f} of the floor's {} light rays met the light, fewer than {}", lit_share,
                                    floor_light_rays, kLeastLitShare)
                            .c_str());
  }
}

BENCHMARK(BM_PathTracing)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
