// The pipeline path tracer on lavapipe (validation and synchronization checks
// on), 64×64, one ray-tracing dispatch per frame:
// - a closed box whose walls all emit E and reflect a: every path meets a wall
//   at each of its B bounces, so every pixel is E (1 + a + … + a^(B-1)), with
//   two samples per pixel too; with Russian roulette that is the image mean;
// - an open box with a block in it under a sky and a sun, against the CPU path
//   tracer on the same random streams: after 32 accumulated frames of 1
//   sample the 8 × 8 tile means lie within 4 standard errors of the CPU's,
//   and the image mean within 1 %;
// - a closed box lit only by an emissive quad, sampled through the light
//   hierarchy, against the CPU doing the same and against plain path tracing;
// - accumulation: k frames kept across frames equal the mean of the k frames
//   traced alone, a reset overwrites what was held, and with "Always reset
//   accumulation" every frame does;
// - the hash-grid radiance cache: in the closed box the paths are raised to
//   the cache's bounce count, and from the second frame on each path that
//   outlives its bounces adds the cached radiance where its next ray lands.
#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <optional>

#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_path_tracer/testing/path_tracing_scenes.hpp"
#include "tavik_radiance_cache/radiance_cache.hpp"

namespace tavik_path_tracer {
namespace {

namespace rg = tavik_render_graph;
namespace testing = tavik_path_tracer::testing;
using testing::Camera;
using testing::kPixels;
using testing::Lighting;
using testing::mismatches;
using testing::Triangle;

class PathTracerGpuTest : public testing::PathTracingSceneTest {
 protected:
  void SetUp() override {
    PathTracingSceneTest::SetUp();
    if (!device().capabilities().supports_pipeline_ray_tracing) {
      GTEST_SKIP() << "the device lacks ray-tracing pipelines";
    }
    auto tracer = PathTracer::create(device(), *store_);
    ASSERT_TRUE(tracer) << tracer.error();
    tracer_.emplace(*tracer);
  }
  std::vector<glm::vec3> frame(const Camera& camera, std::uint32_t frame_counter, std::uint32_t bounces, bool reset,
                               std::uint32_t flags = kAccumulateFlag, std::uint32_t samples = 1) {
    return pipeline_frame(*tracer_, camera, frame_counter, bounces, reset, flags, samples);
  }

