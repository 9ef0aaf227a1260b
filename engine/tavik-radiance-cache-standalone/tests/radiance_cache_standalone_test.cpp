// The standalone radiance cache without a GPU: its extent from the render
// extent, the persistent handles its creation takes, the tracer's block it
// fills, and the refusal of a device the tracer cannot run on.
#include "tavik_radiance_cache_standalone/radiance_cache_standalone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_path_tracer/testing/key_recording_pipelines.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_radiance_cache_standalone/toggles.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_wavefront_path_tracer/pass_names.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"

namespace tavik_radiance_cache_standalone {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

TEST(StandaloneCacheToggles, TheScaleAndTheBouncesAreRegistered) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"85191cfad395ef41", "f32", "0.05"},
      {"a400d87a9da6b4eb", "u32", "4"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

TEST(StandaloneCacheExtent, EachAxisIsTheCeilingOfTheScaledRenderExtent) {
  const struct {
    std::uint32_t width, height;
    float scale;
    CacheExtent expected;
  } cases[] = {
      {1920, 1080, 0.05f, {96, 54}},
      {1366, 768, 0.05f, {69, 39}},
      {160, 90, 0.05f, {8, 5}},
      {1920, 1080, 1.0f, {1920, 1080}},
      {1920, 1080, 0.0f, {0, 0}},
      {1920, 1080, -1.0f, {0, 0}},
      {1920, 1080, std::numeric_limits<float>::quiet_NaN(), {0, 0}},
      {4'000'000'000u, 2, 10.0f, {4'294'967'295u, 20}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cache_extent(c.width, c.height, c.scale), c.expected)
        << c.width << " x " << c.height << " at " << c.scale;
  }
  EXPECT_EQ(cache_create_info({96, 54}).path_capacity, 5184u);
}

class StandaloneCacheTest : public ::testing::Test {
 protected:
  StandaloneCacheTest() {
    device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, api::TextureFormatSupport::STORAGE);
  }
  void TearDown() override {
    kBounces.set(4);
    tavik_radiance_cache::kTracerFlag.set(false);
    tavik_wavefront_path_tracer::kStandaloneCacheFlag.set(false);
  }
  rg::testing::TestDevice device;
  rg::RenderGraphPersistentStore store{device};
};

TEST_F(StandaloneCacheTest, CreationTakesTheCachesHandlesThenTheTracersThenTheHistorysInARow) {
  const std::uint64_t first = store.allocate_persistent_handles(1).at(0).key + 1;
  auto made = RadianceCacheStandalone::create(device, store, {96, 54});
  ASSERT_TRUE(made.has_value()) << made.error();
  const tavik_radiance_cache::RadianceCache& cache = made->cache();
  const std::vector<std::uint64_t> keys = {cache.grid.hash_buffer_handle().key, cache.grid.decay_buffer_handle().key,
                                           cache.grid.tile_index_handle().key,  cache.radiance_data_handle.key,
                                           cache.path_data_handle.key,          cache.path_length_handle.key,
                                           made->tracer().persistent_key().key, made->history().persistent_key.key};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], first + i) << i;
  EXPECT_EQ(store.allocate_persistent_handles(1).at(0).key, first + keys.size());
  EXPECT_EQ(made->history().accumulated_frames, 0u);
  EXPECT_EQ(made->cache().path_capacity, 96u * 54u);
  EXPECT_EQ(made->extent(), (CacheExtent{96, 54}));
}

TEST_F(StandaloneCacheTest, ADeviceWithoutFloatStorageIsRefusedWithTheTracersReason) {
  rg::testing::TestDevice plain;
  plain.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, api::TextureFormatSupport::SAMPLING);
  rg::RenderGraphPersistentStore own(plain);
  auto made = RadianceCacheStandalone::create(plain, own, {8, 5});
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with(kTracerCreateFailure)) << made.error();
  EXPECT_TRUE(made.error().ends_with(": R32g32b32a32Sfloat does not support STORAGE")) << made.error();
}

TEST_F(StandaloneCacheTest, TheTracersBlockCarriesTheCameraTheExtentAndTheTogglesWordByWord) {
  tavik_camera::CameraMatrices camera;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      camera.world_to_clip[c][r] = 100.0f + static_cast<float>(c * 4 + r);
      camera.clip_to_world[c][r] = 200.0f + static_cast<float>(c * 4 + r);
      camera.view_to_world[c][r] = 300.0f + static_cast<float>(c * 4 + r);
    }
  }
  const struct {
    std::uint32_t bounces;
    bool tracer_flag, caller_flag;
    std::uint32_t light_sampling;
  } cases[] = {{4, false, false, 0}, {7, true, false, 1}, {2, false, true, 0}};
  for (const auto& c : cases) {
    kBounces.set(c.bounces);
    tavik_radiance_cache::kTracerFlag.set(c.tracer_flag);
    tavik_wavefront_path_tracer::kStandaloneCacheFlag.set(c.caller_flag);
    const auto settings = trace_settings(camera, 77, {69, 39}, c.light_sampling);
    static_assert(sizeof(settings) == 272);
    std::array<std::uint32_t, 68> words{};
    std::memcpy(words.data(), &settings, sizeof(settings));
    for (std::uint32_t i = 0; i < 48; ++i) {
      EXPECT_EQ(std::bit_cast<float>(words[i]), static_cast<float>(100 * (1 + i / 16) + i % 16)) << i;
    }
    const std::vector<std::uint32_t> tail(words.begin() + 48, words.end());
    const std::vector<std::uint32_t> expected = {0,
                                                 0,
                                                 0,
                                                 77,
                                                 0,
                                                 0,
                                                 69,
                                                 39,
                                                 69,
                                                 39,
                                                 c.bounces,
                                                 1,
                                                 std::bit_cast<std::uint32_t>(1.0f),
                                                 c.light_sampling,
                                                 9,
                                                 0,
                                                 1,
                                                 std::bit_cast<std::uint32_t>(1.0f),
                                                 c.tracer_flag ? 1u : 0u,
                                                 c.caller_flag ? 1u : 0u};
    EXPECT_EQ(tail, expected) << "bounces " << c.bounces;
  }
}

