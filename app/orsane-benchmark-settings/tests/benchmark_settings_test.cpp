// A run's settings as renderer toggle writes: the quality presets, the
// renderer preset of every benchmark kind, the settings each kind offers, the
// fixed values of the upscaling demo kinds, the window requests, and the run
// information copied from the same settings.

#include "orsane_benchmark_settings/benchmark_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "orsane_benchmark_settings/renderer_toggles.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"

namespace orsane_benchmark_settings {
namespace {

using Values = std::map<std::string, std::string>;  // identifier -> JSON of the current value

// Every toggle a run's settings may write here.
const std::vector<std::string> kWritten = {
    // ray-query switches and their companions
    "799665176f92fe69", "ea9e88511edb1e6d", "f8bf0b33c4f37325", "3ac1655a3279593c", "ca46682e701a5353",
    "27c9b41e2df4f662", "fe784dae667f1ce1", "228bd264bc27470c",
    // kind presets and demo values
    "d70d22b776f78269", "811b0f81eb3bb2ba", "31dbfd497cac2ad5", "8a4480590b9d7155", "d7d8926cb1c1679e",
    "cb921766f3e8b12b", "2f05fa4997c6e87c", "fac26b12b3723019", "99050bed2e908a30", "07d09cc780a0038c",
    "192e6decb5bd1fae",
    // quality appliers
    "ed50c1b51472c3a8", "0f4c81ff2b3587a4", "c8d2a0de6fac06d9", "ccbf4a619e15e530", "6e19bfcff59a6681",
    "0442c19bf62ff4af", "ae4e0487f23ca129", "c8cc279368946a79", "d051b015d938ff33", "b88f11ef5e1703b4",
    "ff2db1ef96cbf27b", "4f111ce5513d51ee"};

// The tests share this one process-wide registry, so a value written by one test would still be
// there in the next; that is why the fixture resets before and after each test.
tavik_feature_toggles::FeatureToggleRegistry& registry() {
  return tavik_feature_toggles::global_feature_toggle_registry();
}

// Gives each listed toggle its own retail value back through its JSON form. An ASSERT inside the
// callback returns from the callback only, so an unregistered id records a fatal failure and the
// loop still goes on to the remaining ids.
void reset_to_retail() {
  for (const std::string& id : kWritten) {
    registry().with_toggle(id, [&](tavik_feature_toggles::DynFeatureToggle* toggle) {
      ASSERT_NE(toggle, nullptr) << id << " is not registered";
      ASSERT_TRUE(toggle->set_from_json(toggle->retail_json())) << id;
    });
  }
}

// Takes a snapshot of the listed toggles as JSON text. Comparisons are therefore textual: a string
// keeps its quotes, and 2.0 is not the same as 2. An id with a null toggle is left out of the map,
// and a later lookup of it with at() throws.
Values current() {
  Values values;
  for (const std::string& id : kWritten) {
    registry().with_toggle(id, [&](tavik_feature_toggles::DynFeatureToggle* toggle) {
      if (toggle != nullptr) values[id] = toggle->current_json().dump();
    });
  }
  return values;
}

// The toggles whose values differ from `before`.
Values changes(const Values& before, const Values& after) {
  Values changed;
  for (const auto& [id, value] : after) {
    // Both snapshots are built from the same id list, so each id in the later one is also in the
    // earlier one; a missing id would throw here rather than count as a change.
    if (before.at(id) != value) changed[id] = value;
  }
  return changed;
}

// Values is an ordered map, so ids print in sorted order and the changed and expected lists of a
// failure message can be compared by eye.
std::string describe(const Values& values) {
  std::string text;
  for (const auto& [id, value] : values) text += id + "=" + value + " ";
  return text;
}

// Runs with a data directory of its own, so no "dev.yaml" of the user's is read or written.
class BenchmarkSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable is replaced.
    if (const char* previous = std::getenv("XDG_DATA_HOME")) previous_data_home_ = previous;
    ::setenv("XDG_DATA_HOME", data_home_.path().c_str(), 1);
    reset_to_retail();
  }
  // Puts back the retail values first, then the environment. An empty optional means the variable
  // was not set at all, which is restored by unsetting it and not by giving it an empty value.
  void TearDown() override {
    reset_to_retail();
    if (previous_data_home_) {
      ::setenv("XDG_DATA_HOME", previous_data_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // Being a member, the directory exists before SetUp puts its path in the environment and is
  // destroyed only after TearDown has taken the path out again.
  tavik_foundation::testing::TempDir data_home_{"orsane-benchmark-settings"};
  std::optional<std::string> previous_data_home_;
};

// Each preset is applied over a different one, checked against its table, then applied a second
// time to show that repeating it changes nothing.
TEST_F(BenchmarkSettingsTest, QualityPresetsWriteTheirTables) {
  struct Case {
    GraphicsQuality quality;
    Values expected;  // of the eleven quality toggles
  };
  // Above Medium the shadow rays test every cut-out leaf card they meet, as
  // the reflection rays do.
  const Values above_medium = {{"cb921766f3e8b12b", "0.4000000059604645"}, {"ed50c1b51472c3a8", "4294967295"},
                               {"0f4c81ff2b3587a4", R"("HalfRes")"},       {"c8d2a0de6fac06d9", "false"},
                               {"ae4e0487f23ca129", "4294967295"},         {"d7d8926cb1c1679e", "false"}};
  // These two values are expected for all three presets, so they are merged into each case below.
  const Values soft_shadows = {{"c8cc279368946a79", "false"}, {"d051b015d938ff33", "true"}};
  // The Medium row lists nine values, the High and Ultra rows only three. High and Ultra are
  // completed from the shared table: 3 + 6 + 2 soft-shadow values = 11, and Medium has 9 + 2 = 11.
  // High and Ultra differ from each other in a single value, "Medium" against "High" for
  // 6e19bfcff59a6681.
  const Case cases[] = {
      {GraphicsQuality::Medium,
       {{"cb921766f3e8b12b", "0.9599999785423279"},
        {"ed50c1b51472c3a8", "2"},
        {"0f4c81ff2b3587a4", R"("HalfRes")"},
        {"c8d2a0de6fac06d9", "true"},
        {"ccbf4a619e15e530", R"("QuarterRes")"},
        {"6e19bfcff59a6681", R"("Low")"},
        {"0442c19bf62ff4af", "false"},
        {"ae4e0487f23ca129", "2"},
        {"d7d8926cb1c1679e", "true"}}},
      {GraphicsQuality::High,
       {{"ccbf4a619e15e530", R"("HalfRes")"}, {"6e19bfcff59a6681", R"("Medium")"}, {"0442c19bf62ff4af", "true"}}},
      {GraphicsQuality::Ultra,
       {{"ccbf4a619e15e530", R"("HalfRes")"}, {"6e19bfcff59a6681", R"("High")"}, {"0442c19bf62ff4af", "true"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.quality));
    Values expected = c.expected;
    // Map insert does not replace a key that is already there, so a value in the case's own row
    // would win over the shared table. At present the two have no key in common.
    if (c.quality != GraphicsQuality::Medium) expected.insert(above_medium.begin(), above_medium.end());
    expected.insert(soft_shadows.begin(), soft_shadows.end());
    // From the opposite preset, so that every value in the table is a write.
    const GraphicsQuality other =
        c.quality == GraphicsQuality::Medium ? GraphicsQuality::Ultra : GraphicsQuality::Medium;
    // The eleven toggles are spread over three appliers, so the table can only be checked after
    // all three have run.
    const auto apply = [](GraphicsQuality quality) {
      apply_reflection_quality(quality);
      apply_gi_quality(quality);
      apply_shadow_quality(quality);
    };
    apply(other);
    apply(c.quality);
    // The snapshot holds all the listed toggles, not just the eleven, so the comparison after the
    // second application also notices a change elsewhere in the list.
    const Values once = current();
    for (const auto& [id, value] : expected) EXPECT_EQ(once.at(id), value) << id;
    apply(c.quality);
    EXPECT_EQ(current(), once) << "applying the same preset again changed something";
  }
}

TEST_F(BenchmarkSettingsTest, WindowModeAndInnerSizeRequests) {
  std::vector<WindowRequest> requests;
  // Requests are appended in call order to the one vector, which is not cleared between calls, so
  // the five calls must give five entries in the same order.
  apply_window_mode(true, requests);
  apply_window_mode(false, requests);
  // A size that is too small in either direction is replaced as a whole by 1280x720. 1024x768 is
  // too narrow and does not become 1280x768; 1920x700 is too low and does not become 1920x720.
  // 2560x1440 is large enough and passes unchanged.
  append_inner_size_request(1024, 768, requests);
  append_inner_size_request(2560, 1440, requests);
  append_inner_size_request(1920, 700, requests);
  const std::vector<WindowRequest> expected = {
      window_request::Fullscreen{true}, window_request::Fullscreen{false}, window_request::InnerSize{1280, 720},
      window_request::InnerSize{2560, 1440}, window_request::InnerSize{1280, 720}};
  EXPECT_EQ(requests, expected);
}

TEST_F(BenchmarkSettingsTest, TitlesAreTranslatedWithFallback) {
  EXPECT_EQ(window_mode_title("en"), "Window mode");
  EXPECT_EQ(window_mode_title("it"), "Modalità finestra");
  // A regional language falls back to its parent.
  EXPECT_EQ(render_resolution_title("it-CH"), "Risoluzione di rendering");
}

// Every kind from retail values, with every quality at Medium, speed 2x,
// 8 samples, 8 bounces, cache quality High and a windowed window.
TEST_F(BenchmarkSettingsTest, EveryKindWritesItsPresetAndOfferedSettings) {
  // The values for inline ray queries. ca46682e701a5353 is true in this table and in the next one,
  // so it does not tell the two modes apart.
  const Values inline_on = {{"799665176f92fe69", "true"}, {"ea9e88511edb1e6d", "true"}, {"ca46682e701a5353", "true"}};
  const Values inline_off = {{"f8bf0b33c4f37325", "false"},
                             {"3ac1655a3279593c", "false"},
                             {"ca46682e701a5353", "true"},
                             {"27c9b41e2df4f662", "false"},
                             {"228bd264bc27470c", "false"}};
  // The speed is a floating-point toggle, so its JSON text is 2.0 and not 2.
  const Values speed = {{"b88f11ef5e1703b4", "2.0"}};
  // Eight of the eleven Medium values. The other three (0f4c81ff2b3587a4, c8cc279368946a79 and
  // d051b015d938ff33) are left out, and as the comparison below is exact, they must end the run at
  // their retail values.
  const Values medium_quality = {{"cb921766f3e8b12b", "0.9599999785423279"},
                                 {"ed50c1b51472c3a8", "2"},
                                 {"c8d2a0de6fac06d9", "true"},
                                 {"ccbf4a619e15e530", R"("QuarterRes")"},
                                 {"6e19bfcff59a6681", R"("Low")"},
                                 {"0442c19bf62ff4af", "false"},
                                 {"ae4e0487f23ca129", "2"},
                                 {"d7d8926cb1c1679e", "true"}};
  // The path-tracing cases expect these two counts and the speed but no Medium values, although
  // the settings below ask for Medium throughout: a kind must ignore the settings it does not
  // offer.
  const Values path_tracer = {{"ff2db1ef96cbf27b", "8"}, {"4f111ce5513d51ee", "8"}};
  // Two of these ids are also in the Medium table with other values: d7d8926cb1c1679e (true there,
  // false here) and cb921766f3e8b12b (about 0.96 there, 0.4 here). The demo kinds fix them, so
  // this table has to come last in the joins below.
  const Values demo = {{"d7d8926cb1c1679e", "false"},
                       {"cb921766f3e8b12b", "0.4000000059604645"},
                       {"fe784dae667f1ce1", R"("disabled")"},
                       {"fac26b12b3723019", "false"},
                       {"99050bed2e908a30", "true"},
                       {"07d09cc780a0038c", "true"},
                       {"192e6decb5bd1fae", "6"}};
  // Assigns by key, so a later part overrides an earlier one. The order of the parts therefore
  // matters, unlike with the insert calls of the preset test, which keep the first value.
  auto join = [](std::initializer_list<Values> parts) {
    Values all;
    for (const Values& part : parts) {
      for (const auto& [id, value] : part) all[id] = value;
    }
    return all;
  };
  struct Case {
    BenchmarkKind kind;
    RenderMode mode;
    Values expected;
  };
  // The execution mode here belongs to cache quality High, which the loop below sets; Medium would
  // give "scalar" under the same "high" key.
  const Values nrc = {{"31dbfd497cac2ad5", "3"},
                      {"fe784dae667f1ce1", R"("nrc")"},
                      {"8a4480590b9d7155", R"({"high":{"execution-mode":"cooperative-vectors"}})"}};
  const Case cases[] = {
      {BenchmarkKind::RayTracingInline, RenderMode::Inline, join({inline_on, speed, medium_quality})},
      {BenchmarkKind::RayTracingPipeline, RenderMode::Pipeline, join({inline_off, speed, medium_quality})},
      {BenchmarkKind::PathTracingInline, RenderMode::Inline, join({speed, path_tracer})},
      {BenchmarkKind::PathTracingPipeline, RenderMode::Pipeline, join({speed, path_tracer})},
      {BenchmarkKind::PathTracingWorkGraph, RenderMode::WorkGraph, join({speed, path_tracer})},
      {BenchmarkKind::Nrc, RenderMode::Inline, join({inline_on, nrc, speed, medium_quality})},
      {BenchmarkKind::Nrc, RenderMode::Pipeline, join({inline_off, nrc, speed, medium_quality})},
      {BenchmarkKind::Upscaling, RenderMode::Inline, join({inline_on, speed, medium_quality})},
      {BenchmarkKind::UpscalingBrenholdToggleMode, RenderMode::Inline, join({inline_on, speed, medium_quality, demo})},
      {BenchmarkKind::UpscalingBrenholdBackToBack, RenderMode::Pipeline,
       join({inline_off, speed, medium_quality, demo})},
      {BenchmarkKind::UpscalingBrenholdPowerEfficiency, RenderMode::Inline,
       join({inline_on, speed, medium_quality, demo})},
      {BenchmarkKind::UpscalingBrenholdImageQuality, RenderMode::Inline,
       join({inline_on, speed, medium_quality, demo})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("kind {} mode {}", static_cast<int>(c.kind), static_cast<int>(c.mode)));
    // SetUp runs once for the whole test, not once per case. Without this reset, values left by
    // the previous kind would already be in the first snapshot, and writing them again would not
    // show as a change.
    reset_to_retail();
    BenchmarkSettings settings;
    settings.kind = c.kind;
    settings.mode = c.mode;
    settings.window_mode = WindowMode::Windowed;
    settings.benchmark_speed = BenchmarkSpeed::Two;
    // Filled by position: four qualities, then samples, bounces and one more quality. All cases
    // get the same values, so differences between results come from the kind and the mode alone.
    settings.graphics = {GraphicsQuality::Medium, GraphicsQuality::Medium, GraphicsQuality::Medium,
                         GraphicsQuality::Medium, PathTracerSpp::Eight,    PathTracerBounces::Eight,
                         GraphicsQuality::High};
    settings.nrc_quality = GraphicsQuality::High;
    const Values before = current();
    std::vector<WindowRequest> requests;
    settings.apply_to_toggles(requests);
    const Values changed = changes(before, current());
    Values expected = c.expected;
    // A later write back to the retail value leaves no change.
    std::erase_if(expected, [&](const auto& entry) { return before.at(entry.first) == entry.second; });
    // Equality of the maps catches an extra write as well as a missing one, but only among the ids
    // in kWritten. A toggle that a kind newly writes has to be added to that list before this test
    // can notice it.
    EXPECT_EQ(changed, expected) << "changed: " << describe(changed) << "\nexpected: " << describe(expected);
    // Every kind offers the window mode.
    EXPECT_EQ(requests, (std::vector<WindowRequest>{window_request::Fullscreen{false}}));
  }
}

TEST_F(BenchmarkSettingsTest, PathTracingPresetWritesOnlyItsTwoToggles) {
  // Both toggles are first set to true, so that the preset's writes of false show up as changes in
  // the comparison.
  use_inline_ray_queries(true);
  renderer_toggles::kNrcEnabled.set(true);
  const Values before = current();
  apply_kind_preset(BenchmarkKind::PathTracingInline, RenderMode::Inline);
  EXPECT_EQ(changes(before, current()), (Values{{"ca46682e701a5353", "false"}, {"d70d22b776f78269", "false"}}));
}

// A "dev.yaml" naming the neural-cache switch keeps its value over the
// path-tracing preset; without it the preset switches the cache off.
TEST_F(BenchmarkSettingsTest, ADevYamlNeuralCacheSwitchOutlivesThePathTracingPreset) {
  const std::filesystem::path file = tavik_local_persistent_data::directory() / "dev.yaml";
  for (const BenchmarkKind kind : {BenchmarkKind::PathTracingInline, BenchmarkKind::PathTracingPipeline}) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the preset is applied.
    std::ofstream(file) << "d70d22b776f78269: true\n";
    // Starts from true, so a preset that ignored the file would be seen to turn the cache off.
    renderer_toggles::kNrcEnabled.set(true);
    apply_kind_preset(kind, RenderMode::Inline);
    EXPECT_TRUE(renderer_toggles::kNrcEnabled.get()) << "with dev.yaml, kind " << static_cast<int>(kind);
    // Removing the file within the same iteration shows that its presence is looked up on each
    // call: the toggle is still true here, and the same preset call now sets it to false.
    std::filesystem::remove(file);
    apply_kind_preset(kind, RenderMode::Inline);
    EXPECT_FALSE(renderer_toggles::kNrcEnabled.get()) << "without dev.yaml, kind " << static_cast<int>(kind);
  }
}

// A bounce count that "dev.yaml" gives (and the program loaded into the
// toggle) prevails over the run's bounce setting; without it the setting
// writes its table's count.
TEST_F(BenchmarkSettingsTest, ADevYamlBounceCountOutlivesTheRunsBounceSetting) {
  const std::filesystem::path file = tavik_local_persistent_data::directory() / "dev.yaml";
  std::ofstream(file) << "ff2db1ef96cbf27b: 1\n";
  // Does by hand what the program does when it loads the file. The value 1 differs from the 8 of
  // the run's setting, so the check can tell which of the two prevailed.
  ASSERT_TRUE(write_toggle_by_id("ff2db1ef96cbf27b", "1"));
  apply_path_tracer_bounces(PathTracerBounces::Eight);
  EXPECT_EQ(current().at("ff2db1ef96cbf27b"), "1") << "with dev.yaml";
  std::filesystem::remove(file);
  // The same call as before, now without the file, writes 8 over the 1 that was kept.
  apply_path_tracer_bounces(PathTracerBounces::Eight);
  EXPECT_EQ(current().at("ff2db1ef96cbf27b"), "8") << "without dev.yaml";
}

TEST_F(BenchmarkSettingsTest, CacheQualityNoneLeavesTheConfigurationAlone) {
  BenchmarkSettings settings;
  settings.kind = BenchmarkKind::Nrc;
  settings.nrc_quality = std::nullopt;
  // Cooperative-matrix is a mode that neither High (cooperative-vectors) nor Medium (scalar)
  // writes in these tests, so finding it afterwards shows that an empty quality wrote nothing.
  ASSERT_TRUE(write_toggle_by_id("8a4480590b9d7155", "{high: {execution-mode: cooperative-matrix}}"));
  std::vector<WindowRequest> requests;
  settings.apply_to_toggles(requests);
  EXPECT_EQ(current().at("8a4480590b9d7155"), R"({"high":{"execution-mode":"cooperative-matrix"}})");
  settings.nrc_quality = GraphicsQuality::Medium;
  // Drops the records of the first run, so the search below covers only the run that writes a
  // cache quality.
  tavik_foundation::testing::capture_logs().clear();
  settings.apply_to_toggles(requests);
  // The outer key remains "high" although the quality is Medium; only the execution mode inside it
  // changes.
  EXPECT_EQ(current().at("8a4480590b9d7155"), R"({"high":{"execution-mode":"scalar"}})");
  // The cache's own toggle takes the text: nothing is left unapplied.
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    EXPECT_EQ(record.message.find("Setting not applied"), std::string::npos) << record.message;
  }
}

TEST_F(BenchmarkSettingsTest, RunInfoCopiesTheSettingsByKind) {
  BenchmarkSettings settings;
  settings.render_resolution = {1920, 1080};
  settings.upscaler = UpscalerKind::Xess;
  // A numeric level whose meaning depends on the upscaler: for Xess, level 5 has to come out as
  // "UltraQualityPlus" below.
  settings.upscaler_quality = 5;
  settings.upscaling_target_resolution = UpscalingTargetResolution::R1440p;
  settings.opacity_micromaps = FeatureAvailability::Off;
  // The two flags say which optional fields the run information must fill for the kind.
  struct Case {
    BenchmarkKind kind;
    bool upscaler;
    bool target_resolution;
  };
  const Case cases[] = {
      {BenchmarkKind::RayTracingInline, false, false},
      {BenchmarkKind::Nrc, false, false},
      {BenchmarkKind::Upscaling, true, true},
      {BenchmarkKind::UpscalingBrenholdImageQuality, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Only the kind changes between cases. The upscaler settings stay filled in, so run_info
    // itself must leave them out for the kinds that do not upscale.
    settings.kind = c.kind;
    const auto info = settings.run_info("1.2.3", std::nullopt);
    EXPECT_EQ(info.variant, c.kind);
    EXPECT_EQ(info.render_resolution, (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
    EXPECT_EQ(info.opacity_micromaps, FeatureAvailability::Off);
    EXPECT_EQ(info.upscaler_quality.has_value(), c.upscaler);
    // The same version text is passed for all cases, yet it may appear only for the upscaling
    // kinds.
    EXPECT_EQ(info.upscaler_version.has_value(), c.upscaler);
    if (c.upscaler) {
      EXPECT_EQ(info.upscaler_quality->kind(), UpscalerKind::Xess);
      EXPECT_EQ(info.upscaler_quality->quality_name(), "UltraQualityPlus");
    }
    EXPECT_EQ(info.upscaling_target_resolution.has_value(), c.target_resolution);
  }
  // A resolution passed by the caller prevails over the one in the settings, here 1280x720 over
  // 1920x1080; the loop above passed none and got the settings' own.
  const auto overridden = settings.run_info(std::nullopt, Resolution{1280, 720});
  EXPECT_EQ(overridden.render_resolution, (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
}

// Needs no fixture, as it depends only on the platform passed in. The phone size is wider than the
// 16:9 of the other two: 1170 / 540 is about 2.17, against 1.78.
TEST(DefaultRenderResolution, ByPlatformProfile) {
  EXPECT_EQ(default_render_resolution(PlatformKind::Desktop), (Resolution{2560, 1440}));
  EXPECT_EQ(default_render_resolution(PlatformKind::Phone), (Resolution{1170, 540}));
  EXPECT_EQ(default_render_resolution(PlatformKind::Handheld), (Resolution{1280, 720}));
}

}  // namespace
}  // namespace orsane_benchmark_settings
