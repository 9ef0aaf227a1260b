/*
 * Checks the key and value tags that describe the run, the app state and the GPU in crash reports.
 * The tests write through the crash tag functions or a TrackedState and read back through
 * scope_tags(), a store that keeps its values between calls. Settings tags are therefore cleared
 * for each new run, while a GPU tag stays when a later device has no value for it.
 */
#include <gtest/gtest.h>

#include <map>

#include <tavik_telemetry/scope_tags.hpp>

#include "orsane_frame/crash_tags.hpp"

namespace orsane_frame {
namespace {

using tavik_telemetry::scope_tags;

// An empty optional means the tag is not set, which differs from a tag with empty text.
std::optional<std::string> tag(std::string_view key) {
  const auto tags = scope_tags();
  const auto found = tags.find(key);
  if (found == tags.end()) return std::nullopt;
  return found->second;
}

// Returns all settings tags at once, so comparing the whole map also catches leftovers and
// unexpected keys. The prefix filter keeps tags set by other tests out.
std::map<std::string, std::string> settings_tags() {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : scope_tags()) {
    if (key.starts_with("settings.")) out.emplace(key, value);
  }
  return out;
}

// Not every number has a key: 4 and 5 lie in a gap, and 18 follows directly after 17, which has
// one.
TEST(CrashTags, SettingKeysByNumber) {
  EXPECT_EQ(setting_tag_key(0), "settings.window");
  EXPECT_EQ(setting_tag_key(3), "settings.benchmark_speed");
  EXPECT_FALSE(setting_tag_key(4));
  EXPECT_FALSE(setting_tag_key(5));
  EXPECT_EQ(setting_tag_key(6), "settings.graphics.shadow_quality");
  EXPECT_EQ(setting_tag_key(12), "settings.graphics.nrc_quality");
  EXPECT_EQ(setting_tag_key(17), "settings.target_resolution");
  EXPECT_FALSE(setting_tag_key(18));
}

TEST(CrashTags, ASecondRunWithFewerSettingsLeavesNoneOfTheFirst) {
  const auto value_text = [](std::uint8_t setting) -> std::optional<std::string> {
    if (setting == 13) return std::nullopt;  // no display text: not tagged
    return "value " + std::to_string(setting);
  };
  // Of these eight, 4 and 5 are dropped for lack of a key and 13 for lack of a text. The remaining
  // five and the three run-wide tags make the eight entries expected.
  const std::uint8_t first[] = {0, 1, 4, 5, 6, 13, 15, 17};
  set_settings_tags({"Hybrid", "Benchmark", "Standard"}, first, value_text);
  EXPECT_EQ(settings_tags(), (std::map<std::string, std::string>{
                                 {"settings.kind", "Standard"},
                                 {"settings.mode", "Benchmark"},
                                 {"settings.renderer", "Hybrid"},
                                 {"settings.window", "value 0"},
                                 {"settings.resolution", "value 1"},
                                 {"settings.graphics.shadow_quality", "value 6"},
                                 {"settings.upscaler_kind", "value 15"},
                                 {"settings.target_resolution", "value 17"},
                             }));

  // Setting 3 was not in the first run, so the result needs both the removal of the five old keys
  // and the addition of a new one.
  const std::uint8_t second[] = {3};
  set_settings_tags({"PathTracer", "Free", "Quick"}, second, value_text);
  EXPECT_EQ(settings_tags(), (std::map<std::string, std::string>{
                                 {"settings.kind", "Quick"},
                                 {"settings.mode", "Free"},
                                 {"settings.renderer", "PathTracer"},
                                 {"settings.benchmark_speed", "value 3"},
                             }));
}

enum class Screen { Loading, StartScreen };

TEST(CrashTags, TrackedStateMirrorsEveryChange) {
  const auto name = [](const Screen& screen) {
    return std::string(screen == Screen::Loading ? "Loading" : "StartScreen");
  };
  TrackedState<Screen> state("app_state", Screen::Loading, name);
  EXPECT_EQ(tag("app_state"), "Loading");
  state = Screen::StartScreen;
  EXPECT_EQ(tag("app_state"), "StartScreen");
  // Changes the tag behind the tracker's back; refresh() must write the tracker's own value again
  // without an assignment.
  tavik_telemetry::set_tag("app_state", "overwritten");
  state.refresh();
  EXPECT_EQ(tag("app_state"), "StartScreen");
}

TEST(CrashTags, GpuTagsSetOnlyWhatTheDeviceReports) {
  tavik_render_backend_api::DriverInfo info;
  info.device_name = "Test adapter";
  // The tag is expected in decimal: 0x42 is 4 * 16 + 2 = 66.
  info.device_id = 0x0042;
  info.driver_name = "testdriver";
  info.version = tavik_build_info::Version{25, 0, 7};
  tavik_build_info::BuildInfo build;
  build.commit = "0123456789abcdef";
  set_gpu_tags("Vulkan", info, build);
  // Only the first seven characters of the commit are kept.
  EXPECT_EQ(tag("commit"), "0123456");
  EXPECT_EQ(tag("gpu.tavik_backend"), "Vulkan");
  EXPECT_EQ(tag("gpu.model"), "Test adapter");
  EXPECT_EQ(tag("gpu.device_id"), "66");
  EXPECT_EQ(tag("gpu.driver_name"), "testdriver");
  EXPECT_EQ(tag("gpu.driver_version"), "25.0.7");
  EXPECT_FALSE(tag("gpu.driver_id"));
  EXPECT_FALSE(tag("gpu.shader_compiler_version"));

  info.version.reset();  // a later device without a version keeps the earlier text
  set_gpu_tags("Vulkan", info, build);
  EXPECT_EQ(tag("gpu.driver_version"), "25.0.7");
  EXPECT_FALSE(tag("wine.version"));
  EXPECT_FALSE(tag("proton.version"));
}

}  // namespace
}  // namespace orsane_frame