  std::optional<PathTracer> tracer_;
};

TEST_F(PathTracerGpuTest, EveryPathInAClosedEmittingBoxGathersTheSumOfItsBounces) {
  std::vector<Triangle> box;
  testing::add_box(box, glm::vec3(-1.0f), glm::vec3(1.0f));
  Lighting light;
  light.albedo = {128, 96, 160};
  light.emission = {1.0f, 0.5f, 0.25f};
  // A surface that emits and reflects: only a diffuse-specular record holds both.
  light.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
  use_scene(box, light);
  const Camera camera = Camera::looking(glm::vec3(0.1f, 0.2f, -0.3f), glm::vec3(0.4f, -0.1f, 1.0f));
  const struct {
    std::uint32_t bounces;
    bool russian_roulette;  // then only the image mean is exact: paths end at random, reweighted
    std::uint32_t samples = 1;
  } cases[] = {{1, false}, {3, false, 2}, {6, true}};
  for (const auto& c : cases) {
    glm::vec3 expected(0.0f), weight(1.0f);
    for (std::uint32_t b = 0; b < c.bounces; ++b) {
      expected += weight * light.emission;
      weight *= light.albedo_value();
    }
    const std::vector<glm::vec3> rgb =
        frame(camera, 5, c.bounces, true, c.russian_roulette ? kRussianRouletteFlag : 0u, c.samples);
    ASSERT_EQ(rgb.size(), kPixels);
    const std::string what = "bounces " + std::to_string(c.bounces);
    if (!c.russian_roulette) {
      EXPECT_EQ(mismatches(rgb, [&](std::uint32_t) { return expected; }, 0.01f, what), 0u);
      continue;
    }
    glm::dvec3 mean(0.0);
    std::size_t ended_early = 0;
    for (const glm::vec3& value : rgb) {
      mean += glm::dvec3(value) / double(kPixels);
      ended_early += std::abs(value.r - expected.r) > 0.01f * expected.r ? 1 : 0;
    }
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(mean[ch], expected[ch], 0.01 * expected[ch]) << what << " channel " << ch;
    EXPECT_GT(ended_early, kPixels / 10) << "the roulette ends some paths";
  }
}

TEST_F(PathTracerGpuTest, AnOpenBoxUnderSkyAndSunMatchesTheCpuPathTracerTileByTile) {
  use_scene(testing::open_room(), testing::open_room_lighting());
  const Camera camera = Camera::looking(glm::vec3(0.0f, 1.0f, -3.0f), glm::vec3(0.0f, 0.9f, 0.0f));
  constexpr std::uint32_t kFrames = 32, kBounces = 3;
  std::vector<glm::vec3> rgb;
  for (std::uint32_t f = 0; f < kFrames; ++f) rgb = frame(camera, f, kBounces, f == 0);
  expect_matches_cpu(rgb, camera, kFrames, kBounces);
}

// A closed box lit only by emitters, sampled through either light sampler,
// against the CPU path tracer (the fixture's cases).
TEST_F(PathTracerGpuTest, ABoxLitOnlyByAnEmissiveQuadMatchesTheCpuPathTracerThroughEitherLightSampler) {
  expect_lit_boxes_match_cpu([&](const Camera& camera, std::uint32_t f, std::uint32_t bounces, bool reset) {
    return frame(camera, f, bounces, reset);
  });
}

TEST_F(PathTracerGpuTest, KeptFramesAverageTheirSingleFramesAndAResetOrAlwaysResetOverwrites) {
  use_scene(testing::open_room(), testing::open_room_lighting());
  const Camera camera = Camera::looking(glm::vec3(0.0f, 1.0f, -3.0f), glm::vec3(0.0f, 0.9f, 0.0f));
  constexpr std::uint32_t kFrames = 4, kBounces = 2;
  std::vector<std::vector<glm::vec3>> single;
  for (std::uint32_t f = 0; f < kFrames; ++f) single.push_back(frame(camera, 10 + f, kBounces, true));
  for (const auto& image : single) ASSERT_EQ(image.size(), kPixels);
  std::vector<glm::vec3> mean(kPixels, glm::vec3(0.0f));
  for (const auto& image : single) {
    for (std::size_t p = 0; p < kPixels; ++p) mean[p] += image[p] / float(kFrames);
  }
  // Frame 13 differs from frame 10 in most pixels: the comparisons below tell the images apart.
  std::size_t differing = 0;
  for (std::size_t p = 0; p < kPixels; ++p) differing += glm::length(single[3][p] - single[0][p]) > 0.05f ? 1 : 0;
  ASSERT_GT(differing, kPixels / 4);

  const struct {
    const char* what;
    std::vector<bool> resets;  // per frame 10 + f
    std::uint32_t flags;
    std::function<glm::vec3(std::uint32_t)> expected;
  } cases[] = {
      {"kept", {true, false, false, false}, kAccumulateFlag, [&](std::uint32_t p) { return mean[p]; }},
      {"reset last", {false, false, false, true}, kAccumulateFlag, [&](std::uint32_t p) { return single[3][p]; }},
      {"always reset", {true, false, false, false}, 0u, [&](std::uint32_t p) { return single[3][p]; }},
  };
  for (const auto& c : cases) {
    std::vector<glm::vec3> rgb;
    for (std::uint32_t f = 0; f < kFrames; ++f) rgb = frame(camera, 10 + f, kBounces, c.resets[f], c.flags);
    ASSERT_EQ(rgb.size(), kPixels) << c.what;
    EXPECT_EQ(mismatches(rgb, c.expected, 1e-3f, c.what), 0u);
  }
}

// Every path hits a wall at each bounce, so without the cache every pixel is
// S(B) = E (1 + a + … + a^(B-1)). The cache raises the 2 bounces asked for to
// its 4, records each path's hits (the k-th carrying S(4 - k) back), and its
// slots then hold between E and S(4): a path that outlives its bounces adds
// a^4 times that where its next ray lands, or nothing in a cell no path
// passed.
TEST_F(PathTracerGpuTest, TheHashGridCacheLengthensThePathsAndEndsThemInItsRadiance) {
  std::vector<Triangle> box;
  testing::add_box(box, glm::vec3(-1.0f), glm::vec3(1.0f));
  Lighting light;
  light.albedo = {128, 96, 160};
  light.emission = {1.0f, 0.5f, 0.25f};
  // A surface that emits and reflects: only a diffuse-specular record holds both.
  light.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
  use_scene(box, light);
  const Camera camera = Camera::looking(glm::vec3(0.1f, 0.2f, -0.3f), glm::vec3(0.4f, -0.1f, 1.0f));
  const glm::vec3 a = light.albedo_value();
  const auto sum = [&](std::uint32_t bounces) {
    glm::vec3 total(0.0f), weight(1.0f);
    for (std::uint32_t b = 0; b < bounces; ++b, weight *= a) total += weight * light.emission;
    return total;
  };
  constexpr std::uint32_t kAsked = 2, kCacheBounces = 4, kFrames = 3;
  const glm::vec3 a4 = a * a * a * a;

  const std::vector<glm::vec3> plain = frame(camera, 0, kAsked, true, 0u);
  ASSERT_EQ(plain.size(), kPixels);
  EXPECT_EQ(mismatches(plain, [&](std::uint32_t) { return sum(kAsked); }, 0.01f, "without the cache"), 0u);

  tavik_radiance_cache::RadianceCache cache(*store_, {.grid_float_a = 0.1f,
                                                      .grid_count_a = 8192,
                                                      .grid_count_b = 16,
                                                      .grid_float_b = 0.1f,
                                                      .max_entry_age = 64,
                                                      .path_capacity = kPixels});
  const tavik_gpu_hash_grid::HashGridCamera view{{0.1f, 0.2f, -0.3f}, {0.0f, 0.0f, 1.0f}};
  std::vector<glm::vec3> rgb;
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<testing::FrameScene> scene = frame_scene(graph);
    const tavik_radiance_cache::HashGridCache grid = cache.create_buffers(graph, shaders(), view, f);
    ASSERT_EQ(grid.bounce_count, kCacheBounces);
    testing::TraceFrame trace = trace_frame(f, kAsked, true, 0u, 1);
    trace.hash_grid = [&grid](rg::PassBuilder pass) { return grid.bind_to_pass(std::move(pass)); };
    const rg::RenderGraphTexture output =
        testing::record_pipeline_frame(graph, shaders(), *scene, *tracer_, camera.view(), trace);
    rgb = run_and_read_rgb(std::move(graph), output);
    ASSERT_EQ(rgb.size(), kPixels) << "frame " << f;
  }
  const glm::vec3 lowest = sum(kCacheBounces), highest = sum(kCacheBounces) + a4 * sum(kCacheBounces);
  glm::dvec3 mean(0.0);
  std::size_t outside = 0;
  for (std::uint32_t p = 0; p < kPixels; ++p) {
    const glm::vec3 value = rgb[p];
    ASSERT_TRUE(std::isfinite(value.r) && std::isfinite(value.g) && std::isfinite(value.b)) << "pixel " << p;
    const bool within =
        glm::all(glm::greaterThanEqual(value, lowest * 0.99f)) && glm::all(glm::lessThanEqual(value, highest * 1.01f));
    if (!within && outside++ < 3) {
      ADD_FAILURE() << "pixel " << p << " is (" << value.r << ", " << value.g << ", " << value.b << ")";
    }
    mean += glm::dvec3(value) / double(kPixels);
  }
  EXPECT_EQ(outside, 0u);
  // Many landing points lie in cells the paths passed: the image is brighter than S(4) by a good part of a^4 E.
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_GT(mean[ch], lowest[ch] + 0.25 * a4[ch] * light.emission[ch])
        << "channel " << ch << ": " << (mean[ch] - lowest[ch]) / (a4[ch] * light.emission[ch]) << " of a^4 E";
  }
}

}  // namespace
}  // namespace tavik_path_tracer
