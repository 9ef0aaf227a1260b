// The hybrid frame in steady state, as the program draws it: the frame
// composer over the default scene at 64×48 on lavapipe, under validation with
// its synchronization checks, with each ray-tracing kind's preset and
// defaults, and with ReSTIR on. Once the scene has streamed in and a few frames have made what
// they keep, a frame creates no buffer or texture: persistent objects are
// reused and transient ones come from the render graph's pools. The device's
// own counts say so; the names of what a frame did create come from the
// back end's trace log.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "free_frame_fixture.hpp"
#include "orsane_benchmark_settings/benchmark_settings.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"
#include "tavik_render_backend_vulkan/resource_creations.hpp"

namespace orsane_hybrid_frame {
namespace {

namespace settings = orsane_benchmark_settings;
using tavik_render_backend_vulkan::ResourceCreations;

// Frames after the scene is in whose creations are allowed: the first frames
// make the renderers' persistent objects and fill the pools, and a mesh that
// streams in late makes its structures and uploads. Within them the frame
// must reach a run of frames that create nothing, long enough that a creator
// coming back every few frames is seen.
constexpr int kSettlingFrames = 24;
constexpr int kQuietFrames = 8;

struct Kind {
  const char* name;
  settings::BenchmarkKind kind;
  settings::RenderMode mode;
  bool restir = false;
};

class SteadyFramesTest : public testing::FreeFrameTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void configure() override {
    orsane_core::RunSettings run;
    run.kind = GetParam().kind;
    run.mode = GetParam().mode;
    run.values = orsane_core::BenchmarkDefinition::for_kind(run.kind).defaults();
    std::vector<settings::WindowRequest> requests;
    settings::BenchmarkSettings::from_run(run).apply_to_toggles(requests);
    tavik_hybrid_renderer::kRestir.set(GetParam().restir);
  }
  void TearDown() override {
    FreeFrameTest::TearDown();
    tavik_hybrid_renderer::kRestir.set(false);
  }
};

// What the back end logged it allocated since the log was last cleared.
std::vector<std::string> allocations_logged() {
  std::vector<std::string> made;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.message.starts_with("Allocating buffer ") || record.message.starts_with("Allocating texture ")) {
      made.push_back(record.message);
    }
  }
  return made;
}

// The failure lists each object a frame made, from the back end's log.
TEST_P(SteadyFramesTest, AfterTheFirstFramesAFrameCreatesNoBufferOrTexture) {
  load_the_scene();
  if (HasFatalFailure()) return;
  int quiet = 0;
  std::string last_made;
  for (int i = 0; i < kSettlingFrames && quiet < kQuietFrames; ++i) {
    const std::size_t logged = allocations_logged().size();
    const ResourceCreations before = tavik_render_backend_vulkan::resource_creations(device());
    frame();
    ASSERT_FALSE(HasFailure());
    const ResourceCreations after = tavik_render_backend_vulkan::resource_creations(device());
    if (after.buffers == before.buffers && after.textures == before.textures) {
      ++quiet;
      continue;
    }
    quiet = 0;
    const std::vector<std::string> made = allocations_logged();
    last_made = "frame " + std::to_string(i) + " made " + std::to_string(after.buffers - before.buffers) +
                " buffers and " + std::to_string(after.textures - before.textures) + " textures:";
    for (std::size_t n = logged; n < made.size(); ++n) last_made += "\n  " + made[n];
  }
  EXPECT_EQ(quiet, kQuietFrames) << "no run of " << kQuietFrames << " frames without a creation in " << kSettlingFrames
                                 << " frames; the last that created: " << last_made;
}

INSTANTIATE_TEST_SUITE_P(
    RayTracingKinds, SteadyFramesTest,
    ::testing::Values(Kind{"Inline", settings::BenchmarkKind::RayTracingInline, settings::RenderMode::Inline},
                      Kind{"Pipeline", settings::BenchmarkKind::RayTracingPipeline, settings::RenderMode::Pipeline},
                      Kind{"InlineWithRestir", settings::BenchmarkKind::RayTracingInline, settings::RenderMode::Inline,
                           true}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orsane_hybrid_frame
