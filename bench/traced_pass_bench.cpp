// The traced passes of the two ray-tracing kinds at 320×180 on the benchmark
// scene, from the middle of its main sequence, on the first Vulkan device
// (lavapipe on CI machines), each against the least raw-Vulkan ray-query
// program that traces as many rays of its sort over the same geometry. The
// engine's time is the GPU time of the pass's kernel scopes in frames the
// program composes with the kind's preset and defaults (kind 0 traces inline,
// kind 1 by the ray-tracing pipeline), read from the timestamp pair the
// program times every dispatch with. The peer has a device of its own: a
// bottom-level structure per distinct mesh (its first level of detail) and a
// top-level structure over every instance of the world, as the world's top
// level holds them. Its rays start where the camera sees a surface, on a
// grid of the pass's trace extent as the frame's own textures of that extent
// give it: shadow rays towards the sun that stop at the first hit, mirror
// rays and cosine-distributed diffuse rays to the closest hit, one ray query
// each, timed with a timestamp pair around the one dispatch. The irradiance
// cache's diffuse rays leave from cache entries, not from the view: the peer
// traces as many diffuse rays as the frame's traced entries sent (their
// counts read back from the cache's data), from the view's surfaces. The
// cache's validation rays are timed without a peer. Counters: `engine_ms`,
// `peer_ms`, `over_peer` (the engine's time over the peer's; 1 is as cheap
// as the peer) and the peer's `grid_points` (at most one ray each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "benchmark_scene.hpp"
#include "irradiance_cache_records.hpp"
#include "peers/raw_vulkan.hpp"
#include "scene_geometry.hpp"
#include "tavik_sky/sky.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace rv = tavik_bench::raw_vulkan;
using tavik_bench::BenchmarkKind;
using tavik_bench::RenderMode;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr double kSequenceFraction = 0.5;
// Frames drawn before one is timed: pipelines compile, histories and the
// irradiance cache fill, the frames of the last kind come back.
constexpr int kWarmUpFrames = 4 * tavik_bench::BenchmarkScene::kFramesInFlight;
constexpr int kPeerRuns = 5;

// What the peer's kernel traces from each grid point; `Surfaces` finds the points.
enum class PeerRays : std::uint32_t { Surfaces = 0, Shadow = 1, Mirror = 2, Diffuse = 3, None = 4 };

struct TracedPass {
  std::string_view label;
  std::string_view kernel;  // the prefix of the pass's inline and pipeline kernels' scope names
  PeerRays rays;
  // Textures the pass writes at its trace extent, and by how many texels a
  // texel stands for (a packed mask); the first one the frame has counts.
  std::array<std::pair<std::string_view, std::array<std::uint32_t, 2>>, 2> extent_textures;
};

constexpr std::array<TracedPass, 5> kPasses{{
    {"shadow rays",
     "shadow-ray",
     PeerRays::Shadow,
     {{{"Shadow Moments Texture", {1, 1}}, {"Shadow Ray Hit Result Texture", {8, 4}}}}},
    {"reflection rays",
     "reflection-ray-tracing-",
     PeerRays::Mirror,
     {{{"Refl hit distance and eye-centric ray origin WS", {1, 1}}, {}}}},
    {"diffuse GI rays", "trace-diffuse-rays", PeerRays::Diffuse, {{{"Candidate radiance", {1, 1}}, {}}}},
    {"cache diffuse rays", "trace-cache-diffuse-rays-", PeerRays::Diffuse, {}},
    {"cache validation rays", "trace-cache-validation-rays-", PeerRays::None, {}},
}};

struct PeerConstants {
  glm::mat4 clip_to_world;
  glm::vec3 eye;
  std::uint32_t width;
  glm::vec3 sun;
  std::uint32_t height;
  std::uint64_t tlas;
  std::uint64_t surfaces;
  std::uint64_t results;
  std::uint32_t mode;
  std::uint32_t seed;
};
static_assert(sizeof(PeerConstants) == 128);

struct PeerInstance {
  std::uint64_t positions;
  std::uint64_t indices;
  std::array<float, 12> rows;
};
static_assert(sizeof(PeerInstance) == 64);

