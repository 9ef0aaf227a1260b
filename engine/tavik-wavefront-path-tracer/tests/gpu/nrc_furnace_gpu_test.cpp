// The wavefront tracer ending its paths in the neural radiance cache, on
// lavapipe (validation and synchronization checks on), 32 × 32 inside a
// closed box whose walls all emit E and reflect a (Lambertian, a < 1 per
// channel; no sky or sun reaches inside). Every wall point sends the same
// radiance L in every direction, and L = E + a L, so the infinite-bounce
// value is L = E / (1 − a) per channel.
//
// A path meets a wall at each of its B bounces. Traced to the end it gathers
// E (1 + a + … + a^(B−1)) = E (1 − a^B) / (1 − a). Ended in the cache, its
// last hit is the cache's answer: E (1 + … + a^(B−2)) + a^(B−1) L_cache, which
// is E / (1 − a) once the cache has learnt L. The cache learns it from the
// same frames' paths: each training path's B vertices carry E and the weight
// a, and the path's last vertex takes the cache's own answer (self-training),
// whose fixed point is L. With the scalar execution mode (lavapipe has no
// cooperative matrices) and 150 frames of 1 sample, the image mean must lie
// within 5 % of L; the sums without the cache's answers lie far from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <glm/glm.hpp>
#include <optional>
#include <vector>

#include "../../../tavik-nrc/tests/gpu/small_network.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc_config/toggle.hpp"
#include "tavik_path_tracer/testing/path_tracing_scenes.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"
#include "wavefront_tracer_test.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace cfg = tavik_nrc_config;
namespace testing = tavik_path_tracer::testing;
using testing::Camera;
using testing::Triangle;

constexpr std::uint32_t kWidth = 32, kHeight = 32, kBounces = 3, kFrames = 150, kFramesPerGraph = 10;

// The small test network over every pixel's path (one training path per
// pixel), its answers averaged lightly so that it follows the training.
cfg::NrcConfig furnace_config() {
  cfg::NrcSettings settings = tavik_nrc::testing::small_network_settings();
  settings.auxiliary_encoding = cfg::NrcAuxiliaryEncodingType::CartesianInput;
  settings.network_ema_decay = 0.5f;
  settings.encoder_ema_decay = 0.5f;
  settings.self_training_dropout_rate = 0.0f;
  settings.training_path_percentage_per_dimension = 1.0f;
  // One training step a frame: lavapipe spends most of each frame training.
  settings.training_bins = {.num_training_bins = 1, .training_bins_size = kWidth * kHeight};
  return cfg::NrcConfig::custom(settings);
}

class NrcFurnaceGpuTest : public tavik_wavefront_path_tracer::testing::WavefrontTracerTest {
 protected:
  void SetUp() override {
    WavefrontTracerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cfg::kNrcConfig.set(furnace_config());
    std::vector<Triangle> box;
    testing::add_box(box, glm::vec3(-1.0f), glm::vec3(1.0f));
    light_.albedo = {128, 96, 160};
    light_.emission = {1.0f, 0.5f, 0.25f};
    // A surface that emits and reflects: only a diffuse-specular record holds both.
    light_.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
    use_scene(box, light_);
  }
  void TearDown() override {
    cfg::kNrcConfig.set(cfg::NrcConfig::high());
    PathTracingSceneTest::TearDown();
  }

  // One frame recorded into `graph`: the paths traced with the cache's
  // buffers (and the cache answering when `answering`), then the cache
  // trained on them. Returns the gathered radiance.
  rg::RenderGraphBuffer record_frame(rg::RenderGraph& graph, const testing::FrameScene& scene,
                                     tavik_nrc::NeuralRadianceCache& cache, std::uint32_t index, bool answering) {
    tavik_nrc::NrcSceneBounds bounds;
    bounds.min = {-1.0f, -1.0f, -1.0f};
    bounds.max = {1.0f, 1.0f, 1.0f};
    const auto applied = cache.apply_config(graph, device(), bounds, false, 1, kBounces);
    EXPECT_TRUE(applied.has_value()) << applied.error();
    const tavik_nrc::NrcBindings buffers =
        cache.create_frame_buffers(graph, tavik_nrc::NrcFrameMode::InferenceAndTraining, "furnace");

    WavefrontPathTracerConstants constants;
    std::memcpy(constants.camera_matrices.data(), &camera_.world_to_clip[0][0], 64);
    std::memcpy(constants.camera_matrices.data() + 16, &camera_.clip_to_world[0][0], 64);
    std::memcpy(constants.camera_matrices.data() + 32, &camera_.camera_to_world[0][0], 64);
    constants.frame_counter = index;
    constants.accumulation_width = constants.render_width = kWidth;
    constants.accumulation_height = constants.render_height = kHeight;
    constants.bounces = kBounces;
    constants.samples_per_pixel = 1;
    const PrimaryRayQueue primary = create_primary_queue(graph, kWidth, kHeight);
    WavefrontPathTracer::write_camera_rays(graph, shaders(), constants, primary);
    const WavefrontPathTracingBindings bindings{
        .geometry = {.tag = WorldGeometryBindings::kClassic, .bind_to_pass = scene.geometry()},
        .light_sampling = {},
        .primary_queue = &primary,
        .tlas = &*scene.tlas,
        .mesh_bindings = {},
        .scene_bindings = scene.scene(),
        .material_model = scene.material_model,
        .sky = &*scene.sky,
        .constants = &constants,
        .blue_noise = nullptr,
        .hash_grid = nullptr,
        .nrc = &buffers,
        .nrc_cache = answering ? &cache : nullptr,
    };
    rg::RenderGraphBuffer accumulated = tracer_->trace_paths(
        graph, shaders(), bindings, true, static_cast<std::uint32_t>(api::ShaderFeatureFlags::RayQuery));
    (void)cache.train(graph, shaders(), buffers);
    return accumulated;
  }

