// The pipeline tracer with the neural radiance cache (deferred inference), on
// lavapipe (validation and synchronization checks on), 32 × 32 inside a
// closed box whose walls all emit E and reflect a (no sky or sun reaches
// inside, no emitter is sampled). Every path meets a wall at each of its B = 3
// bounces. The last bounce's hit is the cache's query: the kernel gathers
// S(2) = E (1 + a) and "nrc-pt-apply-nrc" adds a² times the cache's answer,
// which is never negative, so no pixel lies below S(2). The infinite-bounce
// value is L = E / (1 − a), the fixed point of the cache's self-training.
// - One frame, with one and two samples per pixel: every sample ends in a
//   query, the training path of every pixel (its first sample) holds the two
//   hits before it and ends at the query.
// - 40 frames of training: the answers lift the image mean from S(2) to
//   within 20 % of S(2) + a² L (in a² units), and no pixel leaves
//   [S(2), S(2) + a² · 3 L].
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <optional>
#include <vector>

#include "../../../tavik-nrc/tests/gpu/small_network.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc_config/toggle.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/testing/path_tracing_scenes.hpp"
#include "tavik_render_graph/compile.hpp"

namespace tavik_path_tracer {
namespace {

namespace rg = tavik_render_graph;
namespace cfg = tavik_nrc_config;
namespace testing = tavik_path_tracer::testing;
using testing::Camera;
using testing::Triangle;

constexpr std::uint32_t kWidth = 32, kHeight = 32, kNrcPixels = kWidth * kHeight, kBounces = 3;

// The small test network over every pixel's path, its answers averaged
// lightly so that they follow the training.
cfg::NrcConfig test_config() {
  cfg::NrcSettings settings = tavik_nrc::testing::small_network_settings();
  settings.auxiliary_encoding = cfg::NrcAuxiliaryEncodingType::CartesianInput;
  settings.network_ema_decay = 0.5f;
  settings.encoder_ema_decay = 0.5f;
  settings.self_training_dropout_rate = 0.0f;
  settings.training_path_percentage_per_dimension = 1.0f;
  settings.training_bins = {.num_training_bins = 1, .training_bins_size = kNrcPixels};
  return cfg::NrcConfig::custom(settings);
}

struct FrameResult {
  std::vector<glm::vec3> rgb;
  // The inference, training and terminating counters and the terminating infos.
  std::uint32_t queries = 0, training_vertices = 0, terminating = 0;
  std::vector<std::uint32_t> terminating_infos;
};

class NrcPathTracerGpuTest : public testing::PathTracingSceneTest {
 protected:
  void SetUp() override {
    PathTracingSceneTest::SetUp();
    if (!device().capabilities().supports_pipeline_ray_tracing)
      GTEST_SKIP() << "the device lacks ray-tracing pipelines";
    auto tracer = PathTracer::create(device(), *store_);
    ASSERT_TRUE(tracer) << tracer.error();
    tracer_.emplace(*tracer);
    cfg::kNrcConfig.set(test_config());
    std::vector<Triangle> box;
    testing::add_box(box, glm::vec3(-1.0f), glm::vec3(1.0f));
    light_.albedo = {128, 96, 160};
    light_.emission = {1.0f, 0.5f, 0.25f};
    // A surface that emits and reflects: only a diffuse-specular record holds both.
    light_.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
    use_scene(box, light_);

    rg::RenderGraph made_in = new_graph();
    auto created = tavik_nrc::NeuralRadianceCache::create(
        tavik_nrc::NrcCreateInfo::from_toggle(kWidth, kHeight, true, 1, kBounces), made_in, device());
    ASSERT_TRUE(created.has_value()) << created.error();
    run(rg::compile(std::move(made_in)));
    cache_.emplace(std::move(*created));
  }
  void TearDown() override {
    cache_.reset();
    cfg::kNrcConfig.set(cfg::NrcConfig::high());
    PathTracingSceneTest::TearDown();
  }

