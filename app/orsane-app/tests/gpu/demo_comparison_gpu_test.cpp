// The upscaling demo's kinds run for real on lavapipe through the benchmark
// hooks. The back-to-back kind's first run is drawn through the upscaler at
// the demo's target, the second natively at that target, and once both have
// finished the run's screen holds both passes. The toggle kind's fallback
// switch draws the next frames natively and then through the configured
// upscaler again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_app/testing/offline_hooks.hpp"
#include "orsane_core/run_request.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace orsane_app {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace run = orsane_benchmark_run;
namespace toggles = orsane_core::toggles;
using orsane_highscore_api::BenchmarkKind;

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
    toggles::kFixedFrameTimeMs.set(40.0);
    toggles::kKvfDemoTargetResolution.set(orsane_highscore_api::UpscalingTargetResolution::R1170x540);
  }
  void TearDown() override {
    if (composer_) composer_->set_hooks(nullptr);
    hooks_.reset();
    if (kind_) run::RendererRegistry::instance().withdraw(*kind_);
    toggles::kFixedFrameTimeMs.set(1000.0 / 60.0);
    toggles::kBenchmarkDuration.set(std::nullopt);
    toggles::kKvfDemoTargetResolution.set(orsane_highscore_api::UpscalingTargetResolution::R1080p);
    ComposerGpuTest::TearDown();
  }

  // Hooks for a command-line run of `kind` whose passes record `frames` frames
  // each, with the upscaler quality byte of its settings when given.
  void create_hooks(BenchmarkKind kind, std::uint32_t frames, std::optional<std::uint8_t> quality = std::nullopt) {
    kind_ = kind;
    run::RendererRegistry::instance().provide(kind);
    toggles::kBenchmarkDuration.set(
        orsane_core::BenchmarkDuration{orsane_core::BenchmarkDuration::RecordedFrames{frames}});
    composer_->renderers().set(static_cast<std::uint8_t>(kind), renderer_);
    orsane_commandline::CustomRunCommand command;
    command.shared.benchmark = kind;
    BenchmarkHooksDesc desc;
    desc.options.command = orsane_commandline::RunCommand{command};
    desc.fixed_timing = true;
    desc.device.capabilities.supports_inline_ray_tracing = true;
    desc.device.upscalers = device_upscalers(tavik_upscaling::VendorUpscalers{});
    auto settings =
        orsane_core::resolve_run_command(*desc.options.command, orsane_core::WindowMode::Windowed, false, desc.device);
    ASSERT_TRUE(settings.has_value());
    auto created = testing::offline_hooks(std::move(desc), dir_.path() / "runs");
    ASSERT_TRUE(created.has_value()) << created.error();
    hooks_ = std::move(*created);
    if (quality) {
      settings->values.upscaler_quality = *quality;
      hooks_->select_settings(*settings);
    }
    seen_hooks_ = hooks_.get();
    composer_->set_hooks(hooks_.get());
    flow_.app_state.set(UiScreen::of(ScreenKind::Free));
    ASSERT_TRUE(hooks_->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
    ASSERT_EQ(flow_.app_state.get().kind, ScreenKind::RunBenchmark);
  }

  // Applies the upscaler the run asked for as the frame would, but before the
  // frame, so that FSR 1 takes its compute path: the raster pass's own target
  // sits in the bindless arrays, which the checker counts as sampled by the draw.
  bool apply_upscaler_request() {
    std::optional<tavik_upscaling::UpscalerRequest> request = hooks_->take_upscaler_request();
    if (!request) return true;
    requests_.push_back(*request);
    tavik_upscaling::Upscaler& upscaler = composer_->upscaler();
    upscaler.request(*request);
    if (!upscaler.prepare(kTarget).has_value()) return false;
    if (auto* fsr = std::get_if<tavik_upscaling::fsr1::Fsr1Upscaler>(&upscaler.active())) fsr->raster = false;
    return true;
  }

  // One frame as the program's: drawn, its (empty) timings handed to the run,
  // the screens' view of the run noted, then the frame's events dispatched.
  bool step() {
    if (!apply_upscaler_request()) return false;
    frame();
    tavik_upscaling::Upscaler& upscaler = composer_->upscaler();
    const BenchmarkFrame timings{composer_->time(),
                                 composer_->counters().frame_index,
                                 false,
                                 true,
                                 {},
                                 composer_->counters().presented % 3,
                                 upscaler.upscaler_type(),
                                 upscaler.pending_request().has_value()};
    if (!hooks_->update_benchmark(timings, flow_).has_value()) return false;
    if (std::optional<RunView> view = hooks_->run_view()) views_.push_back(std::move(*view));
    return dispatch();
  }
  bool dispatch() {
    DispatchContext context{hooks_.get(), [](const WindowRequest&) {}, false};
    return dispatch_events(flow_, context).has_value();
  }

  // Frames until the run's second pass has finished.
  bool run_both_passes() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      // The command-line run quits once its last pass is done.
      if (flow_.quit) return true;
      if (!step()) return false;
    }
    return false;
  }

  tavik_foundation::testing::TempDir dir_{"orsane-demo-comparison-gpu"};
  BenchmarkHooks* seen_hooks_ = nullptr;
  std::shared_ptr<SizeRecorder> renderer_ = std::make_shared<SizeRecorder>(seen_hooks_);
  std::unique_ptr<BenchmarkHooks> hooks_;
  std::optional<BenchmarkKind> kind_;
  std::vector<RunView> views_;                              // the screens' view of the run after each frame
  std::vector<tavik_upscaling::UpscalerRequest> requests_;  // what the run asked of the upscaler
  static constexpr tavik_upscaling::Resolution kTarget{1170, 540};
};

