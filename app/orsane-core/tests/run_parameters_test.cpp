// The per-frame parameters: frame sampling, upscaler configurations, the
// simulation step, window fitting, reduced resolutions and upscaling targets.

#include <gtest/gtest.h>

#include <cmath>

#include "orsane_core/run_parameters.hpp"
#include "orsane_core/toggles.hpp"

namespace orsane_core {
namespace {

using Request = orsane_commandline::FrameSamplingRequest;
using namespace std::chrono_literals;

// A sequence of `seconds` seconds: as many frames as whole steps fit, and
// covered by `count` steps at `seconds / count / step` times the speed.
SequenceTiming timed_sequence(double seconds) {
  // The cast drops the fraction, so only whole steps count: 10 s at 0.016666667 s is 599.99 steps
  // and gives 599.
  return {seconds, [seconds](double step) { return static_cast<std::uint32_t>(seconds / step); },
          [seconds](std::uint32_t count, double step) -> std::optional<double> {
            // Guards the division below; a count of zero has no playback speed.
            if (count == 0) return std::nullopt;
            return seconds / count / step;
          }};
}

TEST(RunParameters, FrameSampling) {
  // The nanosecond step is rounded up, slightly above 1/60 s. That is why the sequence offers 599
  // frames at normal speed and 299 at double speed, not 600 and 300.
  const auto step = std::chrono::nanoseconds(16'666'667);
  // Without a request the result is a default FrameSampling, not an error.
  EXPECT_EQ(resolve_frame_sampling(std::nullopt, timed_sequence(10), BenchmarkSpeed::One, step), FrameSampling{});

  const auto at_step =
      resolve_frame_sampling(Request{100, Request::Mode::TimeStep}, timed_sequence(10), BenchmarkSpeed::One, step);
  ASSERT_TRUE(at_step.has_value());
  EXPECT_TRUE(at_step->sampled);
  EXPECT_FALSE(at_step->whole_sequence);
  EXPECT_NEAR(at_step->time_step, 0.016666667, 1e-9);

  // Twice the speed doubles the step: the 10 s sequence offers 300 frames, not 600.
  const auto doubled =
      resolve_frame_sampling(Request{400, Request::Mode::TimeStep}, timed_sequence(10), BenchmarkSpeed::Two, step);
  // ASSERT, because reading error() below is valid only when there is no value.
  ASSERT_FALSE(doubled.has_value());
  EXPECT_EQ(doubled.error(),
            "The sequence only has 299 frames at this time step, but 400 were requested. Ask for at most 299, or use "
            "`--frame-sampling whole-sequence` to spread 400 frames across the whole sequence instead.");
  // The same 400 frames are accepted at normal speed, where 599 are on offer, so the refusal above
  // came from the doubled step.
  EXPECT_TRUE(
      resolve_frame_sampling(Request{400, Request::Mode::TimeStep}, timed_sequence(10), BenchmarkSpeed::One, step)
          .has_value());

  // 50 frames of 1/60 s cover 10 s at 12x, whatever the run's speed setting.
  const auto whole =
      resolve_frame_sampling(Request{50, Request::Mode::WholeSequence}, timed_sequence(10), BenchmarkSpeed::Four, step);
  ASSERT_TRUE(whole.has_value());
  EXPECT_TRUE(whole->whole_sequence);
  EXPECT_EQ(whole->count, 50U);
  EXPECT_NEAR(whole->playback_speed, 12.0, 1e-6);
  EXPECT_NEAR(whole->time_step, 0.016666667, 1e-9);

  SequenceTiming untimed = timed_sequence(10);
  // Removes only the duration and leaves both functions callable, so the refusal is due to the
  // missing duration alone.
  untimed.duration_seconds.reset();
  // Three causes share one message: no sequence, a sequence without a duration, and a request for
  // zero frames.
  for (const auto& [sequence, frames] :
       {std::pair{std::optional<SequenceTiming>(), 50U}, std::pair{std::optional<SequenceTiming>(untimed), 50U},
        std::pair{std::optional<SequenceTiming>(timed_sequence(10)), 0U}}) {
    const auto refused =
        resolve_frame_sampling(Request{frames, Request::Mode::WholeSequence}, sequence, BenchmarkSpeed::One, step);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "`--frame-sampling whole-sequence` needs a sequence with a time-based duration to "
              "spread " +
                  std::to_string(frames) + " frames across, but this scene has none.");
  }
}

TEST(RunParameters, UpscalerConfigurations) {
  // The second column is the setting's quality index, and each family numbers it differently:
  // FidelityFX counts down from 4 (3 gives 1, 0 gives 4), XeSS adds 100, and DLSS reorders, with
  // 0, 1, 2, 3 giving 3, 0, 1, 2.
  const std::tuple<UpscalerKind, std::uint8_t, UpscalerConfig> cases[] = {
      {UpscalerKind::Fsr4, 3, FidelityFxConfig{4, 1}},
      {UpscalerKind::Fsr3, 0, FidelityFxConfig{3, 4}},
      {UpscalerKind::Fsr2, 4, FidelityFxConfig{2, 0}},
      {UpscalerKind::Fsr1, 2, Fsr1Config{2}},
      {UpscalerKind::Xess, 0, XessConfig{100}},
      {UpscalerKind::Xess, 5, XessConfig{105}},
      {UpscalerKind::Nss, 2, NssConfig{0}},
      {UpscalerKind::DlssF, 0, DlssConfig{1, 3}},
      {UpscalerKind::DlssK, 1, DlssConfig{2, 0}},
      {UpscalerKind::DlssM, 2, DlssConfig{4, 1}},
      {UpscalerKind::DlssL, 3, DlssConfig{3, 2}},
  };
  for (const auto& [kind, quality, expected] : cases) {
    EXPECT_EQ(upscaler_config(static_cast<std::uint8_t>(kind), quality), expected)
        << static_cast<int>(kind) << "/" << static_cast<int>(quality);
  }
  // A byte that names no upscaler gives the empty alternative instead of failing.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(upscaler_config(10, 0)));
}

TEST(RunParameters, SimulationTimeStep) {
  EXPECT_NEAR(simulation_time_step().count(), 1.0 / 60.0, 1e-15);
  // The toggle holds milliseconds and the result is in seconds: 10 becomes 0.01. It is shared by
  // the process, so the last line puts 1000 / 60 back.
  toggles::kFixedFrameTimeMs.set(10.0);
  EXPECT_EQ(simulation_time_step().count(), 0.01);
  toggles::kFixedFrameTimeMs.set(-1.0);
  // The death check runs the call in a child process, so the abort does not end the test program.
  EXPECT_DEATH(simulation_time_step(), "fixed frame time");
  toggles::kFixedFrameTimeMs.set(1000.0 / 60.0);
}

TEST(RunParameters, WindowFitting) {
  EXPECT_EQ(fit_window_size({2560, 1440}, {3840, 2160}), std::nullopt);
  EXPECT_EQ(fit_window_size({2560, 1440}, {2560, 1440}), std::nullopt);
  // Limited by the height: 0.9 * 1080 / 1440 = 0.675.
  EXPECT_EQ(fit_window_size({2560, 1440}, {1920, 1080}), (Resolution{1728, 972}));
  // Limited by the width.
  EXPECT_EQ(fit_window_size({2560, 1440}, {1280, 1024}), (Resolution{1152, 648}));
  // The render loop's requested size is 2560 x 1440 unless a developer changed it.
  EXPECT_EQ(fit_window_size(Resolution{1920, 1080}), (Resolution{1728, 972}));
}

TEST(RunParameters, ReducedResolution) {
  // Both sides must divide evenly or the size stays whole, which keeps the aspect ratio exact: 768
  // divides by 4 but 1366 does not, so 1366 x 768 is unchanged.
  const std::tuple<Resolution, std::uint32_t, Resolution> cases[] = {
      {{1920, 1080}, 4, {480, 270}},
      {{1366, 768}, 4, {1366, 768}},
      {{1000, 999}, 4, {1000, 999}},
      {{3, 3}, 4, {3, 3}},              // a side smaller than the divisor
      {{1920, 1080}, 0, {1920, 1080}},  // divisor 1 divides everything
      {{0, 0}, 4, {0, 0}},
  };
  for (const auto& [size, divisor, expected] : cases) {
    EXPECT_EQ(reduce_resolution(size, divisor), expected) << size.width << "x" << size.height << "/" << divisor;
  }
  EXPECT_EQ(reduce_resolution(Resolution{1920, 1080}), (Resolution{480, 270}));
}

TEST(RunParameters, RenderAndTargetSizes) {
  EXPECT_EQ(scaled_resolution({2560, 1440}, 0.5f), (Resolution{1280, 720}));
  // A negative scale stops at 0 rather than wrapping round in the unsigned sides.
  EXPECT_EQ(scaled_resolution({2560, 1440}, -1.0f), (Resolution{0, 0}));
  // Twice 4000000000 does not fit 32 bits, so the width saturates at the largest value while the
  // height scales normally.
  EXPECT_EQ(scaled_resolution({4000000000, 1}, 2.0f), (Resolution{4294967295, 2}));
  // The result lies inside the given size. A narrower aspect keeps the height, 1080 * 4 / 3 =
  // 1440; a wider one keeps the width, and 1920 * 9 / 21 = 822.86 rounds to 823.
  EXPECT_EQ(fit_to_aspect({1920, 1080}, 4.0 / 3.0), (Resolution{1440, 1080}));
  EXPECT_EQ(fit_to_aspect({1920, 1080}, 21.0 / 9.0), (Resolution{1920, 823}));
  // Preset 2 (1920 x 1080) with sensor mode 2 (23.6 / 15.6) targets 1634 x 1080.
  EXPECT_EQ(upscaling_target(2, 2, 1.0), (Resolution{1634, 1080}));
  EXPECT_EQ(upscaling_target(2, 1, 1.0), (Resolution{1920, 1080}));
  // With sensor mode 0 the third argument is the aspect ratio: 1280 / 2.0 = 640. Mode 1 above
  // ignores it, since 1.0 did not make the target square.
  EXPECT_EQ(upscaling_target(0, 0, 2.0), (Resolution{1280, 640}));
  EXPECT_EQ(upscaling_target(3, 3, 1.0), (Resolution{2163, 1440}));
}

}  // namespace
}  // namespace orsane_core
