// The wavefront tracer feeding the radiance caches, on lavapipe (validation
// and synchronization checks on), 64 × 64 inside a closed box whose walls all
// emit E and reflect a, so every path meets a wall at each bounce and the
// radiance a path carries back to its k-th hit of B is E (1 + a + … + a^(B-1-k)):
// - hash grid: every pixel's path is recorded with its four hits, the first
//   where the CPU's camera ray meets the box; the next frame's propagation
//   puts each vertex's radiance into the slot of the vertex's cell;
// - NRC training buffers: each pixel's path is a chain of B − 1 training
//   vertices from its terminating info back to the camera hit, each holding E
//   and the weight a, so walking the chain gives the sum above for B − 1
//   bounces; the last hit ends the path in a query (the info's flag), whose
//   answer the training starts from; inference buffers (one bounce): each
//   pixel's vertex id names a query at its camera hit.
#include <gtest/gtest.h>

#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>
#include <optional>
#include <vector>

#include "tavik_nrc/frame_buffers.hpp"
#include "tavik_nrc/nrc_vertex.hpp"
#include "tavik_path_tracer/testing/path_tracing_scenes.hpp"
#include "tavik_radiance_cache/radiance_cache.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"
#include "wavefront_tracer_test.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace testing = tavik_path_tracer::testing;
using testing::Camera;
using testing::kPixels;
using testing::kSize;
using testing::Triangle;

constexpr float kSurfaceOffset = 1.0e-3f;

