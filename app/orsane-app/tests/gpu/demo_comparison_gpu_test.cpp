// The upscaling demo's back-to-back kind run for real on lavapipe through the
// benchmark hooks: its first run is drawn through the upscaler at the demo's
// target, the second natively at that target, and once both have finished the
// run's screen holds both passes.
#include <gtest/gtest.h>

#include <chrono>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_app/testing/offline_hooks.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace orsane_app {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace run = orsane_benchmark_run;
namespace toggles = orsane_core::toggles;
using orsane_highscore_api::BenchmarkKind;

constexpr auto kKind = BenchmarkKind::UpscalingBrenholdBackToBack;

// Notes the render size and the run each frame was drawn in.
class SizeRecorder final : public SceneRenderer {
 public:
  explicit SizeRecorder(BenchmarkHooks*& hooks) : hooks_(hooks) {}
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    frames.push_back({hooks_->session().run_counter(), {context.render_width, context.render_height}});
    rg::RenderGraphTexture lit =
        graph.create_render_target("Demo scene", context.render_width, context.render_height,
                                   api::TextureFormat::R8g8b8a8Unorm, api::Msaa::None, api::ColorClearValue{});
    rg::PassBuilder(graph, "Demo scene clear").clear_texture(lit);
    return lit;
  }
  struct Frame {
    std::uint32_t run = 0;
    Resolution render{};
  };
  std::vector<Frame> frames;

 private:
  BenchmarkHooks*& hooks_;
};

class DemoComparisonGpuTest : public testing::ComposerGpuTest {
 protected:
  void SetUp() override {
    ComposerGpuTest::SetUp();
    run::RendererRegistry::instance().provide(kKind);
    toggles::kFixedFrameTimeMs.set(40.0);
    toggles::kKvfDemoTargetResolution.set(orsane_highscore_api::UpscalingTargetResolution::R1170x540);
    toggles::kBenchmarkDuration.set(orsane_core::BenchmarkDuration{orsane_core::BenchmarkDuration::RecordedFrames{3}});
    composer_->renderers().set(static_cast<std::uint8_t>(kKind), renderer_);

    orsane_commandline::CustomRunCommand command;
    command.shared.benchmark = kKind;
    BenchmarkHooksDesc desc;
    desc.options.command = orsane_commandline::RunCommand{command};
    desc.fixed_timing = true;
    desc.device.capabilities.supports_inline_ray_tracing = true;
    desc.device.upscalers = device_upscalers();
    auto created = testing::offline_hooks(std::move(desc), dir_.path() / "runs");
    ASSERT_TRUE(created.has_value()) << created.error();
    hooks_ = std::move(*created);
    seen_hooks_ = hooks_.get();
    composer_->set_hooks(hooks_.get());
    // The compute path: the raster pass's own target sits in the bindless
    // arrays, which the checker counts as sampled by the draw.
    auto* fsr = std::get_if<tavik_upscaling::fsr1::Fsr1Upscaler>(&composer_->upscaler().active());
    ASSERT_NE(fsr, nullptr);
    fsr->raster = false;
  }
  void TearDown() override {
    if (composer_) composer_->set_hooks(nullptr);
    hooks_.reset();
    run::RendererRegistry::instance().withdraw(kKind);
    toggles::kFixedFrameTimeMs.set(1000.0 / 60.0);
    toggles::kBenchmarkDuration.set(std::nullopt);
    toggles::kKvfDemoTargetResolution.set(orsane_highscore_api::UpscalingTargetResolution::R1080p);
    ComposerGpuTest::TearDown();
  }