  // Frames `first` .. `first + count - 1` in one graph, each traced with the
  // cache answering and then trained on; the last frame's output and frame
  // buffers are read back. More than one frame in a graph takes the cache's
  // flag: each frame's output is then a fresh texture, not the kept one.
  // `samples` per pixel: a cache made for other samples is made anew first.
  std::optional<FrameResult> run_frames(std::uint32_t first, std::uint32_t count, std::uint32_t samples = 1) {
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    std::optional<rg::RenderGraphTexture> output;
    std::optional<tavik_nrc::NrcBindings> last;
    for (std::uint32_t f = first; f < first + count; ++f) {
      tavik_nrc::NrcSceneBounds bounds;
      bounds.min = {-1.0f, -1.0f, -1.0f};
      bounds.max = {1.0f, 1.0f, 1.0f};
      const auto applied = cache_->apply_config(graph, device(), bounds, true, samples, kBounces);
      EXPECT_TRUE(applied.has_value()) << applied.error();
      tavik_nrc::NrcBindings buffers =
          cache_->create_frame_buffers(graph, tavik_nrc::NrcFrameMode::InferenceAndTraining, "pipeline furnace");
      testing::TraceFrame trace;
      trace.width = kWidth;
      trace.height = kHeight;
      trace.frame_counter = f;
      trace.bounces = kBounces;
      trace.reset = true;
      trace.samples = samples;
      trace.nrc = {.cache = &*cache_, .frame_buffers = &buffers, .values = {.nrc_flag = count > 1}};
      output = testing::record_pipeline_frame(graph, shaders(), *scene, *tracer_, camera_.view(), trace);
      (void)cache_->train(graph, shaders(), buffers);
      last = std::move(buffers);
    }
    const std::uint32_t training_paths = last->constants.num_training_paths;
    std::vector<rg::RenderGraphBuffer> buffers;
    for (const std::size_t i : {1, 4, 6, 8}) buffers.push_back(std::move(last->buffers[i]));
    const std::uint64_t readback = graph.enqueue_readback(buffers, std::span(&*output, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents || contents->buffers.size() != 4 || contents->textures.size() != 1) return std::nullopt;
    FrameResult result;
    const auto word = [&](std::size_t i) {
      std::uint32_t value = 0;
      std::memcpy(&value, contents->buffers[i]->mapped_contents().data(), 4);
      return value;
    };
    result.queries = word(0);
    result.training_vertices = word(1);
    result.terminating = word(2);
    const std::span<const std::byte> infos = contents->buffers[3]->mapped_contents();
    result.terminating_infos.resize(training_paths);
    if (infos.size() < result.terminating_infos.size() * 4) return std::nullopt;
    std::memcpy(result.terminating_infos.data(), infos.data(), result.terminating_infos.size() * 4);
    const std::span<const std::byte> texels = contents->textures[0]->mapped_contents();
    const std::uint64_t pitch = output->desc.format.aligned_row_pitch(kWidth);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        float texel[4];
        std::memcpy(texel, texels.data() + y * pitch + x * 16, 16);
        result.rgb.emplace_back(texel[0], texel[1], texel[2]);
      }
    }
    return result;
  }

  glm::dvec3 short_sum() const {
    const glm::dvec3 e(light_.emission), a(light_.albedo_value());
    return e * (1.0 + a);
  }
  glm::dvec3 infinite() const {
    const glm::dvec3 e(light_.emission), a(light_.albedo_value());
    return e / (1.0 - a);
  }
  // Pixels outside [S(2), S(2) + a² · 3 L] (1 % slack) or not finite, the first few reported.
  std::size_t outside(const std::vector<glm::vec3>& rgb) const {
    const glm::dvec3 a(light_.albedo_value());
    const glm::dvec3 low = short_sum() * 0.99, high = (short_sum() + a * a * 3.0 * infinite()) * 1.01;
    std::size_t count = 0;
    for (std::size_t p = 0; p < rgb.size(); ++p) {
      const glm::dvec3 v(rgb[p]);
      const bool finite = std::isfinite(v.r) && std::isfinite(v.g) && std::isfinite(v.b);
      if (finite && glm::all(glm::greaterThanEqual(v, low)) && glm::all(glm::lessThanEqual(v, high))) continue;
      if (count++ < 3) ADD_FAILURE() << "pixel " << p << " is (" << v.r << ", " << v.g << ", " << v.b << ")";
    }
    return count;
  }

  const Camera camera_ = Camera::looking(glm::vec3(0.1f, 0.2f, -0.3f), glm::vec3(0.4f, -0.1f, 1.0f));
  testing::Lighting light_;
  std::optional<PathTracer> tracer_;
  std::optional<tavik_nrc::NeuralRadianceCache> cache_;
};

TEST_F(NrcPathTracerGpuTest, EverySampleEndsInAQueryAfterTheTrainingVerticesOfItsFirstHits) {
  for (const std::uint32_t samples : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(samples) + " samples per pixel");
    const std::optional<FrameResult> frame = run_frames(0, 1, samples);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->rgb.size(), kNrcPixels);
    EXPECT_EQ(frame->queries, kNrcPixels * samples) << "one query per sample";
    const std::uint32_t paths = static_cast<std::uint32_t>(frame->terminating_infos.size());
    ASSERT_GT(paths, 0u);
    EXPECT_EQ(frame->terminating, paths);
    EXPECT_EQ(frame->training_vertices, paths * (kBounces - 1)) << "the first sample's hits before the last one";
    std::size_t not_at_query = 0;
    for (const std::uint32_t info : frame->terminating_infos) {
      const std::uint32_t vertex = info & 0x7fffffffu;
      not_at_query += (info & 0x80000000u) == 0u || vertex >= frame->training_vertices ? 1 : 0;
    }
    EXPECT_EQ(not_at_query, 0u) << "each training path ends at its query after a vertex of its own";
    EXPECT_EQ(outside(frame->rgb), 0u);
  }
}

TEST_F(NrcPathTracerGpuTest, TheTrainedCachesAnswersLiftTheImageAboveTheTracedHits) {
  constexpr std::uint32_t kFrames = 40, kFramesPerGraph = 10;
  std::optional<FrameResult> frame;
  for (std::uint32_t f = 0; f < kFrames; f += kFramesPerGraph) frame = run_frames(f, kFramesPerGraph);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->rgb.size(), kNrcPixels);
  EXPECT_EQ(outside(frame->rgb), 0u);
  glm::dvec3 mean(0.0);
  for (const glm::vec3& v : frame->rgb) mean += glm::dvec3(v) / double(kNrcPixels);
  const glm::dvec3 a(light_.albedo_value());
  for (int c = 0; c < 3; ++c) {
    const double answered = (mean[c] - short_sum()[c]) / (a[c] * a[c]);
    EXPECT_NEAR(answered, infinite()[c], 0.2 * infinite()[c])
        << "channel " << c << ": the answers add " << answered << " of L = " << infinite()[c] << " per a²";
  }
}

}  // namespace
}  // namespace tavik_path_tracer