template <typename T>
std::vector<T> words_of(const std::shared_ptr<api::Buffer>& buffer) {
  const std::span<const std::byte> bytes = buffer->mapped_contents();
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

glm::vec3 vec3_at(const std::vector<float>& words, std::size_t at) { return {words[at], words[at + 1], words[at + 2]}; }

class CacheRecordingGpuTest : public tavik_wavefront_path_tracer::testing::WavefrontTracerTest {
 protected:
  void SetUp() override {
    WavefrontTracerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<Triangle> box;
    testing::add_box(box, glm::vec3(-1.0f), glm::vec3(1.0f));
    light_.albedo = {128, 96, 160};
    light_.emission = {1.0f, 0.5f, 0.25f};
    // A surface that emits and reflects: only a diffuse-specular record holds both.
    light_.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
    use_scene(box, light_);
    triangles_copy_ = box;
  }

  // The radiance a path carries back to its k-th hit of `bounces`.
  glm::vec3 carried(std::uint32_t k, std::uint32_t bounces) const {
    glm::vec3 sum(0.0f), weight(1.0f);
    for (std::uint32_t i = k; i < bounces; ++i) {
      sum += weight * light_.emission;
      weight *= light_.albedo_value();
    }
    return sum;
  }

  // Where the camera ray of `pixel` meets the box, lifted off it as the tracer lifts its hits.
  glm::vec3 camera_hit(std::uint32_t pixel) const {
    const auto [origin, direction] = camera_.ray(pixel, kFrame);
    const rg::gpu_testing::RayHit hit = rg::gpu_testing::cast_ray(triangles_copy_, origin, direction);
    return origin + direction * hit.t + hit.normal * kSurfaceOffset;
  }

  // One frame's trace with the caches given; `read` is read back after it (and moved from).
  std::vector<std::shared_ptr<api::Buffer>> trace(rg::RenderGraph graph, std::uint32_t bounces,
                                                  const tavik_radiance_cache::HashGridCache* hash_grid,
                                                  const tavik_nrc::NrcBindings* nrc,
                                                  const std::vector<rg::RenderGraphBuffer*>& read) {
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    WavefrontPathTracerConstants constants;
    std::memcpy(constants.camera_matrices.data(), &camera_.world_to_clip[0][0], 64);
    std::memcpy(constants.camera_matrices.data() + 16, &camera_.clip_to_world[0][0], 64);
    std::memcpy(constants.camera_matrices.data() + 32, &camera_.camera_to_world[0][0], 64);
    constants.frame_counter = kFrame;
    constants.accumulation_width = constants.render_width = kSize;
    constants.accumulation_height = constants.render_height = kSize;
    constants.bounces = bounces;
    constants.samples_per_pixel = 1;
    const PrimaryRayQueue primary = create_primary_queue(graph, kSize, kSize);
    WavefrontPathTracer::write_camera_rays(graph, shaders(), constants, primary);
    const WavefrontPathTracingBindings bindings{
        .geometry = {.tag = WorldGeometryBindings::kClassic, .bind_to_pass = scene->geometry()},
        .light_sampling = {},
        .primary_queue = &primary,
        .tlas = &*scene->tlas,
        .mesh_bindings = {},
        .scene_bindings = scene->scene(),
        .material_model = scene->material_model,
        .sky = &*scene->sky,
        .constants = &constants,
        .blue_noise = nullptr,
        .hash_grid = hash_grid,
        .nrc = nrc,
    };
    (void)tracer_->trace_paths(graph, shaders(), bindings, true,
                               static_cast<std::uint32_t>(api::ShaderFeatureFlags::RayQuery));
    std::vector<rg::RenderGraphBuffer> buffers;
    for (rg::RenderGraphBuffer* buffer : read) buffers.push_back(std::move(*buffer));
    const std::uint64_t readback = graph.enqueue_readback(buffers, {});
    auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    return contents ? contents->buffers : std::vector<std::shared_ptr<api::Buffer>>{};
  }

  static constexpr std::uint32_t kFrame = 7;
  const Camera camera_ = Camera::looking(glm::vec3(0.1f, 0.2f, -0.3f), glm::vec3(0.4f, -0.1f, 1.0f));
  testing::Lighting light_;
  std::vector<Triangle> triangles_copy_;
};

// The CPU copy of the cache's cell key (radiance_cache.glsl).
std::uint32_t cell_key(const glm::ivec3& cell) {
  std::uint32_t h = static_cast<std::uint32_t>(cell.x) * 73856093u ^ static_cast<std::uint32_t>(cell.y) * 19349663u ^
                    static_cast<std::uint32_t>(cell.z) * 83492791u;
  h = h * 747796405u + 2891336453u;
  h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
  h = (h >> 22u) ^ h;
  return h | 1u;
}

TEST_F(CacheRecordingGpuTest, EachPixelsPathIsRecordedIntoTheHashGridAndReachesTheSlotsOfItsCells) {
  // Bounces below the cache's own four are raised to them.
  constexpr std::uint32_t kBounces = 2, kCacheBounces = 4, kVertices = 4;
  tavik_radiance_cache::RadianceCache cache(*store_, {.grid_float_a = 0.1f,
                                                      .grid_count_a = 8192,
                                                      .grid_count_b = 16,
                                                      .grid_float_b = 0.1f,
                                                      .max_entry_age = 64,
                                                      .path_capacity = kPixels});
  const tavik_gpu_hash_grid::HashGridCamera view{{0.1f, 0.2f, -0.3f}, {0.0f, 0.0f, 1.0f}};

  // Frame 1: the paths are recorded.
  rg::RenderGraph first = new_graph();
  tavik_radiance_cache::HashGridCache recorded = cache.create_buffers(first, shaders(), view, kFrame);
  ASSERT_EQ(recorded.bounce_count, kCacheBounces);
  const auto paths =
      trace(std::move(first), kBounces, &recorded, nullptr, {&recorded.path_data, &recorded.path_lengths});
  ASSERT_EQ(paths.size(), 2u);
  const std::vector<float> data = words_of<float>(paths[0]);
  const std::vector<std::uint32_t> lengths = words_of<std::uint32_t>(paths[1]);
  ASSERT_EQ(lengths[0], kPixels) << "one path per pixel";

  // Each record's first vertex lies where one pixel's camera ray meets the box, every pixel once.
  std::vector<glm::vec3> hits(kPixels);
  for (std::uint32_t p = 0; p < kPixels; ++p) hits[p] = camera_hit(p);
  std::vector<int> taken(kPixels, 0);
  std::size_t misplaced = 0, wrong_radiance = 0;
  std::vector<glm::vec3> positions;
  for (std::uint32_t path = 0; path < kPixels; ++path) {
    const std::uint32_t* record = &lengths[1 + path * 8];
    ASSERT_EQ(record[0], kVertices) << "path " << path;
    ASSERT_EQ(record[1], kFrame) << "path " << path;
    const glm::vec3 first_hit = vec3_at(data, path * 24);
    const glm::vec4 clip = camera_.world_to_clip * glm::vec4(first_hit, 1.0f);
    const glm::ivec2 at((clip.x / clip.w * 0.5f + 0.5f) * kSize, (0.5f - clip.y / clip.w * 0.5f) * kSize);
    // The nearest camera hit among the pixel it projects into and that pixel's neighbours.
    int match = -1;
    float nearest = 2e-3f;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const glm::ivec2 q = at + glm::ivec2(dx, dy);
        if (q.x < 0 || q.y < 0 || q.x >= int(kSize) || q.y >= int(kSize)) continue;
        const int pixel = q.y * int(kSize) + q.x;
        const float distance = glm::distance(hits[pixel], first_hit);
        if (distance < nearest) match = pixel, nearest = distance;
      }
    }
    if (match < 0) {
      ++misplaced;
    } else {
      ++taken[match];
    }
    for (std::uint32_t v = 0; v < kVertices; ++v) {
      positions.push_back(vec3_at(data, path * 24 + v * 6));
      const glm::vec3 radiance = vec3_at(data, path * 24 + v * 6 + 3);
      const glm::vec3 expected = carried(v, kCacheBounces);
      for (int c = 0; c < 3; ++c) wrong_radiance += std::abs(radiance[c] - expected[c]) > 0.01f * expected[c] ? 1 : 0;
    }
  }
  EXPECT_EQ(misplaced, 0u);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), 1), std::ptrdiff_t(kPixels)) << "every pixel's path once";
  EXPECT_EQ(wrong_radiance, 0u) << "each vertex holds the radiance carried back to it";

  // Frame 2: the propagation fills the slot of each vertex's cell with the vertex's light.
  rg::RenderGraph second = new_graph();
  tavik_radiance_cache::HashGridCache filled = cache.create_buffers(second, shaders(), view, kFrame + 1);
  const tavik_gpu_hash_grid::GpuHashGridConstants grid = filled.grid_frame.constants;
  std::vector<rg::RenderGraphBuffer> read;
  read.push_back(std::move(filled.grid_frame.hash_buffer));
  read.push_back(std::move(filled.radiance_data));
  const std::uint64_t readback = second.enqueue_readback(read, {});
  const auto contents = run_and_read_back(rg::compile(std::move(second)), readback);
  ASSERT_TRUE(contents);
  const std::vector<std::uint32_t> hash = words_of<std::uint32_t>(contents->buffers[0]);
  const std::vector<std::uint32_t> slots = words_of<std::uint32_t>(contents->buffers[1]);
  const std::uint32_t slot_count = grid.count_a * grid.count_b;
  ASSERT_EQ(hash.size(), slot_count);

  std::size_t unfound = 0;
  for (const glm::vec3& position : positions) {
    const glm::vec3 centre(grid.center[0], grid.center[1], grid.center[2]);
    const std::uint32_t key = cell_key(glm::ivec3(glm::floor((position - centre) / grid.scalar_a)));
    bool found = false;
    for (std::uint32_t i = 0; i < 8 && !found; ++i) {
      const std::uint32_t entry = (key + i) % slot_count;
      found = hash[entry] == key && slots[entry * 4 + 3] > 0;
    }
    unfound += found ? 0 : 1;
  }
  EXPECT_EQ(unfound, 0u) << "each vertex's cell holds a slot that took samples";

  // Every vertex is one sample; the slots' sums are the vertices' radiance in fixed point.
  std::uint64_t samples = 0;
  glm::dvec3 sum(0.0), expected(0.0);
  for (std::uint32_t s = 0; s < slot_count; ++s) {
    samples += slots[s * 4 + 3];
    for (int c = 0; c < 3; ++c) sum[c] += slots[s * 4 + c] / 256.0;
  }
  for (std::uint32_t v = 0; v < kVertices; ++v) expected += glm::dvec3(carried(v, kCacheBounces)) * double(kPixels);
  EXPECT_EQ(samples, std::uint64_t{kPixels} * kVertices);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], expected[c], 0.005 * expected[c]) << "channel " << c;
}

