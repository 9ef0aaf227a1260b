// What the benchmarks of the benchmark scene's passes compute on the CPU
// before they compare times: which instances the raw draw loop keeps in view,
// how many diffuse rays the irradiance cache's records say its entries
// traced, and the GPU seconds a running frame's scopes add up to by name.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "benchmark_scene.hpp"
#include "irradiance_cache_records.hpp"
#include "scene_geometry.hpp"

namespace tavik_bench {
namespace {

// A cube mesh `size` wide around `at`, seen by a 60-degree camera at the origin looking along +z.
bool cube_in_view(glm::vec3 at, float size) {
  tavik_model_streamer::mesh::StreamedMesh cube;
  cube.bounding_box = {{-1.0F, -1.0F, -1.0F}, {1.0F, 1.0F, 1.0F}};
  SceneGeometry geometry;
  geometry.meshes.push_back({&cube, {}, {}});
  geometry.instances.push_back({0, 0, glm::scale(glm::translate(glm::mat4(1.0F), at), glm::vec3(size / 2.0F))});
  const glm::mat4 world_to_clip = tavik_camera::reversed_infinite_projection(60.0F, 16.0F / 9.0F, 0.1F) *
                                  glm::lookAtLH(glm::vec3(0.0F), glm::vec3(0.0F, 0.0F, 1.0F), glm::vec3(0, 1, 0));
  return in_frustum(geometry, geometry.instances[0], world_to_clip);
}

TEST(SceneGeometry, TheFrustumTestDropsOnlyBoxesWhollyOutsideOnePlane) {
  struct Case {
    const char* what;
    glm::vec3 at;
    float size;
    bool in_view;
  };
  const std::vector<Case> cases{
      {"ahead", {0, 0, 10}, 2, true},
      {"far ahead: the frustum has no far plane", {0, 0, 1e5F}, 2, true},
      {"around the eye, across the near plane", {0, 0, 0}, 2, true},
      {"behind the eye", {0, 0, -10}, 2, false},
      {"behind the eye and wider than the view: only the near plane drops it", {0, 0, -300}, 400, false},
      {"left of the view", {-40, 0, 10}, 2, false},
      {"right of the view", {40, 0, 10}, 2, false},
      {"above the view", {0, 40, 10}, 2, false},
      {"below the view", {0, -40, 10}, 2, false},
      {"across the left plane", {-9.5F, 0, 10}, 2, true},
  };
  for (const Case& c : cases) EXPECT_EQ(cube_in_view(c.at, c.size), c.in_view) << c.what;
}

std::vector<std::byte> bytes_of(const std::vector<std::uint32_t>& words) {
  std::vector<std::byte> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Cache data with entry `e`'s ray frame and count set for each (e, frame, rays).
std::vector<std::byte> cache_data(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::vector<std::uint32_t> words(8 * kCacheEntryWords, 0);
  for (const auto& [entry, frame, rays] : entries) {
    words[entry * kCacheEntryWords + kRayFrameWord] = frame;
    words[entry * kCacheEntryWords + kRayCountWord] = rays;
  }
  return bytes_of(words);
}

TEST(IrradianceCacheRecords, DiffuseRaysCountTheLiveEntriesOfTheLatestTracedFrame) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> allocation;  // the in-use count, then the places
    std::vector<std::byte> data;
    std::uint64_t rays;
  };
  const std::vector<Case> cases{
      {"every live entry of the frame", {3, 0, 1, 2}, cache_data({{0, 9, 4}, {1, 9, 5}, {2, 9, 6}}), 15},
      {"entries of an earlier frame left out", {3, 0, 1, 2}, cache_data({{0, 9, 4}, {1, 8, 5}, {2, 9, 6}}), 10},
      {"expired places left out", {2, 0, 1 | kExpired}, cache_data({{0, 9, 4}, {1, 9, 5}}), 4},
      {"places past the in-use count left out", {1, 0, 1}, cache_data({{0, 9, 4}, {1, 9, 5}}), 4},
      {"nothing in use", {0}, cache_data({{0, 9, 4}}), 0},
      {"a short allocation read as far as it goes", {5, 0}, cache_data({{0, 9, 4}}), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(cache_diffuse_rays(bytes_of(c.allocation), c.data), c.rays) << c.what;
}

TEST(HeldCameraRun, AFramesScopesAddUpByNameAndAFrameWithoutTimingsKeepsTheLastOnes) {
  auto names = std::make_shared<tavik_render_backend_api::ScopeNameInterner>();
  HeldCameraRun run;
  run.set_scope_names(names);
  const auto scope = [&](std::string_view name, std::uint64_t start_ns, std::uint64_t end_ns) {
    return tavik_render_backend_api_types::GpuTimingEntry{
        tavik_render_backend_api_types::GpuTimestamp::from_nanoseconds(start_ns),
        tavik_render_backend_api_types::GpuTimestamp::from_nanoseconds(end_ns), *names->get_or_intern(name)};
  };
  std::vector<tavik_render_backend_api::CommandBufferProfilingResult> results(2);
  // Two phases of one pass in one command buffer and a third in the next, across a second boundary.
  results[0].gpu_scopes = {scope("raster", 1'000, 4'000), scope("cull", 4'000, 4'500), scope("raster", 5'000, 6'000)};
  results[1].gpu_scopes = {scope("raster", 999'999'000, 1'000'001'000)};
  const tavik_global_time::GlobalTime time(std::nullopt, tavik_global_time::GlobalTimeTrackingFlags::NONE);
  orsane_app::AppFlow flow{[](std::string_view, std::string_view) {}};
  ASSERT_TRUE(run.update_benchmark({time, 0, false, false, results}, flow).has_value());
  EXPECT_EQ(run.timed_frames, 1U);
  EXPECT_NEAR(run.scope_seconds.at("raster"), 6'000e-9, 1e-12);
  EXPECT_NEAR(run.scope_seconds.at("cull"), 500e-9, 1e-12);

  ASSERT_TRUE(run.update_benchmark({time, 1, false, false, {}}, flow).has_value());
  EXPECT_EQ(run.timed_frames, 1U);
  EXPECT_NEAR(run.scope_seconds.at("raster"), 6'000e-9, 1e-12);

  results.resize(1);
  results[0].gpu_scopes = {scope("raster", 0, 100)};
  ASSERT_TRUE(run.update_benchmark({time, 2, false, false, results}, flow).has_value());
  EXPECT_EQ(run.timed_frames, 2U);
  EXPECT_NEAR(run.scope_seconds.at("raster"), 100e-9, 1e-12);
  EXPECT_FALSE(run.scope_seconds.contains("cull")) << "a later frame's sums start over";
}

}  // namespace
}  // namespace tavik_bench
