/*
 * Checks the settings screen's logic without a screen: label lookup, presets, window size
 * requests, the writing of settings into feature toggles, and the render scale slider. Label tests
 * pass a small translator built by table, so a missing text shows up as the key that was asked
 * for. The toggle tests write through the apply functions and read the toggles back. Toggles and
 * the locale are shared by the whole process and are not restored here, so a test that depends on
 * them has to set them first.
 */
#include <orsane_result_files/setting_labels.hpp>

#include <gtest/gtest.h>
#include <orsane_i18n/translations.hpp>
#include <orsane_pdf_report/report.hpp>
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_global_illumination/toggles.hpp>

#include <map>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_result_files {
namespace test_toggles {

// Declared here as the path tracer would.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kSamples;
// The extern declaration above gives this constant external linkage. The object is not passed to
// apply_path_tracer_spp, which has to reach it through what the macro declares. The initial 0
// equals none of the sample counts tested below (1, 8, 24), so a write that misses it is noticed.
TAVIK_FEATURE_TOGGLE(kSamples, "4f111ce5513d51ee", 0U);

}  // namespace test_toggles

namespace {

using orsane_highscore_api::PathTracerBounces;

// The returned function owns the texts, so it may outlive the caller's map. The transparent
// std::less<> lets find take the string_view without building a string. An absent key gives
// nullopt, which the label functions answer with the key itself.
Translator table(std::map<std::string, std::string, std::less<>> texts) {
  return [texts = std::move(texts)](std::string_view key) -> std::optional<std::string> {
    const auto found = texts.find(key);
    if (found == texts.end()) return std::nullopt;
    return found->second;
  };
}

TEST(SettingLabels, TitlesTranslateOrShowTheirKey) {
  const auto italian = table({{"gi_quality", "Qualità GI"}, {"path_tracer_spp", "Campioni"}});
  EXPECT_EQ(setting_title(SettingKind::GiQuality, italian), "Qualità GI");
  EXPECT_EQ(setting_title(SettingKind::IcQuality, italian), "ic_quality");
  // The key asked for ends in "ssp", so the table's "path_tracer_spp" entry is not found and the
  // key comes back. Translation tables have to use the same spelling.
  EXPECT_EQ(setting_title(SettingKind::PathTracerSpp, italian), "path_tracer_ssp")
      << "the samples title is looked up under its own spelling";
  EXPECT_EQ(setting_title(SettingKind::UpscalingTargetResolution, italian), "target_resolution");

  // The calls below pass no translator and use the process's locale, so it is set first.
  orsane_i18n::set_locale("en");
  EXPECT_EQ(setting_title(SettingKind::GiQuality), "Global illumination quality");
  EXPECT_EQ(window_mode_label(WindowMode::Fullscreen), "Fullscreen");
  EXPECT_EQ(quality_label(GraphicsQuality::High), "High");
}

TEST(SettingLabels, ValueKeys) {
  const auto none = table({});
  EXPECT_EQ(window_mode_label(WindowMode::Windowed, none), "window_mode.windowed");
  // Numbers outside the enumeration fall back to a real label: fullscreen for a window mode, ultra
  // for a quality.
  EXPECT_EQ(window_mode_label(static_cast<WindowMode>(7), none), "window_mode.fullscreen");
  EXPECT_EQ(quality_label(GraphicsQuality::Medium, none), "quality_level.medium");
  EXPECT_EQ(quality_label(static_cast<GraphicsQuality>(9), none), "quality_level.ultra");
  EXPECT_EQ(resolution_text(1920, 1080), "1920x1080");
}

TEST(SettingLabels, KindNumbersMatchTheReportsSettingsPage) {
  // The report labels its rows by the member number of the setting kind.
  EXPECT_EQ(orsane_pdf_report::settings_page_label(static_cast<std::uint8_t>(SettingKind::WindowMode)),
            orsane_pdf_report::settings_page_label(0));
  EXPECT_NE(orsane_pdf_report::settings_page_label(static_cast<std::uint8_t>(SettingKind::UpscalingTargetResolution)),
            "");
  // The count used as a kind number has no row, and the label is empty instead of being read past
  // the end.
  EXPECT_EQ(orsane_pdf_report::settings_page_label(kSettingKindCount), "");
  EXPECT_EQ(setting_debug_name(SettingKind::ShaderExecutionReordering), "ShaderExecutionReordering");
}

TEST(ApplyPreset, SetsTheSevenQualitySettings) {
  using Q = GraphicsQuality;
  struct Case {
    Preset preset;
    Q level;
    PathTracerBounces bounces;
    PathTracerSpp spp;
  };
  // Samples and bounces do not simply follow the level: Medium and High share one sample per
  // pixel, while the bounces go 2, 3, 8.
  for (const auto& c : {Case{Preset::Medium, Q::Medium, PathTracerBounces::Two, PathTracerSpp::One},
                        Case{Preset::High, Q::High, PathTracerBounces::Three, PathTracerSpp::One},
                        Case{Preset::Ultra, Q::Ultra, PathTracerBounces::Eight, PathTracerSpp::Two}}) {
    // Starts from mixed levels and 24 samples, which no preset picks, so a setting the preset
    // forgets stays visible.
    GraphicsSettings settings{
        Q::Ultra, Q::Medium, Q::High, Q::Medium, PathTracerSpp::TwentyFour, PathTracerBounces::Three, Q::Medium};
    apply_preset(c.preset, settings);
    EXPECT_EQ(settings, (GraphicsSettings{c.level, c.level, c.level, c.level, c.spp, c.bounces, c.level}));
  }
  GraphicsSettings custom{Q::Ultra, Q::Medium, Q::High, Q::Medium, PathTracerSpp::Four, PathTracerBounces::Two,
                          Q::High};
  const auto before = custom;
  // Custom stands for the user's own values, so applying it must change nothing.
  apply_preset(Preset::Custom, custom);
  EXPECT_EQ(custom, before);
}

TEST(WindowSizeRequest, AtLeast720pAndNothingInFullScreen) {
  EXPECT_EQ(window_size_request(WindowMode::Windowed, {1024, 768}), (WindowSize{1280, 720}));
  EXPECT_EQ(window_size_request(WindowMode::Windowed, {1920, 1080}), (WindowSize{1920, 1080}));
  // A size too small in one dimension is replaced as a whole: 2560x700 becomes 1280x720, not
  // 2560x720, just as 1024x768 above does not become 1280x768.
  EXPECT_EQ(window_size_request(WindowMode::Windowed, {2560, 700}), (WindowSize{1280, 720}));
  EXPECT_EQ(window_size_request(WindowMode::Fullscreen, {1920, 1080}), std::nullopt);
}

TEST(ToggleWriters, IcQualityAndSamplesReachTheirToggles) {
  using tavik_global_illumination::GlobalIlluminationQualitySettings;
  struct Case {
    GraphicsQuality level;
    bool enabled;
    std::uint32_t a, b;
    GlobalIlluminationQualitySettings quality;
  };
  // The trace quality sits one step below the chosen level, so High traces at Medium. High and
  // Ultra differ in that toggle alone. Medium stands between them so that the other three toggles
  // have to change in both directions.
  for (const auto& c : {Case{GraphicsQuality::High, true, 4, 4, GlobalIlluminationQualitySettings::Medium},
                        Case{GraphicsQuality::Medium, false, 1, 0, GlobalIlluminationQualitySettings::Low},
                        Case{GraphicsQuality::Ultra, true, 4, 4, GlobalIlluminationQualitySettings::High}}) {
    ASSERT_TRUE(apply_ic_quality(c.level));
    EXPECT_EQ(tavik_global_illumination::kClipmapSkipShadowMask.get(), c.enabled);
    EXPECT_EQ(tavik_global_illumination::kClipmapSampleCount.get(), c.a);
    EXPECT_EQ(tavik_global_illumination::kClipmapValidationCount.get(), c.b);
    EXPECT_EQ(tavik_global_illumination::kClipmapTraceQuality.get(), c.quality);
  }
  for (const auto& [spp, samples] : {std::pair{PathTracerSpp::One, 1U}, std::pair{PathTracerSpp::Eight, 8U},
                                     std::pair{PathTracerSpp::TwentyFour, 24U}}) {
    ASSERT_TRUE(apply_path_tracer_spp(spp));
    EXPECT_EQ(test_toggles::kSamples.get(), samples);
  }
}

TEST(RenderScale, SliderRangeAndPercentText) {
  EXPECT_FLOAT_EQ(snap_render_scale(0.01F), 0.1F);
  EXPECT_FLOAT_EQ(snap_render_scale(3.0F), 2.0F);
  // 0.74 goes to the nearest tenth; steps of 0.05 would have given 0.75.
  EXPECT_FLOAT_EQ(snap_render_scale(0.74F), 0.7F);
  EXPECT_EQ(render_scale_text(0.75F), "75 %");
  EXPECT_EQ(render_scale_text(2.0F), "200 %");
  EXPECT_EQ(render_scale_text(0.1F), "10 %");
  // 0.125 is exact in binary, so this is a true half at 12.5; rounding halves to even would print
  // 12.
  EXPECT_EQ(render_scale_text(0.125F), "13 %") << "halves away from zero";
  EXPECT_EQ(looping_row_spacing(true), 10);
  EXPECT_EQ(looping_row_spacing(false), 14);
}

}  // namespace
}  // namespace orsane_result_files