  // Frames until the run's second pass has finished, handing each frame's
  // (empty) timings to the run as the program's frame does.
  bool run_both_passes() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      // The command-line run quits once its last pass is done.
      if (flow_.quit) return true;
      frame();
      const BenchmarkFrame timings{
          composer_->time(), composer_->counters().frame_index, false, true, {}, composer_->counters().presented % 3};
      if (!hooks_->update_benchmark(timings, flow_).has_value()) return false;
      if (std::optional<RunView> view = hooks_->run_view()) views_.push_back(std::move(*view));
      DispatchContext dispatch{hooks_.get(), [](const WindowRequest&) {}, false};
      if (!dispatch_events(flow_, dispatch).has_value()) return false;
    }
    return false;
  }

  tavik_foundation::testing::TempDir dir_{"orsane-demo-comparison-gpu"};
  BenchmarkHooks* seen_hooks_ = nullptr;
  std::shared_ptr<SizeRecorder> renderer_ = std::make_shared<SizeRecorder>(seen_hooks_);
  std::unique_ptr<BenchmarkHooks> hooks_;
  std::vector<RunView> views_;  // the screens' view of the run after each frame
};

TEST_F(DemoComparisonGpuTest, TheFirstRunIsUpscaledTheSecondNativeAndTheScreenGetsBothPasses) {
  flow_.app_state.set(UiScreen::of(ScreenKind::Free));
  ASSERT_TRUE(hooks_->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
  ASSERT_EQ(flow_.app_state.get().kind, ScreenKind::RunBenchmark);
  ASSERT_TRUE(run_both_passes()) << "the second pass did not finish";

  const Resolution target{1170, 540};
  EXPECT_EQ(composer_->resolution().sizes.upscaled_resolution, target);
  bool first = false;
  bool second = false;
  for (const SizeRecorder::Frame& drawn : renderer_->frames) {
    // FSR 1 "Quality" draws the demo's target from two thirds of it.
    if (drawn.run == 1) {
      first = true;
      EXPECT_EQ(drawn.render, (Resolution{780, 360})) << "upscaled run";
    } else if (drawn.run == 2) {
      second = true;
      EXPECT_EQ(drawn.render, target) << "native run";
    }
  }
  EXPECT_TRUE(first && second);

  // The screens see the runs by index, once each has a recorded frame: run 1
  // through the configured upscaler, run 2 native.
  bool saw_upscaled = false;
  bool saw_native = false;
  for (const RunView& seen : views_) {
    if (seen.phase != RunView::kRunning || !seen.last_sequence_time) continue;
    ASSERT_TRUE(seen.loop.has_value()) << "a run of the pair is one of a sequence";
    EXPECT_NE(seen.upscaler_kind, RunView::kNoUpscaler);
    if (*seen.loop == 1) {
      saw_upscaled = true;
      EXPECT_EQ(seen.active_upscaler, std::optional<std::uint8_t>(seen.upscaler_kind)) << "upscaled run";
    } else {
      saw_native = true;
      EXPECT_EQ(*seen.loop, 2U);
      EXPECT_FALSE(seen.active_upscaler.has_value()) << "native run";
    }
  }
  EXPECT_TRUE(saw_upscaled && saw_native);

  const std::optional<RunView> view = hooks_->run_view();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->phase, RunView::kFinished);
  ASSERT_TRUE(view->upscaled_pass.has_value());
  ASSERT_TRUE(view->native_pass.has_value());
  // Every recorded frame takes the run's fixed time; of three frame ends the
  // second is left out, which leaves one interval of two frames.
  const run::FinishedBenchmark* last = hooks_->session().benchmark()->finished();
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->frame_times.size(), 3U);
  const double frame_seconds = static_cast<double>(last->frame_times[0].nanos) * 1e-9;
  ASSERT_GT(frame_seconds, 0.0);
  for (const DemoPassView* pass : {&*view->upscaled_pass, &*view->native_pass}) {
    ASSERT_TRUE(pass->average_fps.has_value());
    EXPECT_NEAR(*pass->average_fps, 0.5 / frame_seconds, 1e-6);
    ASSERT_EQ(pass->fps_over_time.size(), 1U);
    EXPECT_NEAR(pass->fps_over_time[0][0], 2.0 * frame_seconds, 1e-9);
  }
}

}  // namespace
}  // namespace orsane_app
