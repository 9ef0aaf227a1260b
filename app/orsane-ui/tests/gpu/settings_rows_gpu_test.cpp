// The settings rows on the machine's own device: lavapipe builds no opacity
// micromaps and does no shader execution reordering, so the photo-mode
// settings screen shows those two rows disabled while the others open.
#include <gtest/gtest.h>

#include <tavik_render_backend_vulkan/testing/gpu_test_support.hpp>

#include "orsane_core/toggles.hpp"
#include "orsane_ui/benchmark_settings.hpp"
#include "screen_input.hpp"

namespace orsane_ui {
namespace {

using orsane_app::ScreenKind;
using orsane_app::UiScreen;
using S = orsane_core::SettingKind;
namespace toggles = orsane_core::toggles;

// Takes the capabilities of a real device, hands them to the headless screen harness and clicks
// through three rows of the photo-mode settings. Each row's editable state and its response to a
// click are compared with what `setting_row_enabled` says for those capabilities. The two setting
// toggles are process-wide, so their earlier values are kept and put back at the end. The group's
// values are copied before the first click and compared after the last.
TEST(SettingsRowsGpuTest, TheMicromapAndReorderingRowsAreDisabledOnLavapipe) {
  auto* devices = tavik_render_backend_vulkan::test_support::create_test_devices("orsane-ui settings rows");
  ASSERT_TRUE(devices != nullptr && !devices->empty());
  const orsane_core::DeviceCapabilities capabilities = devices->front()->capabilities();
  ASSERT_TRUE(capabilities.supports_pipeline_ray_tracing)
      << "the path-tracing pipeline kind needs a ray-tracing device";
  // The rows are listed only while their settings are offered (as they are by default).
  const bool micromaps_offered = toggles::kOpacityMicromapSetting.get();
  const bool reordering_offered = toggles::kShaderExecutionReorderingSetting.get();
  toggles::kOpacityMicromapSetting.set(true);
  toggles::kShaderExecutionReorderingSetting.set(true);

  testing::ScreenHarness harness;
  // Adapter and device get the same capabilities, so the app state is consistent whichever of the
  // two a row is judged by.
  harness.app.adapter.capabilities = capabilities;
  harness.app.device.capabilities = capabilities;
  std::vector<std::unique_ptr<UiGroup>> list;
  auto group = std::make_unique<PhotoModeSettingsGroup>();
  // The list takes ownership of the group on the next line; this plain pointer stays usable as
  // long as `groups` lives.
  PhotoModeSettingsGroup* photo = group.get();
  list.push_back(std::move(group));
  UiGroups groups(std::move(list));
  UiScreen screen = UiScreen::of(ScreenKind::PhotoModeSettingsScreen);
  // The screen carries its benchmark kind as a number in `flag`; it must be the kind passed to
  // `setting_row_enabled` below, or the two would judge different pipelines.
  screen.flag = static_cast<std::uint8_t>(BenchmarkKind::PathTracingPipeline);
  harness.flow().app_state.set(std::move(screen));
  (void)harness.frame(groups);
  (void)harness.frame(groups);
  ASSERT_TRUE(photo->selection().has_value());
  const orsane_core::SettingDefaults before = photo->selection()->values;

  // Looks the row up anew on each call, so that a check made after a click reads the layout of the
  // latest frame; null means the row is not listed.
  const auto row = [&](S setting) -> const SettingRowLayout* {
    for (const SettingRowLayout& r : photo->rows()) {
      if (r.setting == setting) return &r;
    }
    return nullptr;
  };
  // Move, press and release each get a frame of their own, and a fourth frame lets the screen show
  // the result.
  const auto click = [&](const Rect& rect) {
    const ImVec2 at((rect.min.x + rect.max.x) / 2, (rect.min.y + rect.max.y) / 2);
    (void)harness.frame(groups, {testing::motion_event(at)});
    (void)harness.frame(groups, {testing::button_event(at, true)});
    (void)harness.frame(groups, {testing::button_event(at, false)});
    (void)harness.frame(groups);
  };
  // Bounces is the control: it shows that a click does open a list when the device allows the row.
  for (const S setting : {S::OpacityMicromap, S::ShaderExecutionReordering, S::Bounces}) {
    const SettingRowLayout* shown = row(setting);
    ASSERT_NE(shown, nullptr) << static_cast<int>(setting);
    const bool device_has_it = setting_row_enabled(setting, BenchmarkKind::PathTracingPipeline, capabilities);
    EXPECT_EQ(setting == S::Bounces, device_has_it) << static_cast<int>(setting);
    EXPECT_EQ(shown->editable, device_has_it) << static_cast<int>(setting);
    click(shown->stepper.control);
    // Only an enabled row may have list items after the click. Escape is then pressed and
    // released, so an open list does not cover the next row.
    EXPECT_EQ(row(setting)->stepper.list_items.empty(), !device_has_it) << static_cast<int>(setting);
    (void)harness.frame(groups, {testing::key_event(SDL_SCANCODE_ESCAPE, true)});
    (void)harness.frame(groups, {testing::key_event(SDL_SCANCODE_ESCAPE, false)});
  }
  EXPECT_EQ(photo->selection()->values.opacity_micromaps, before.opacity_micromaps);
  EXPECT_EQ(photo->selection()->values.shader_execution_reordering, before.shader_execution_reordering);
  toggles::kOpacityMicromapSetting.set(micromaps_offered);
  toggles::kShaderExecutionReorderingSetting.set(reordering_offered);
  delete devices;
}

}  // namespace
}  // namespace orsane_ui
