// What the work-graph scene renderer hands the work-graph tracer, read off a
// frame recorded into a recording graph on a device whose capability record
// reports work graphs: the camera, the render size, the frame counter and the
// settings in the 180-byte constants (samples before bounces); the world's
// top level and the scene's bindings in the path passes; the accumulation
// restarted by the frame's reset state. On a device without work graphs the
// renderer refuses with the benchmark's text, and kind 4 is its kind.
#include "orsane_path_tracing_frame/work_graph_scene_renderer.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "orsane_app/benchmark_hooks.hpp"
#include "scene_renderer_fixture.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_workgraph_path_tracer/testing/work_graph_pipelines.hpp"

namespace orsane_path_tracing_frame {

// This overload stands outside the unnamed namespace on purpose: argument-dependent lookup
// searches the renderer's own namespace but ignores the using directive behind an unnamed one. It
// dereferences the tracer, so it needs a renderer whose tracer already exists.
inline tavik_render_graph::RenderGraphPersistentHandle persistent_handle(const WorkGraphSceneRenderer& renderer) {
  return renderer.tracer()->persistent_handle();
}

namespace {

namespace rg = tavik_render_graph;
namespace wg = tavik_workgraph_path_tracer;
namespace pt = tavik_path_tracer;
namespace ta = tavik_temporal_accumulation;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
using testing::constants_of;
using testing::distinct_matrices;

class WorkGraphSceneRendererTest
    : public testing::SceneRendererTest<WorkGraphSceneRenderer, wg::testing::WorkGraphPipelines> {
 protected:
  // The capability is set before any test body records a frame; the refusal test clears it again
  // on the same device.
  WorkGraphSceneRendererTest() { device_->caps.supports_work_graphs = true; }
  // The toggle lives at namespace scope and would carry over into the next test of the process, so
  // it is put back before the base fixture tears down.
  void TearDown() override {
    *tavik_radiance_cache::kTracerFlag.write() = false;
    SceneRendererTest::TearDown();
  }
  // Returns the matches in recording order, as pointers into the graph's own records. Look them up
  // again after each frame() rather than keeping them.
  std::vector<const rg::PassRecord*> passes_named(std::string_view name) const {
    std::vector<const rg::PassRecord*> found;
    for (const rg::PassRecord& record : graph_->passes()) {
      if (record.name.view() == name) found.push_back(&record);
    }
    return found;
  }
  // The first push-constant word of the resolve pass is the count of samples accumulated before
  // this frame, so 0 means a restart.
  std::uint32_t resolved_from() const { return pass(wg::kResolvePassName).push_constants.words()[0]; }
};

TEST(WorkGraphConstants, TheCameraRowsSizesAndSettingsLandWhereTheTracerReadsThem) {
  const tavik_camera::CameraMatrices camera = distinct_matrices();
  const pt::PathTracerSettings settings{.bounces = 5, .spp = 2, .constant = 0.5F, .flags = 9};
  const struct {
    bool flag;
    float fraction;
  } cases[] = {{true, 0.1F}, {false, 0.25F}};
  for (const auto& c : cases) {
    const wg::WorkGraphPathTracerConstants k = work_graph_constants(camera, 160, 90, 77, settings, c.flag, c.fraction);
    // The checks go through raw byte offsets instead of member names, so reordering the members
    // fails here even though every member still holds its value.
    std::array<std::byte, 180> bytes{};
    std::memcpy(bytes.data(), &k, bytes.size());
    // Copying with memcpy reads a word at any offset without breaking the aliasing or alignment
    // rules.
    const auto word = [&](std::size_t offset) {
      std::uint32_t value = 0;
      std::memcpy(&value, bytes.data() + offset, 4);
      return value;
    };
    const auto real = [&](std::size_t offset) {
      float value = 0;
      std::memcpy(&value, bytes.data() + offset, 4);
      return value;
    };
    // Each matrix is 16 floats, 64 bytes, so the two fill bytes 0 to 127. Bytes 128 to 139 are not
    // compared in this test.
    EXPECT_EQ(std::memcmp(bytes.data(), &camera.world_to_clip[0][0], 64), 0) << "world to clip at 0";
    EXPECT_EQ(std::memcmp(bytes.data() + 64, &camera.view_to_world[0][0], 64), 0) << "camera to world at 64";
    EXPECT_EQ(word(140), 77U);
    EXPECT_EQ(word(144), 160U);
    EXPECT_EQ(word(148), 90U);
    // Exact float equality holds only while the constants use the same single-precision division;
    // another way of rounding the reciprocal could fail here.
    EXPECT_EQ(real(152), 1.0F / 160.0F);
    EXPECT_EQ(real(156), 1.0F / 90.0F);
    EXPECT_EQ(word(160), 2U) << "samples per pixel before the bounces";
    EXPECT_EQ(word(164), 5U);
    // This word follows the flag argument and not the settings' flags, which are 9 in both cases.
    EXPECT_EQ(word(168), c.flag ? 1U : 0U);
    // Stays 1 although the settings' constant is 0.5, so that setting does not land here.
    EXPECT_EQ(real(172), 1.0F);
    // The last word: 176 + 4 bytes gives the 180 of the whole block.
    EXPECT_EQ(real(176), c.fraction);
  }
}

TEST_F(WorkGraphSceneRendererTest, AKindFourFrameTracesTheWorldInWorkGraphsWithTheFramesConstants) {
  *pt::kBounces.write() = 2;
  *pt::kSamplesPerPixel.write() = 1;
  *tavik_radiance_cache::kTracerFlag.write() = true;
  // The hash-grid cache asks for fewer bounces than the settings.
  *tavik_radiance_cache::kBounceCount.write() = 1;
  frame(31);
  const auto paths = passes_named(wg::kPathPassName);
  // The larger of the two bounce counts wins: max(2, 1) = 2 bounces, plus the first path pass,
  // makes 3.
  ASSERT_EQ(paths.size(), 3U) << "one path pass, then one per bounce";
  const wg::WorkGraphPathTracerConstants expected =
      work_graph_constants(distinct_matrices(), 96, 40, 31, pt::PathTracerSettings::from_toggles(), true, 0.1F);
  for (const rg::PassRecord* path : paths) {
    EXPECT_TRUE(reads_world_top_level(*path));
    const mb::MeshSlots& mesh = *bindings_->mesh_bindings.mesh;
    const std::pair<const char*, const rg::RenderGraphBuffer*> inputs[] = {
        {"the mesh parts", &*mesh.mesh_parts},
        {"the mesh data", &mesh.mesh_data},
        {"the materials", &bindings_->scene.material_data},
        {"the sky", &sky_->sky_disk_constants},
        {"the blue noise", &blue_noise_->sobol},
        {"the blue noise", &blue_noise_->ranking}};
    for (const auto& [what, buffer] : inputs) EXPECT_TRUE(reads(*path, *buffer)) << "does not read " << what;
    EXPECT_TRUE(std::holds_alternative<rg::pass_kind::DispatchGraphIndirect>(path->kind));
    const auto bound = constants_of<wg::WorkGraphPathTracerConstants>(*path);
    // Every byte is compared for every path pass, so the constants cannot carry anything that
    // differs from one bounce to the next.
    EXPECT_EQ(std::memcmp(&bound, &expected, sizeof expected), 0);
  }
  ASSERT_TRUE(color_);
  EXPECT_EQ(color_->name.view(), wg::kAccumulationOutputName);

  // The frame's light hierarchy takes the six light slots, which stay empty without one.
  for (const bool lights : {false, true}) {
    with_lights_ = lights;
    frame(32);
    const rg::PassRecord& path = *passes_named(wg::kPathPassName).at(0);
    // The has_value() test must come first, since without lights there is no cdf buffer to look
    // up.
    EXPECT_EQ(lights_.has_value() && reads(path, lights_->cdf), lights) << "lights " << lights;
    EXPECT_EQ(std::holds_alternative<rg::binding::Empty>(path.bindings.at(18)), true) << "no mesh-light indices";
    // Slot 19 is filled exactly when the frame has lights, while slot 18 stays empty in both
    // rounds.
    EXPECT_EQ(std::holds_alternative<rg::binding::Empty>(path.bindings.at(19)), !lights) << "lights " << lights;
  }
  EXPECT_EQ(std::tie(color_->desc.width, color_->desc.height), std::make_tuple(96U, 40U));
}

// The names of the resources a pass writes.
std::vector<std::string> written_names(const rg::RenderGraph& graph, const rg::PassRecord& pass) {
  std::vector<std::string> names;
  for (const rg::Binding& binding : pass.bindings) {
    // Only ReadWrite bindings count as writes; other kinds are passed over.
    const auto* write = std::get_if<rg::binding::ReadWrite>(&binding);
    if (write == nullptr) continue;
    const auto& entry = graph.resources().at(write->handle.index);
    if (!entry) continue;
    std::visit(
        [&](const auto& e) {
          // Resource entries of a kind without a viewable name are left out at compile time. The
          // names are copied into strings, so the result does not depend on the graph's lifetime.
          if constexpr (requires { e.name.view(); }) names.emplace_back(e.name.view());
        },
        *entry);
  }
  return names;
}

TEST_F(WorkGraphSceneRendererTest, TheTracerKeepsAHashGridCacheSizedByTheRenderExtentAndTracesIntoIt) {
  *pt::kBounces.write() = 1;
  *tavik_radiance_cache::kBounceCount.write() = 3;
  const auto path_passes = [&] { return passes_named(wg::kPathPassName); };
  // The cache is recognised by its buffer's exact name. If that name changes, the positive checks
  // fail, but the negative check at the end would still pass.
  const auto writes_cache = [&](const rg::PassRecord& pass) {
    const std::vector<std::string> names = written_names(*graph_, pass);
    return std::ranges::find(names, "Radiance cache radiance data buffer") != names.end();
  };
  frame(1);
  ASSERT_TRUE(renderer_.radiance_cache().cache.has_value());
  EXPECT_EQ(renderer_.radiance_cache().capacity, hash_grid_capacity(96, 40, 0.1F));
  // Here the cache's count is the larger one: max(1, 3) + 1 = 4 passes.
  ASSERT_EQ(path_passes().size(), 4U) << "the cache's three bounces, not the settings' one";
  for (const rg::PassRecord* path : path_passes()) EXPECT_TRUE(writes_cache(*path));
  const auto bound = constants_of<wg::WorkGraphPathTracerConstants>(*path_passes().front());
  EXPECT_EQ(bound.cache_fraction, renderer_.radiance_cache().fraction);

  // The same cache serves the next frame; with the toggle off there is none
  // and its slots are empty.
  const tavik_radiance_cache::RadianceCache* kept = &*renderer_.radiance_cache().cache;
  frame(2);
  EXPECT_EQ(&*renderer_.radiance_cache().cache, kept);
  *tavik_radiance_cache::kKeepCache.write() = false;
  frame(3);
  EXPECT_FALSE(renderer_.radiance_cache().cache.has_value());
  // Without a cache its three bounces no longer count, which leaves 1 + 1 = 2 passes.
  ASSERT_EQ(path_passes().size(), 2U) << "the settings' one bounce";
  EXPECT_FALSE(writes_cache(*path_passes().front()));
}

// The expected counts run 0, 1, 2, then 0 after the requested reset, 1, then 0 after the history
// reset, 1. A restarting frame contributes its own sample, so the frame after it resolves from 1.
TEST_F(WorkGraphSceneRendererTest, TheAccumulationRestartsOnTheFramesResetState) {
  *ta::kAlwaysResetAccumulation.write() = false;
  // Each step: the frame's own history reset, a reset requested in the frame
  // before it, and the samples already accumulated when it resolves.
  const struct {
    bool history_reset;
    bool requested_before;
    std::uint32_t resolved_from;
  } steps[] = {
      {false, false, 0}, {false, false, 1}, {false, false, 2}, {false, true, 0},
      {false, false, 1}, {true, false, 0},  {false, false, 1},
  };
  std::uint32_t frame_index = 0;
  for (const auto& step : steps) {
    if (step.requested_before) {
      accumulation_.request_reset();
      accumulation_.end_frame();  // the request is answered one frame later
    }
    // The index is raised before the call, so the frames are numbered 1 to 7 and the failure text
    // names the frame just recorded.
    frame(++frame_index, step.history_reset);
    EXPECT_EQ(resolved_from(), step.resolved_from) << "frame " << frame_index;
  }
}

// An empty refusal means the device is accepted. The capability is read on each call, so clearing
// it changes the answer of the same renderer for the same device.
TEST_F(WorkGraphSceneRendererTest, OnlyADeviceWithWorkGraphsIsTakenAndKindFourIsTheRenderersKind) {
  EXPECT_EQ(renderer_.refusal(*device_), std::nullopt);
  device_->caps.supports_work_graphs = false;
  EXPECT_EQ(renderer_.refusal(*device_),
            std::optional<std::string>("Path Tracing - WorkGraph cannot run in this build: it needs work graphs, which "
                                       "Vulkan, the only back end this build renders with, offers on no device"));

  orsane_app::SceneRenderers renderers;
  register_work_graph_renderer(renderers);
  // If nothing were registered, dynamic_cast of a null pointer would give null and the expectation
  // would fail without a crash.
  EXPECT_NE(dynamic_cast<WorkGraphSceneRenderer*>(renderers.find(4)), nullptr);
  // Another kind, or no kind at all, finds nothing: the registry does not fall back to this
  // renderer.
  EXPECT_EQ(renderers.find(3), nullptr);
  EXPECT_EQ(renderers.find(std::nullopt), nullptr);
}

TEST_F(WorkGraphSceneRendererTest, AFrameWithoutTopLevelOrClassicMeshSlotsStops) {
  // In this style the child process runs the test binary afresh instead of continuing from a fork,
  // which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(frame(1, false, true), "Orsane does not support tavik's meshlet cluster rendering");
  // The frames die in child processes, so the parent goes on and changes the answer here for the
  // second case. That case leaves the third argument out, so that it gets past the mesh-slot
  // check.
  traced_->answer = nullptr;
  EXPECT_DEATH(frame(1), "top-level acceleration structure");
}

}  // namespace
}  // namespace orsane_path_tracing_frame
