// Frames composed for real on lavapipe around a benchmark run's start: the
// start resets the world, whose animation clock stops for that frame's update
// and restarts at the next, and the run steps the frame clock by its fixed
// frame time until it ends.
#include <gtest/gtest.h>

#include <chrono>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_app/testing/offline_hooks.hpp"
#include "orsane_commandline/benchmark_kind.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_app {
namespace {

namespace run = orsane_benchmark_run;
namespace toggles = orsane_core::toggles;
using orsane_highscore_api::BenchmarkKind;
using std::chrono::milliseconds;

class RunStartGpuTest : public testing::ComposerGpuTest {
 protected:
  void SetUp() override {
    ComposerGpuTest::SetUp();
    run::RendererRegistry::instance().provide(BenchmarkKind::Upscaling);
    toggles::kFixedFrameTimeMs.set(25.0);

    orsane_commandline::CustomRunCommand command;
    command.shared.benchmark = BenchmarkKind::Upscaling;  // an image-quality kind: a fixed frame time
    BenchmarkHooksDesc desc;
    desc.options.command = orsane_commandline::RunCommand{command};
    desc.device.capabilities.supports_inline_ray_tracing = true;
    desc.device.capabilities.supports_pipeline_ray_tracing = true;
    desc.device.upscalers.fill(true);
    auto created = testing::offline_hooks(std::move(desc), dir_.path() / "runs");
    ASSERT_TRUE(created.has_value()) << created.error();
    hooks_ = std::move(*created);
    composer_->set_hooks(hooks_.get());
  }
  void TearDown() override {
    if (composer_) composer_->set_hooks(nullptr);
    hooks_.reset();
    run::RendererRegistry::instance().withdraw(BenchmarkKind::Upscaling);
    toggles::kFixedFrameTimeMs.set(1000.0 / 60.0);
    toggles::kWorldUpdateFlagA.set(false);
    ComposerGpuTest::TearDown();
  }

  const tavik_scene_runtime::world::World& world() const { return content_->world(); }

  tavik_foundation::testing::TempDir dir_{"orsane-run-start-gpu"};
  std::unique_ptr<BenchmarkHooks> hooks_;
};

TEST_F(RunStartGpuTest, TheStartRewindsTheWorldsAnimationsAndTheRunStepsByItsFixedFrameTime) {
  flow_.app_state.set(UiScreen::of(ScreenKind::Free));
  frame();
  frame();
  ASSERT_TRUE(world().animation_start_frame().has_value());
  const std::uint64_t first_start = *world().animation_start_frame();
  EXPECT_EQ(composer_->time().fixed_frame_time(), std::nullopt);  // the program's clock is measured

  // The start's frame: the world's animation clock stops, the clock steps by the run's time.
  ASSERT_TRUE(hooks_->handle(AppEvent::of(AppEventKind::StartBenchmark), flow_).has_value());
  ASSERT_TRUE(flow_.world_reset);
  frame();
  EXPECT_FALSE(world().animation_start_frame().has_value());
  EXPECT_EQ(composer_->time().fixed_frame_time(), milliseconds(25));
  EXPECT_EQ(composer_->time().delta_time(), milliseconds(25));

  // The next dispatch clears the flag: the animations restart from this update.
  flow_.world_reset = false;
  frame();
  ASSERT_TRUE(world().animation_start_frame().has_value());
  EXPECT_EQ(*world().animation_start_frame(), world().update_counter());
  EXPECT_GT(*world().animation_start_frame(), first_start);
  const std::uint64_t run_start = *world().animation_start_frame();
  frame();
  EXPECT_EQ(world().animation_start_frame(), run_start);

  // The developer toggle forces the reset on every frame.
  toggles::kWorldUpdateFlagA.set(true);
  frame();
  EXPECT_FALSE(world().animation_start_frame().has_value());
  toggles::kWorldUpdateFlagA.set(false);

  // Once the run has ended the clock is measured again.
  (void)hooks_->session().interrupt(run::BenchmarkInterruption::Minimized, false);
  frame();
  EXPECT_EQ(composer_->time().fixed_frame_time(), std::nullopt);
}

}  // namespace
}  // namespace orsane_app
