// The test build's small runs: the size text it reads, and how the frame's
// selection reaches the runner at that size while the screens keep seeing
// their own.
#include "orsane_program/testing/small_runs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orsane_program::testing {
namespace {

using orsane_core::Resolution;
using orsane_core::RunSettings;

constexpr Resolution kSmall{320, 180};

TEST(SmallRuns, TheSizeIsTwoSidesFromOneTo16384AndAnythingElseIsRefusedNamingTheVariable) {
  struct Case {
    std::string text;
    std::optional<Resolution> size;
  };
  const std::vector<Case> cases{
      {"320x180", Resolution{320, 180}},
      {"1x16384", Resolution{1, 16384}},
      {"0x180", std::nullopt},
      {"320x0", std::nullopt},
      {"16385x180", std::nullopt},
      {"99999999999x180", std::nullopt},
      {"-320x180", std::nullopt},
      {"320x", std::nullopt},
      {"x180", std::nullopt},
      {"320", std::nullopt},
      {"", std::nullopt},
      {"320X180", std::nullopt},
      {"320x180x2", std::nullopt},
      {" 320x180", std::nullopt},
      {"320x180 ", std::nullopt},
      {"320.5x180", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_render_resolution(c.text);
    if (c.size) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, *c.size);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_NE(parsed.error().find("ORSANE_TEST_RENDER_RESOLUTION must be WIDTHxHEIGHT"), std::string::npos)
          << parsed.error();
      EXPECT_NE(parsed.error().find("\"" + c.text + "\""), std::string::npos) << parsed.error();
    }
  }
}

orsane_core::DeviceContext ray_tracing_device() {
  orsane_core::DeviceContext device;
  device.capabilities.supports_inline_ray_tracing = true;
  device.capabilities.supports_pipeline_ray_tracing = true;
  return device;
}

// The runner's side of the frame: what it holds and every selection it was handed.
struct Runner {
  std::optional<RunSettings> held;
  std::vector<RunSettings> handed;
};

// One frame as the program fills it from `runner`, after the small-run rule.
orsane_app::ScreenFrame frame_of(Runner& runner, const orsane_core::DeviceContext& device, SmallRunSelection& state) {
  orsane_app::ScreenFrame frame;
  frame.device = device;
  frame.select_settings = [&runner](const RunSettings& settings) {
    runner.held = settings;
    runner.handed.push_back(settings);
  };
  frame.selected_settings = runner.held;
  apply_small_runs(frame, kSmall, state);
  return frame;
}

RunSettings at(RunSettings settings, Resolution size) {
  settings.values.render_resolution = size;
  return settings;
}

TEST(SmallRuns, BeforeAnySelectionTheRunnerHoldsTheDefaultsAtTheSmallSizeAndTheScreensSeeNone) {
  const orsane_core::DeviceContext device = ray_tracing_device();
  const auto defaults = orsane_core::resolve_settings(orsane_core::RequestedSettings{}, device);
  ASSERT_TRUE(defaults.has_value()) << defaults.error().to_string();
  ASSERT_NE(defaults->values.render_resolution, kSmall);
  Runner runner;
  SmallRunSelection state;
  const orsane_app::ScreenFrame first = frame_of(runner, device, state);
  ASSERT_EQ(runner.handed.size(), 1u);
  EXPECT_EQ(runner.handed[0], at(*defaults, kSmall));
  EXPECT_FALSE(first.selected_settings.has_value());
  // Later frames leave the runner's selection alone.
  const orsane_app::ScreenFrame second = frame_of(runner, device, state);
  EXPECT_EQ(runner.handed.size(), 1u);
  EXPECT_FALSE(second.selected_settings.has_value());
}

TEST(SmallRuns, AScreensSelectionReachesTheRunnerAtTheSmallSizeAndTheScreensSeeTheirOwn) {
  const orsane_core::DeviceContext device = ray_tracing_device();
  orsane_core::RequestedSettings request;
  request.render_resolution = Resolution{1920, 1080};
  request.render_resolution_scale = 0.5F;
  const auto chosen = orsane_core::resolve_settings(request, device);
  ASSERT_TRUE(chosen.has_value()) << chosen.error().to_string();
  Runner runner;
  SmallRunSelection state;
  orsane_app::ScreenFrame frame = frame_of(runner, device, state);
  frame.select_settings(*chosen);
  ASSERT_EQ(runner.handed.size(), 2u);
  // Everything the screen chose but the size, which keeps its scale.
  EXPECT_EQ(runner.handed[1], at(*chosen, kSmall));
  EXPECT_EQ(runner.handed[1].values.render_resolution_scale, 0.5F);
  EXPECT_EQ(frame_of(runner, device, state).selected_settings, chosen);
  EXPECT_EQ(runner.held, at(*chosen, kSmall));
}

TEST(SmallRuns, AFrameWithoutARunnerAndADeviceThatRefusesTheDefaultsAreLeftAlone) {
  SmallRunSelection state;
  orsane_app::ScreenFrame alone;
  alone.device = ray_tracing_device();
  apply_small_runs(alone, kSmall, state);
  EXPECT_FALSE(alone.select_settings);
  EXPECT_FALSE(alone.selected_settings.has_value());

  // No ray tracing: the defaults do not resolve, and the runner keeps its own refusal.
  const orsane_core::DeviceContext refusing;
  ASSERT_FALSE(orsane_core::resolve_settings(orsane_core::RequestedSettings{}, refusing).has_value());
  Runner runner;
  SmallRunSelection refused;
  frame_of(runner, refusing, refused);
  frame_of(runner, refusing, refused);
  EXPECT_TRUE(runner.handed.empty());
  EXPECT_FALSE(runner.held.has_value());
}

}  // namespace
}  // namespace orsane_program::testing