TEST_F(DemoComparisonGpuTest, TheFirstRunIsUpscaledTheSecondNativeAndTheScreenGetsBothPasses) {
  create_hooks(BenchmarkKind::UpscalingBrenholdBackToBack, 3);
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
  // Only the upscaled run asked the frame's upscaler for its upscaler.
  EXPECT_EQ(requests_, (std::vector{tavik_upscaling::UpscalerRequest{tavik_upscaling::kRequestFsr1, 1, 0, 1}}));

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

// The fallback button's two presses as the demo's screen posts them: no
// upscaler, then the configured kind and quality. Each takes effect from the
// next frame on; the screens keep seeing the configured upscaler, and the
// active one follows what the frame draws through. The frame's upscaler is
// the one the settings ask for: FSR 1 "Performance" draws half the target.
TEST_F(DemoComparisonGpuTest, TheFallbackSwitchDrawsNativelyAndBackThroughTheConfiguredUpscaler) {
  constexpr std::uint8_t kPerformance = 3;
  create_hooks(BenchmarkKind::UpscalingBrenholdToggleMode, 100, kPerformance);
  ASSERT_TRUE(step());
  ASSERT_FALSE(views_.empty());
  const std::uint8_t configured = views_.back().upscaler_kind;
  const std::uint8_t quality = views_.back().upscaler_quality;
  ASSERT_EQ(configured, static_cast<std::uint8_t>(orsane_highscore_api::UpscalerKind::Fsr1));
  ASSERT_EQ(quality, kPerformance);
  const auto posted = [&](std::uint8_t kind, std::uint8_t with_quality) {
    AppEvent event = AppEvent::of(AppEventKind::SetUpscaler, kind);
    event.quality = with_quality;
    return event;
  };

  const Resolution upscaled{585, 270};
  const Resolution native{1170, 540};
  struct Case {
    std::optional<AppEvent> event;
    Resolution render;
    bool upscaling;
  };
  const Case cases[] = {
      {std::nullopt, upscaled, true},
      {posted(RunView::kNoUpscaler, 0), native, false},
      {posted(configured, quality), upscaled, true},
      {posted(RunView::kNoUpscaler, 0), native, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    if (c.event) {
      flow_.post(*c.event);
      ASSERT_TRUE(dispatch());
    }
    renderer_->frames.clear();
    views_.clear();
    for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(step());
    ASSERT_EQ(renderer_->frames.size(), 2U);
    for (const SizeRecorder::Frame& drawn : renderer_->frames) EXPECT_EQ(drawn.render, c.render);
    EXPECT_EQ(composer_->resolution().upscaling, c.upscaling);
    EXPECT_EQ(composer_->resolution().sizes.upscaled_resolution, native);
    ASSERT_EQ(views_.size(), 2U);
    for (const RunView& seen : views_) {
      EXPECT_EQ(seen.phase, RunView::kRunning);
      EXPECT_EQ(seen.upscaler_kind, configured);
      EXPECT_EQ(seen.upscaler_quality, quality);
      EXPECT_EQ(seen.active_upscaler, c.upscaling ? std::optional(configured) : std::nullopt);
    }
  }
  // The run's start and the switch back each asked for FSR 1 at that quality.
  const tavik_upscaling::UpscalerRequest fsr1_performance{tavik_upscaling::kRequestFsr1, kPerformance, 0, 1};
  EXPECT_EQ(requests_, (std::vector{fsr1_performance, fsr1_performance}));
}

// An upscaler the device cannot run resolves to the fallback, and the run,
// whose results would not stand for the upscaler asked for, is interrupted
// once with the upscaler reason.
TEST_F(DemoComparisonGpuTest, AnUpscalerThatResolvesToAnotherInterruptsTheRunOnce) {
  create_hooks(BenchmarkKind::UpscalingBrenholdToggleMode, 100);
  ASSERT_TRUE(step());
  tavik_foundation::testing::CaptureLogger& log = tavik_foundation::testing::capture_logs();
  log.clear();
  AppEvent xess =
      AppEvent::of(AppEventKind::SetUpscaler, static_cast<std::uint8_t>(orsane_highscore_api::UpscalerKind::Xess));
  xess.quality = 3;
  flow_.post(xess);
  ASSERT_TRUE(dispatch());
  for (int frame = 0; frame < 4 && !flow_.quit; ++frame) (void)step();
  ASSERT_FALSE(requests_.empty());
  EXPECT_EQ(requests_.back(), (tavik_upscaling::UpscalerRequest{tavik_upscaling::kRequestXess, 0, 103, 1}));
  EXPECT_EQ(composer_->upscaler().upscaler_type(), tavik_upscaling::kFallbackType);
  const auto records = log.records();
  EXPECT_EQ(std::ranges::count_if(records,
                                  [](const tavik_foundation::testing::CapturedRecord& record) {
                                    return record.message.starts_with(
                                        "Requested upscaler Xess is unavailable; it resolved to Fallback.");
                                  }),
            1);
  const std::optional<RunView> view = hooks_->run_view();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->phase, RunView::kStopped);
  EXPECT_EQ(view->interruption,
            std::optional(static_cast<std::uint8_t>(run::BenchmarkInterruption::UpscalerUnavailable)));
}

}  // namespace
}  // namespace orsane_app