  // Runs `graph` and returns the image mean of `accumulated`.
  std::optional<glm::dvec3> run_and_average(rg::RenderGraph graph, rg::RenderGraphBuffer accumulated) {
    std::vector<rg::RenderGraphBuffer> out;
    out.push_back(std::move(accumulated));
    const std::uint64_t readback = graph.enqueue_readback(out, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    if (!contents || contents->buffers.size() != 1) return std::nullopt;
    const std::span<const std::byte> bytes = contents->buffers[0]->mapped_contents();
    std::vector<float> rgb(std::size_t{kWidth} * kHeight * 3);
    if (bytes.size() < rgb.size() * sizeof(float)) return std::nullopt;
    std::memcpy(rgb.data(), bytes.data(), rgb.size() * sizeof(float));
    glm::dvec3 mean(0.0);
    for (std::size_t p = 0; p < std::size_t{kWidth} * kHeight; ++p)
      mean += glm::dvec3(rgb[p * 3], rgb[p * 3 + 1], rgb[p * 3 + 2]);
    return mean / double(kWidth * kHeight);
  }

  const Camera camera_ = Camera::looking(glm::vec3(0.1f, 0.2f, -0.3f), glm::vec3(0.4f, -0.1f, 1.0f));
  testing::Lighting light_;
};

TEST_F(NrcFurnaceGpuTest, PathsEndedInTheTrainedCacheGiveTheInfiniteBounceRadiance) {
  rg::RenderGraph made_in = new_graph();
  auto created = tavik_nrc::NeuralRadianceCache::create(
      tavik_nrc::NrcCreateInfo::from_toggle(kWidth, kHeight, false, 1, kBounces), made_in, device());
  ASSERT_TRUE(created.has_value()) << created.error();
  run(rg::compile(std::move(made_in)));
  tavik_nrc::NeuralRadianceCache& cache = *created;

  const glm::dvec3 e(light_.emission), a(light_.albedo_value());
  const glm::dvec3 infinite = e / (1.0 - a);
  // What the traced part alone gathers: the hits before the last one.
  const glm::dvec3 unanswered = e * (1.0 + a);

  // Frames in graphs of ten, the last frame's image read back.
  std::optional<glm::dvec3> answered;
  for (std::uint32_t f = 0; f < kFrames;) {
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    std::optional<rg::RenderGraphBuffer> last;
    for (std::uint32_t end = std::min(f + kFramesPerGraph, kFrames); f < end; ++f)
      last = record_frame(graph, *scene, cache, f, true);
    if (f < kFrames) {
      run(rg::compile(std::move(graph)));
    } else {
      answered = run_and_average(std::move(graph), std::move(*last));
    }
  }
  ASSERT_TRUE(answered);
  rg::RenderGraph graph = new_graph();
  const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
  rg::RenderGraphBuffer unanswered_paths = record_frame(graph, *scene, cache, kFrames, false);
  const std::optional<glm::dvec3> without = run_and_average(std::move(graph), std::move(unanswered_paths));
  ASSERT_TRUE(without);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR((*answered)[c], infinite[c], 0.05 * infinite[c])
        << "channel " << c << ": the furnace's infinite-bounce value after " << kFrames << " frames";
    // Without the cache's answers the paths' last hits add nothing.
    EXPECT_NEAR((*without)[c], unanswered[c], 0.01 * unanswered[c]) << "channel " << c;
  }
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