// One frame at a 69 × 39 cache: the camera rays of the cache extent, the
// cache's upkeep, the paths, then the resolve into the accumulation texture.
TEST_F(StandaloneCacheTest, AFrameWritesCameraRaysFillsTheCacheTracesAndResolvesAtTheCacheExtent) {
  auto made = RadianceCacheStandalone::create(device, store, {69, 39});
  ASSERT_TRUE(made.has_value()) << made.error();
  rg::RenderGraph graph(std::move(store));
  tavik_path_tracer::testing::KeyRecordingPipelines pipelines;
  const rg::RenderGraphBuffer tlas =
      graph.create_buffer("Tlas", 64, {.usage = api::BufferUsage::AccelerationStructure});
  const tavik_sky::SkyResources sky{
      .cubemap = std::nullopt,
      .transmittance_lut = std::nullopt,
      .sky_view_lut = std::nullopt,
      .aerial_perspective_lut = std::nullopt,
      .sky_disk_constants = graph.create_buffer("Sky disk constants", 40, api::BufferCreateDesc{}),
      .atmosphere_constants = std::nullopt};
  const auto empty = [](std::size_t slots) {
    return [slots](rg::PassBuilder b) { return std::move(b).bind_empty_n(slots); };
  };
  tavik_temporal_accumulation::TemporalAccumulation accumulation;
  tavik_camera::CameraMatrices camera;
  RadianceCacheStandaloneFrame frame{.graph = &graph,
                                     .shaders = &pipelines,
                                     .camera = &camera,
                                     .frame_counter = 5,
                                     .accumulation = &accumulation,
                                     .world = {.geometry = {.tag = 0, .bind_to_pass = empty(8)},
                                               .light_sampling = {.tag = 0, .bind_to_pass = empty(6)},
                                               .primary_queue = nullptr,
                                               .tlas = &tlas.handle,
                                               .mesh_bindings = empty(8),
                                               .scene_bindings = empty(1),
                                               .sky = &sky,
                                               .constants = nullptr,
                                               .blue_noise = nullptr}};
  // The tracer records into the cache, whose own bounce count raises the trace's four.
  *tavik_radiance_cache::kBounceCount.write() = 6;
  const RadianceCacheStandaloneOutput output = made->render(frame, 0);
  *tavik_radiance_cache::kBounceCount.write() = 4;
  EXPECT_EQ(output.resolved.desc.width, 69u);
  EXPECT_EQ(output.resolved.desc.height, 39u);
  EXPECT_EQ(output.cache.path_capacity, 69u * 39u);
  std::vector<std::string> names;
  for (const rg::PassRecord& pass : graph.passes()) names.emplace_back(pass.name.view());
  const auto at = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  const auto camera_rays = at(tavik_wavefront_path_tracer::kWriteCameraRaysPass);
  const auto upkeep = at(tavik_radiance_cache::kResolvePassName);
  const auto shading = at(tavik_wavefront_path_tracer::kShadePass);
  const auto resolve = at(tavik_wavefront_path_tracer::kResolvePass);
  ASSERT_LT(resolve, static_cast<std::ptrdiff_t>(names.size()));
  EXPECT_LT(camera_rays, upkeep);
  EXPECT_LT(upkeep, shading);
  EXPECT_LT(shading, resolve);
  // Six bounces of one sample.
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string(tavik_wavefront_path_tracer::kShadePass)), 6);
  const auto& rays = std::get<rg::pass_kind::Dispatch>(graph.passes()[camera_rays].kind);
  EXPECT_EQ(rays.x, (69u * 39u + 63u) / 64u);
}

TEST_F(StandaloneCacheTest, AFrameWithoutTheClassicalWorldsMeshBindingsStops) {
  auto made = RadianceCacheStandalone::create(device, store, {8, 5});
  ASSERT_TRUE(made.has_value());
  rg::RenderGraph graph(std::move(store));
  tavik_path_tracer::testing::KeyRecordingPipelines pipelines;
  tavik_temporal_accumulation::TemporalAccumulation accumulation;
  tavik_camera::CameraMatrices camera;
  const RadianceCacheStandaloneFrame frame{.graph = &graph,
                                           .shaders = &pipelines,
                                           .camera = &camera,
                                           .frame_counter = 0,
                                           .accumulation = &accumulation,
                                           .world = {}};
  EXPECT_DEATH(made->render(frame, 0), "classical world builds mesh bindings");
}

}  // namespace
}  // namespace tavik_radiance_cache_standalone