TEST_F(CacheRecordingGpuTest, NrcTrainingPathsChainTheirHitsAndQueriesNameTheCameraHits) {
  constexpr std::uint32_t kBounces = 3;
  const auto storage = [&](rg::RenderGraph& graph, const char* name, std::uint64_t size) {
    return graph.create_buffer(name, size, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  };
  const auto bindings = [&](rg::RenderGraph& graph, bool training) {
    tavik_nrc::NrcConstants c;
    if (training) {
      c.training_width = c.training_height = kSize;
      c.training_vertex_count = kPixels * kBounces;
      c.num_training_paths = kPixels;
      c.max_training_bounces = kBounces;
    } else {
      c.inference_width = c.inference_height = kSize;
      c.inference_vertex_count = kPixels;
    }
    const std::uint64_t queries = c.inference_vertex_count, vertices = c.training_vertex_count;
    return tavik_nrc::NrcBindings{
        .constants = c,
        .buffers = {storage(graph, "queries", queries * 28), storage(graph, "query counter", 4),
                    storage(graph, "query ids", queries * 4), storage(graph, "vertices", vertices * 28),
                    storage(graph, "vertex counter", 4), storage(graph, "infos", vertices * 16),
                    storage(graph, "terminating counter", 4), storage(graph, "terminating", kPixels * 28),
                    storage(graph, "terminating infos", kPixels * 4)}};
  };

  rg::RenderGraph graph = new_graph();
  tavik_nrc::NrcBindings training = bindings(graph, true);
  const auto read = trace(
      std::move(graph), kBounces, nullptr, &training,
      {&training.buffers[3], &training.buffers[4], &training.buffers[5], &training.buffers[6], &training.buffers[8]});
  ASSERT_EQ(read.size(), 5u);
  const std::vector<float> vertices = words_of<float>(read[0]);
  const std::vector<std::uint32_t> infos = words_of<std::uint32_t>(read[2]);
  const std::vector<std::uint32_t> ends = words_of<std::uint32_t>(read[4]);
  EXPECT_EQ(words_of<std::uint32_t>(read[1])[0], kPixels * (kBounces - 1)) << "a vertex per hit but the last";
  EXPECT_EQ(words_of<std::uint32_t>(read[3])[0], kPixels) << "a terminating vertex per path";

  const auto info_value = [&](std::uint32_t vertex, int i) {
    const std::uint32_t word = infos[vertex * 4 + i / 2];
    return glm::unpackHalf2x16(word)[i % 2];
  };
  const glm::vec3 albedo = light_.albedo_value();
  std::size_t broken_chains = 0, misplaced = 0, wrong_values = 0, wrong_sums = 0, unflagged = 0;
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    // From the last vertex back to the camera hit, gathering as the training walk does.
    unflagged += (ends[p] & tavik_nrc::kEndsAtQuery) != 0 ? 0 : 1;
    std::uint32_t vertex = ends[p] & ~tavik_nrc::kEndsAtQuery;
    std::uint32_t first = vertex, steps = 0;
    glm::vec3 radiance(0.0f);
    while (vertex != tavik_nrc::kNoTrainingVertex && steps <= kBounces) {
      const glm::vec3 own(info_value(vertex, 0), info_value(vertex, 1), info_value(vertex, 2));
      const glm::vec3 weight(info_value(vertex, 3), info_value(vertex, 4), info_value(vertex, 5));
      for (int c = 0; c < 3; ++c) {
        wrong_values += std::abs(own[c] - light_.emission[c]) > 2e-3f * light_.emission[c] ? 1 : 0;
        wrong_values += std::abs(weight[c] - albedo[c]) > 2e-3f ? 1 : 0;
      }
      radiance = own + weight * radiance;
      first = vertex;
      vertex = infos[vertex * 4 + 3];
      ++steps;
    }
    broken_chains += steps == kBounces - 1 && vertex == tavik_nrc::kNoTrainingVertex ? 0 : 1;
    if (steps == 0) continue;
    misplaced += glm::distance(vec3_at(vertices, first * 7), camera_hit(p)) < 2e-3f ? 0 : 1;
    // Walked from nothing (without the answer of the query that ends it), the chain gives the sum of its bounces.
    const glm::vec3 expected = carried(0, kBounces - 1);
    for (int c = 0; c < 3; ++c) wrong_sums += std::abs(radiance[c] - expected[c]) > 5e-3f * expected[c] ? 1 : 0;
  }
  EXPECT_EQ(broken_chains, 0u) << "each path chains its first " << kBounces - 1 << " hits back to the camera hit";
  EXPECT_EQ(unflagged, 0u) << "each path still going at its last hit ends in a query there";
  EXPECT_EQ(misplaced, 0u) << "each chain starts where the pixel's camera ray meets the box";
  EXPECT_EQ(wrong_values, 0u) << "each vertex holds the emission and the albedo";
  EXPECT_EQ(wrong_sums, 0u);

  rg::RenderGraph second = new_graph();
  tavik_nrc::NrcBindings inference = bindings(second, false);
  const auto queries = trace(std::move(second), 1, nullptr, &inference,
                             {&inference.buffers[0], &inference.buffers[1], &inference.buffers[2]});
  ASSERT_EQ(queries.size(), 3u);
  const std::vector<float> query_vertices = words_of<float>(queries[0]);
  const std::vector<std::uint32_t> ids = words_of<std::uint32_t>(queries[2]);
  EXPECT_EQ(words_of<std::uint32_t>(queries[1])[0], kPixels);
  std::vector<int> named(kPixels, 0);
  std::size_t wrong_queries = 0;
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    if (ids[p] >= kPixels) {
      ++wrong_queries;
      continue;
    }
    ++named[ids[p]];
    wrong_queries += glm::distance(vec3_at(query_vertices, ids[p] * 7), camera_hit(p)) < 2e-3f ? 0 : 1;
  }
  EXPECT_EQ(wrong_queries, 0u) << "each pixel's id names a query at its camera hit";
  EXPECT_EQ(std::count(named.begin(), named.end(), 1), std::ptrdiff_t(kPixels));
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