// The raw ray-query program and the scene it traces.
struct RayQueryPeer {
  explicit RayQueryPeer(const tavik_bench::SceneGeometry& geometry) {
    if (!device.has_ray_query()) return;
    // The first level of detail of each mesh, its indices made absolute.
    std::vector<std::vector<std::uint32_t>> lod0(geometry.meshes.size());
    std::vector<rv::TriangleMesh> meshes;
    std::vector<rv::Buffer> positions, indices;
    for (std::size_t m = 0; m < geometry.meshes.size(); ++m) {
      const tavik_bench::SceneMesh& mesh = geometry.meshes[m];
      const auto& streamed = *mesh.streamed;
      const std::uint32_t parts =
          streamed.num_mesh_parts_per_lod.empty() || mesh.positions.empty() ? 0 : streamed.num_mesh_parts_per_lod[0];
      for (std::uint32_t part = 0; part < parts; ++part) {
        const auto& record = streamed.lodded_mesh_parts.at(streamed.lod_part_offsets.at(0) + part);
        const std::size_t first = record.index_byte_offset / 4;
        for (std::size_t i = first; i < first + record.triangle_count * 3 && i < mesh.indices.size(); ++i) {
          lod0[m].push_back(record.first_vertex + mesh.indices[i]);
        }
      }
      meshes.push_back({mesh.positions, lod0[m]});
      positions.push_back(device.buffer(mesh.positions.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                        std::as_bytes(std::span(mesh.positions))));
      indices.push_back(
          device.buffer(lod0[m].size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, std::as_bytes(std::span(lod0[m]))));
    }
    std::vector<rv::TlasInstance> instances;
    std::vector<PeerInstance> records;
    for (const tavik_bench::SceneInstance& instance : geometry.instances) {
      if (lod0[instance.mesh].empty()) continue;
      rv::TlasInstance& placed = instances.emplace_back();
      placed.mesh = instance.mesh;
      for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column)
          placed.transform[row * 4 + column] = instance.world_from_local[column][row];
      }
      records.push_back({positions[instance.mesh].address, indices[instance.mesh].address, placed.transform});
    }
    tlas = device.build_scene(meshes, instances);
    instance_records = device.buffer(records.size() * sizeof(PeerInstance), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                     std::as_bytes(std::span(records)));
    layout = device.push_constant_layout(sizeof(PeerConstants));
    pipeline = device.compute_pipeline(device.shader(rv::read_spirv(TAVIK_RAY_QUERY_PEER)), layout);
  }

  // One dispatch over a `width` × `height` grid; its GPU seconds when `timed`.
  double trace(PeerConstants constants, bool timed) {
    return device.submit(
        [&](VkCommandBuffer commands) {
          vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
          vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_ALL, 0, sizeof(constants), &constants);
          vkCmdDispatch(commands, (constants.width + 7) / 8, (constants.height + 7) / 8, 1);
        },
        timed);
  }

  // The GPU seconds of `rays` from the surfaces a `width` × `height` grid over the camera's view sees.
  double seconds(PeerRays rays, const tavik_camera::Camera& camera, const glm::vec3& sun, std::uint32_t width,
                 std::uint32_t height) {
    if (surfaces.size < std::uint64_t{width} * height * 32) {
      surfaces = device.buffer(std::uint64_t{width} * height * 32, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      results = device.buffer(std::uint64_t{width} * height * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    }
    PeerConstants constants{camera.current.clip_to_world,
                            glm::vec3(camera.current.position),
                            width,
                            glm::normalize(sun),
                            height,
                            tlas.address,
                            surfaces.address,
                            instance_records.address,
                            static_cast<std::uint32_t>(PeerRays::Surfaces),
                            7};
    trace(constants, false);
    constants.results = results.address;
    constants.mode = static_cast<std::uint32_t>(rays);
    trace(constants, false);  // the driver compiles the pipeline on first use
    double total = 0;
    for (int run = 0; run < kPeerRuns; ++run) total += trace(constants, true);
    return total / kPeerRuns;
  }

  rv::Device device;
  rv::AccelerationStructure tlas;
  rv::Buffer instance_records, surfaces, results;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// The trace grid of `pass` in the frame after this one; none when the frame
// has no texture that tells it.
std::optional<std::array<std::uint32_t, 2>> trace_grid(tavik_bench::BenchmarkScene& scene, const TracedPass& pass) {
  if (pass.rays == PeerRays::None) return std::nullopt;
  if (pass.extent_textures[0].first.empty()) {
    const auto allocation = scene.inspect({}, tavik_bench::kCacheAllocation);
    const auto data = scene.inspect({}, tavik_bench::kCacheData);
    if (!allocation.contains(tavik_bench::kCacheAllocation) || !data.contains(tavik_bench::kCacheData))
      return std::nullopt;
    const std::uint64_t rays =
        tavik_bench::cache_diffuse_rays(allocation.find(tavik_bench::kCacheAllocation)->second.contents,
                                        data.find(tavik_bench::kCacheData)->second.contents);
    if (rays == 0) return std::nullopt;
    return std::array<std::uint32_t, 2>{kWidth, static_cast<std::uint32_t>((rays + kWidth - 1) / kWidth)};
  }
  std::vector<std::string_view> names;
  for (const auto& [name, texels] : pass.extent_textures) {
    if (!name.empty()) names.push_back(name);
  }
  const auto answers = scene.inspect(names);
  for (const auto& [name, texels] : pass.extent_textures) {
    const auto found = answers.find(name);
    if (found == answers.end() || !found->second.texture) continue;
    return std::array<std::uint32_t, 2>{found->second.texture->width * texels[0],
                                        found->second.texture->height * texels[1]};
  }
  return std::nullopt;
}

void BM_TracedPass(benchmark::State& state) {
  tavik_bench::BenchmarkScene* scene = tavik_bench::benchmark_scene(state, "traced_pass_bench", kWidth, kHeight);
  if (scene == nullptr) return;
  tavik_bench::Gpu* g = tavik_bench::shipped_gpu("traced_pass_bench");
  const auto& caps = g->devices[0]->capabilities();
  if (!caps.supports_inline_ray_tracing || !caps.supports_pipeline_ray_tracing) {
    state.SkipWithError("the device lacks ray queries or ray-tracing pipelines");
    return;
  }
  const bool by_pipeline = state.range(0) == 1;
  const TracedPass& pass = kPasses.at(static_cast<std::size_t>(state.range(1)));
  state.SetLabel(fmt::format("kind {} ({}), {}", by_pipeline ? 1 : 0, by_pipeline ? "pipeline" : "inline", pass.label));
  const BenchmarkKind kind = by_pipeline ? BenchmarkKind::RayTracingPipeline : BenchmarkKind::RayTracingInline;
  const RenderMode mode = by_pipeline ? RenderMode::Pipeline : RenderMode::Inline;
  if (!scene->hold(kind, mode, scene->sequence_seconds() * kSequenceFraction)) {
    state.SkipWithError("the scene has no benchmark sequence");
    return;
  }
  const double engine_seconds = tavik_bench::timed_iterations(
      state, *scene, kWarmUpFrames, [&pass](std::string_view name) { return name.starts_with(pass.kernel); });
  if (engine_seconds < 0.0) return;
  state.counters["engine_ms"] = engine_seconds * 1e3;

  // Built once the shown frames have composed the world's meshes.
  static RayQueryPeer* const peer =
      new RayQueryPeer(tavik_bench::read_scene_geometry(*g->devices[0], scene->content().world()));
  if (!peer->device.has_ray_query()) {
    state.SkipWithError("the peer's device lacks ray queries");
    return;
  }

  const std::optional<std::array<std::uint32_t, 2>> grid = trace_grid(*scene, pass);
  const tavik_sky::Sky* sky = scene->composer().sky();
  if (!grid || sky == nullptr) return;
  const auto sun = sky->sun_disk_constants().direction;
  const double peer_seconds =
      peer->seconds(pass.rays, scene->composer().camera(), glm::vec3(sun[0], sun[1], sun[2]), (*grid)[0], (*grid)[1]);
  state.counters["peer_ms"] = peer_seconds * 1e3;
  state.counters["over_peer"] = engine_seconds / peer_seconds;
  state.counters["grid_points"] = static_cast<double>((*grid)[0]) * (*grid)[1];
}

BENCHMARK(BM_TracedPass)
    ->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(0, static_cast<int>(kPasses.size()) - 1, 1)})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
