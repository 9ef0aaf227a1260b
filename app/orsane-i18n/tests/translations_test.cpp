// The compiled tables, the lookup with its fallback chain and the live overlay.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "orsane_i18n/live_table.hpp"
#include "orsane_i18n/translations.hpp"

namespace orsane_i18n {
namespace {

// Every key the interface uses, in byte order: the English table must hold them all.
const std::vector<std::string> kKeyInventory = {
    "APERTURE",
    "AS Builds",
    "AUTO EXPOSURE",
    "Acceleration Structure Build Score",
    "Acceleration Structure Builds",
    "Any passes that may not fit the other categories.",
    "Are you sure you want to quit?",
    "BENCHMARK INTERRUPTED",
    "Back",
    "Backward pass",
    "Board Power Usage",
    "Build bottom level",
    "Build top level",
    "CUSTOM",
    "Category",
    "Category time",
    "Clock Speed",
    "Close",
    "Compact bottom level",
    "Compute",
    "Compute Score",
    "Copied!",
    "Copy URL",
    "Crane Down",
    "Crane Up",
    "Creator Tools",
    "DEPTH OF FIELD",
    "DETAILED BREAKDOWN",
    "DOWNLOAD YOUR PHOTO!",
    "Deferred Rendering",
    "Driver",
    "Driver Score",
    "EXPOSURE COMPENSATION",
    "Edge Temperature",
    "Enable overlay server for OBS streaming",
    "Energy",
    "Energy Score",
    "Energy Usage",
    "Energy consumption",
    "Energy consumption in Joules, typically since system boot or driver load",
    "FOCAL LENGTH",
    "FOCUS DISTANCE",
    "FRAME TIMES",
    "Fan Speed",
    "Focus Point",
    "Forward pass",
    "GPU:",
    "Global Illumination Resolve",
    "Global Illumination Tracing",
    "Highscore Submission Disabled",
    "Hotspot Temperature",
    "Instantaneous or average power usage",
    "Instantaneous or average power usage. Includes board components like memory",
    "Move Camera",
    "N/A",
    "NRC",
    "Navigate Panel",
    "No",
    "No frame data available",
    "Nrc Score",
    "OFFICIAL",
    "Overlay Energy Consumption",
    "Overlay Server",
    "Overlay URL",
    "POWER",
    "PRECISION MODE",
    "Post",
    "Power Usage",
    "Q/E - Crane Down / Up",
    "RAM:",
    "Rasterization",
    "Rasterization Culling",
    "Rasterization Score",
    "Raytracing",
    "Raytracing Score",
    "Ready to benchmark",
    "Refit bottom level",
    "Reflections Resolve",
    "Reflections Tracing",
    "Rotate Camera",
    "SAMPLES PER PIXEL",
    "SCORES",
    "SHOW GRID",
    "SHUTTER SPEED",
    "SUN INTENSITY FACTOR",
    "Shadows Resolve",
    "Shadows Tracing",
    "Simulation frame",
    "Simulation time",
    "SpaceBar - Speed Boost",
    "Spline Camera Mode",
    "Submission failed",
    "Submitted!",
    "Submitting result",
    "Total Energy Consumption",
    "Total Usage",
    "Total frame time",
    "Uncategorized",
    "VIEW ROLL",
    "VRAM Clock Speed",
    "VRAM usage",
    "View Your Result",
    "Voltage",
    "W/A/S/D - Move Camera",
    "Water Resolve",
    "Water Tracing",
    "Wavefront Pathtracing",
    "Workgraphs",
    "Workgraphs Score",
    "World Update",
    "Yes",
    "Your CPU",
    "Your GPU",
    "Your RAM",
    "Your device",
    "about",
    "about.credits",
    "about.open_source",
    "about.privacy_policy",
    "about.terms_of_use",
    "always true",
    "back",
    "back_to_start",
    "backend.dx12",
    "backend.metal",
    "backend.none",
    "backend.vulkan",
    "benchmark",
    "benchmark_cannot_proceed",
    "benchmark_history",
    "benchmark_interrupted.freesync",
    "benchmark_interrupted.gsync",
    "benchmark_interrupted.locked_framerate",
    "benchmark_interrupted.minimized",
    "benchmark_interrupted.pause",
    "benchmark_interrupted.suspended",
    "benchmark_interrupted.upscaler_unavailable",
    "benchmark_interrupted.vsync",
    "benchmark_results",
    "benchmark_selection",
    "benchmark_settings",
    "benchmark_settings_tab",
    "benchmark_settings_type.custom",
    "benchmark_settings_type.official",
    "benchmark_speed",
    "benchmark_type.kvf_upscale",
    "benchmark_type.nrc",
    "benchmark_type.nrc_subtitle",
    "benchmark_type.upscaling",
    "bucket_pass.backward_pass",
    "bucket_pass.build_blas",
    "bucket_pass.build_tlas",
    "bucket_pass.compact_blas",
    "bucket_pass.deferred",
    "bucket_pass.forward_pass",
    "bucket_pass.global_illumination_resolve",
    "bucket_pass.global_illumination_tracing",
    "bucket_pass.post",
    "bucket_pass.rasterization",
    "bucket_pass.rasterization_culling",
    "bucket_pass.refit_blas",
    "bucket_pass.reflections_resolve",
    "bucket_pass.reflections_tracing",
    "bucket_pass.shadows_resolve",
    "bucket_pass.shadows_tracing",
    "bucket_pass.water_resolve",
    "bucket_pass.water_tracing",
    "bucket_pass.wavefront_pathtracing",
    "bucket_pass.world_update",
    "cancel",
    "challenge",
    "challenge_accept_the_challenge",
    "challenge_beat_this_score",
    "challenge_created",
    "challenge_creation_failed",
    "challenge_expired",
    "challenge_expired_description",
    "challenge_not_found",
    "challenge_not_found_description",
    "challenge_now",
    "challenge_outcome.lost",
    "challenge_outcome.tied",
    "challenge_outcome.won",
    "challenge_platform_mismatch_desktop",
    "challenge_platform_mismatch_handheld",
    "challenge_platform_mismatch_phone",
    "challenge_popup_tagline",
    "challenge_popup_title",
    "challenge_result_awesome",
    "challenge_result_category_battle",
    "challenge_result_challenger",
    "challenge_result_tied",
    "challenge_result_total",
    "challenge_result_you",
    "challenge_result_you_lost",
    "challenge_result_you_won",
    "challenge_submission_failed",
    "challenge_total_score",
    "challenge_you_have_been_challenged",
    "client_settings",
    "client_settings.offline",
    "close",
    "copied",
    "copy_link",
    "cpu",
    "create_challenge",
    "creating_challenge",
    "date",
    "demo_results.avg_fps",
    "demo_results.avg_soc_power",
    "demo_results.fps_gain",
    "demo_results.fps_over_time",
    "demo_results.native",
    "demo_results.power_over_time",
    "demo_results.power_saved",
    "demo_results.run_native",
    "demo_results.run_upscaled",
    "demo_results.treatment_upscale",
    "done",
    "dont_show_again",
    "duration.1h",
    "duration.1w",
    "duration.24h",
    "duration.30m",
    "duration.48h",
    "duration.forever",
    "error_loading_challenge",
    "error_loading_submissions",
    "exit",
    "expires_in_days_hours",
    "expires_in_hours_minutes",
    "expires_in_minutes",
    "export",
    "gi_quality",
    "gpu",
    "hall_of_fame",
    "hall_of_fame_failed_body",
    "hall_of_fame_failed_title",
    "hall_of_fame_go_online",
    "hall_of_fame_offline",
    "hall_of_fame_offline_body",
    "hall_of_fame_offline_title",
    "hall_of_fame_retry",
    "hall_of_fame_top_scores",
    "hall_of_fame_view_all",
    "ic_quality",
    "image_quality_1_score",
    "image_quality_2_score",
    "loading_challenge",
    "loading_submissions",
    "login",
    "login_required",
    "login_to_accept",
    "looping",
    "mode.image_quality",
    "mode.inline",
    "mode.performance",
    "mode.pipeline",
    "mode.power_efficiency",
    "mode.toggle",
    "mode.workgraph",
    "no_submissions_found",
    "not_authenticated",
    "not_now",
    "nrc_quality",
    "opacity_micromap",
    "overlay.backend",
    "overlay.board_power_usage",
    "overlay.clock_speed",
    "overlay.driver_version",
    "overlay.edge_temperature",
    "overlay.fan_speed",
    "overlay.hotspot_temperature",
    "overlay.power_usage",
    "overlay.reference_rect",
    "overlay.render_resolution",
    "overlay.soc_power_usage",
    "overlay.total_vram_usage",
    "overlay.upscaled",
    "overlay.upscaled_rect",
    "overlay.usage_percentage",
    "overlay.voltage",
    "overlay.vram_clock_speed",
    "path_tracer_bounces",
    "path_tracer_ssp",
    "performance_score",
    "photo_mode",
    "photo_mode_paused",
    "photomode_selection",
    "photomode_settings",
    "platform_desktop",
    "platform_handheld",
    "platform_phone",
    "power_data_unavailable",
    "presets",
    "quality_level.custom",
    "quality_level.high",
    "quality_level.medium",
    "quality_level.ultra",
    "reflection_quality",
    "render_resolution",
    "render_scale",
    "renderer.path",
    "renderer.ray",
    "reset_plot",
    "reset_settings",
    "resume",
    "return_to_start",
    "run_benchmark",
    "score.acceleration_structure_builds",
    "score.compute",
    "score.driver",
    "score.energy",
    "score.nrc",
    "score.rasterization",
    "score.raytracing",
    "score.upscaler_image_quality_1",
    "score.upscaler_image_quality_2",
    "score.upscaler_performance",
    "score.workgraphs",
    "select_challenge_duration",
    "select_win_condition",
    "setting_toggle.off",
    "setting_toggle.on",
    "setting_toggle.unavailable",
    "shader_execution_reordering",
    "shadow_quality",
    "share_challenge_link",
    "start_custom",
    "start_official",
    "submission.failed_header",
    "submission.failed_text",
    "submission.retry",
    "system_performance_benchmark",
    "target_resolution",
    "tweet_template",
    "upscaler_image_quality_1",
    "upscaler_image_quality_1_score",
    "upscaler_image_quality_2",
    "upscaler_image_quality_2_score",
    "upscaler_kind",
    "upscaler_kind.dlss_f",
    "upscaler_kind.dlss_k",
    "upscaler_kind.dlss_l",
    "upscaler_kind.dlss_m",
    "upscaler_kind.fsr1",
    "upscaler_kind.fsr2",
    "upscaler_kind.fsr3",
    "upscaler_kind.fsr4",
    "upscaler_kind.nss",
    "upscaler_kind.xess",
    "upscaler_performance",
    "upscaler_performance_score",
    "upscaler_quality",
    "upscaler_quality.balanced",
    "upscaler_quality.performance",
    "upscaler_quality.quality",
    "upscaler_quality.ultra_performance",
    "upscaler_quality.ultra_quality",
    "upscaler_quality.ultra_quality_plus",
    "upscaling",
    "version",
    "viewers connected",
    "waiting_for_submission",
    "win_condition.beat_all_categories",
    "win_condition.beat_all_categories_description",
    "win_condition.highest_total",
    "win_condition.highest_total_description",
    "win_condition.lowest_energy",
    "win_condition.lowest_energy_description",
    "win_condition.lowest_total",
    "win_condition.lowest_total_description",
    "win_condition.most_categories_won",
    "win_condition.most_categories_won_description",
    "win_condition.specific_category",
    "win_condition.specific_category_description",
    "window_mode",
    "window_mode.fullscreen",
    "window_mode.windowed",
};

// Collects the distinct placeholders, with their "%{" and "}". "Run %{index}/2: %{upscaler}" gives
// {"%{index}", "%{upscaler}"}. Being a set, it ignores order and repetition, so a translation may
// move a placeholder to where its grammar needs it.
std::set<std::string> placeholders_of(const std::string& text) {
  std::set<std::string> names;
  // Static, so the expression is compiled once and not for each text compared. Only lower-case
  // letters and underscores count as a name: a digit or capital between the braces makes the
  // placeholder invisible to this check.
  static const std::regex placeholder(R"(%\{[a-z_]+\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

// Restores an empty live table and the "en" locale whatever a test did.
class Translations : public ::testing::Test {
 protected:
  // The live table and the current locale are shared by the whole process, so whatever a test
  // leaves in them would change the lookups of the tests after it. Doing this in TearDown covers
  // tests that stop early at a failed ASSERT as well.
  void TearDown() override {
    backend()->replace({});
    set_locale("en");
  }
};

// Pins both ends of the English data: the raw blob with its sorted entries, and the table parsed
// from it.
TEST_F(Translations, EnglishTableHoldsEveryKeyInByteOrder) {
  const std::string_view blob = *embedded_blob("en");
  // Shows the blob format: the entry count and ";", then for each entry the byte lengths of key
  // and text, ";", and both strings with nothing between them. "8,8;" is followed by the 8 bytes
  // of the key "APERTURE" and the 8 of its text. Byte order puts "AS Builds" before "AUTO
  // EXPOSURE", as "S" is less than "U". Adding or removing an English key changes the count at the
  // front.
  EXPECT_TRUE(blob.starts_with("379;8,8;APERTUREAPERTURE9,9;AS BuildsAS Builds13,13;AUTO EXPOSUREAUTO EXPOSURE"))
      << blob.substr(0, 80);
  const LocaleTexts& english = compiled_table().at("en");
  // Equal sizes together with the containment check below mean that both hold exactly the same
  // keys, provided the list names none twice. A key added to the English table therefore has to be
  // added to the list too, and one removed has to leave both.
  EXPECT_EQ(english.size(), kKeyInventory.size());
  for (const std::string& key : kKeyInventory) EXPECT_TRUE(english.contains(key)) << key;
  // The table keeps placeholders as written; values are put in later by fill_placeholders. These
  // samples also show that a text can differ from its key, or be the same as it.
  EXPECT_EQ(english.at("demo_results.run_upscaled"), "Run %{index}/2: %{upscaler}");
  EXPECT_EQ(english.at("win_condition.specific_category"), "%{category} Only");
  EXPECT_EQ(english.at("backend.dx12"), "Dx12");
  EXPECT_EQ(english.at("No frame data available"), "No frame data available");
}

// The check goes one way: a locale may lack keys that English has, since the lookup falls back,
// but may not bring keys of its own. "APERTURE", for example, is missing in "it" and comes from
// English.
TEST_F(Translations, EveryLocaleLoadsAndTranslatesOnlyEnglishKeysWithTheSamePlaceholders) {
  // An exact comparison, order included. It holds only while no live table adds a locale, which is
  // why the fixture empties the live table after each test.
  EXPECT_EQ(available_locales(), (std::vector<std::string>{"en", "es", "it", "ru", "zh", "zh-hant"}));
  const LocaleTexts& english = compiled_table().at("en");
  for (const auto& [locale, texts] : compiled_table()) {
    EXPECT_FALSE(texts.empty()) << locale;
    for (const auto& [key, text] : texts) {
      // ASSERT instead of EXPECT, because the placeholder comparison below reads the English text
      // under this same key and needs it to exist.
      ASSERT_TRUE(english.contains(key)) << locale << " translates a key English lacks: " << key;
      // An empty text is deliberate (shown empty); otherwise the caller's values must all find a place.
      if (!text.empty()) {
        // A placeholder missing from the translation would silently drop the caller's value, and
        // one that English lacks would stay on screen as raw "%{name}", since callers give no
        // value for it.
        EXPECT_EQ(placeholders_of(text), placeholders_of(english.at(key))) << locale << " " << key;
      }
    }
  }
  // The fallback test below tells "zh-hant" from "zh" by their different texts for this key, so
  // both tables must have their own.
  EXPECT_TRUE(compiled_table().at("zh").contains("benchmark"));
  EXPECT_TRUE(compiled_table().at("zh-hant").contains("benchmark"));
}

// The lookup tries the full code, then cuts the last subtag and tries again, and ends with
// English. A "-x" left at the end by a cut is removed before the next try. "de-CH-x-y" is cut to
// "de-CH-x", becomes "de-CH", which has no table, and then "de", which has the text. The step down
// happens for a missing key as well as for a missing table.
TEST_F(Translations, FallsBackFromRegionToLanguageToEnglish) {
  // The live table stands in for locales the compiled data does not have.
  TranslationTable live;
  live["de"]["Raytracing"] = "Raytracing (de)";
  live["de-x"]["Raytracing"] = "never reached: a trailing -x is removed before the probe";
  // "zh" also has compiled texts, and this live table holds a single key. The overlay works key by
  // key: "score.nrc" comes from here, while "benchmark" is still found in the compiled "zh" table.
  live["zh"]["score.nrc"] = "zh text";
  backend()->replace(live);
  struct Case {
    std::string locale;
    std::string key;
    // Empty when no table along the chain, English included, has the key. That differs from an
    // empty string, which is a text that was found and ends the search.
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"it-CH", "Raytracing", "Ray tracing"},  // "it-CH" has no table: "it"
      {"it", "Raytracing", "Ray tracing"},
      {"it-CH", "APERTURE", "APERTURE"},  // only English has it
      {"zh-hant", "benchmark", "基準測試"},
      {"zh-Hant", "benchmark", "基准测试"},  // codes compare by bytes: no "zh-Hant" table, so "zh"
      {"zh-hant", "score.nrc", "zh text"},   // missing in "zh-hant", found in "zh"
      {"zh-hant", "score.compute", "衡量 GPU 的通用運算吞吐量。"},
      {"zh-hant", "score.workgraphs", "Measures work graph scheduling on the GPU."},
      {"de-x-abc", "Raytracing", "Raytracing (de)"},  // trailing "-x" removed after the cut
      {"de-CH-x-y", "Raytracing", "Raytracing (de)"},
      {"en-US", "Raytracing", "Raytracing"},
      {"fr", "Raytracing", "Raytracing"},
      {"es", "bucket_pass.compact_blas", ""},  // an empty text is found and shown empty
      {"es-MX", "bucket_pass.compact_blas", ""},
      {"it-CH", "no.such.key", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = try_translate(c.locale, c.key);
    // Compares presence before content, because the result is dereferenced below and may be empty.
    // As an ASSERT it ends the test at the first mismatch, so the cases after it do not run.
    ASSERT_EQ(found.has_value(), c.text.has_value()) << c.locale << " " << c.key;
    if (c.text) {
      // Compares the empty texts too: for "es-MX" the search stops at the empty Spanish text and
      // does not go on to the English one.
      EXPECT_EQ(found->view(), *c.text) << c.locale << " " << c.key;
    }
  }
}

// translate differs from try_translate in two ways: it takes the locale from the process-wide
// setting, and it always gives a text, with the key itself as the last resort.
TEST_F(Translations, TranslateUsesTheCurrentLocaleOfEveryThreadAndFallsBackToTheKey) {
  // Holds because the fixture puts "en" back after each test, so the order in which the tests run
  // does not matter.
  EXPECT_EQ(current_locale(), "en");
  EXPECT_EQ(translate("Raytracing"), "Raytracing");
  // No table is called "it-CH". The setting accepts the code as it is, and each lookup then falls
  // back to "it".
  set_locale("it-CH");
  EXPECT_EQ(translate("Raytracing"), "Ray tracing");
  // Keys are often the English wording itself, so showing the key when nothing is found still
  // gives the user something to read.
  EXPECT_EQ(translate("no.such.key"), "no.such.key");
  std::string seen_elsewhere;
  // The new thread never calls set_locale, so it can only see Italian if the setting is shared and
  // not kept per thread. The join comes before the string is read, which keeps the two threads
  // from touching it at the same time.
  std::thread([&] { seen_elsewhere = translate("Raytracing"); }).join();
  EXPECT_EQ(seen_elsewhere, "Ray tracing");
  // A second change shows that the lookup follows the setting and does not hold on to the first
  // locale it was given.
  set_locale("ru");
  EXPECT_EQ(translate("Raytracing"), "Трассировка лучей");
}

// Covers the two uses of the overlay: replacing a text of a compiled locale ("it") and adding a
// locale with no compiled table ("fr").
TEST_F(Translations, LiveTextsWinUntilAReloadDropsThem) {
  TranslationTable live;
  live["it"]["Raytracing"] = "Ray tracing (live)";
  live["fr"]["Raytracing"] = "Lancer de rayons";
  backend()->replace(live);
  // The compiled Italian table has this key as well, with "Ray tracing", so the result proves that
  // the live text is taken first.
  EXPECT_EQ(try_translate("it", "Raytracing")->view(), "Ray tracing (live)");
  // Fallback from region to language also reaches locales that exist only in the live table.
  // Otherwise "fr-CA" would end at the English "Raytracing".
  EXPECT_EQ(try_translate("fr-CA", "Raytracing")->view(), "Lancer de rayons");
  // A locale known only from the live table is listed after the compiled ones: "fr" comes last
  // although it would sort before "it".
  EXPECT_EQ(available_locales().back(), "fr");
  // A text held across a reload stays readable.
  const auto held = try_translate("it", "Raytracing");
  // Drops the live table while `held` still refers to one of its texts. The returned object
  // therefore has to keep that text alive by itself; a bare view into the table would dangle after
  // this call.
  backend()->replace({});
  EXPECT_EQ(held->view(), "Ray tracing (live)");
  // A fresh lookup no longer sees the live text and returns the compiled one, although the old
  // result is still in use.
  EXPECT_EQ(try_translate("it", "Raytracing")->view(), "Ray tracing");
  // "fr" disappeared together with its texts, which leaves the six compiled locales.
  EXPECT_EQ(available_locales().size(), 6u);
}

// Whatever cannot be filled stays in the text unchanged, so a missing value or a malformed
// placeholder shows up on screen instead of causing an error.
TEST(FillPlaceholders, ReplacesNamedValuesAndKeepsTheRest) {
  EXPECT_EQ(fill_placeholders("Run %{index}/2: %{upscaler}", {{"index", "1"}, {"upscaler", "FSR 3"}}),
            "Run 1/2: FSR 3");
  // No value is given for "hours", so its placeholder is kept as written while "days" is replaced.
  EXPECT_EQ(fill_placeholders("Expires in %{days}d %{hours}h", {{"days", "2"}}), "Expires in 2d %{hours}h");
  // The "%{" has no closing brace, so it is plain text, even though a value called "broken" is
  // offered.
  EXPECT_EQ(fill_placeholders("100%{ broken", {{"broken", "x"}}), "100%{ broken");
  // Replacement is a single pass over the original text. If inserted values were scanned again, a
  // value containing its own placeholder, as here, would never finish expanding.
  EXPECT_EQ(fill_placeholders("%{a}%{a}", {{"a", "%{a}"}}), "%{a}%{a}");  // values are not expanded again
}

// Lengths count bytes, not letters. In the blob below, "1,12;" takes "k" as the key and the next
// 12 bytes as its text; "1,0;" gives "e" an empty text; "1,1;" brings "k" a second time with "K".
// Counting letters would read past the Cyrillic word into the following entry.
TEST(ParseBlob, CountsBytesAndLetLaterKeysWin) {
  // "Трасса" is 6 letters and 12 bytes.
  const LocaleTexts texts = parse_blob("orsane_i18n", "ru", "3;1,12;kТрасса1,0;e1,1;kK");
  // Three entries make two keys, because the second "k" replaces the first. The count at the front
  // of a blob is therefore the number of entries, which can be larger than the table.
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts.at("k"), "K");
  EXPECT_EQ(texts.at("e"), "");
  // A count of zero is valid and gives an empty table, whereas a blob with no count at all stops
  // the program, as the next test shows.
  EXPECT_TRUE(parse_blob("orsane_i18n", "xx", "0;").empty());
}

// GoogleTest runs suites whose names end in "DeathTest" before the others, so these child
// processes are started before other tests in this program create threads. Keep that ending when
// renaming the suite.
TEST(ParseBlobDeathTest, MalformedBlobsStopTheProgramNamingTheLibrary) {
  struct Case {
    std::string blob;
    std::string message;
  };
  // Entries are numbered from 0. In "2;1,1;ab" entry 0 uses up both bytes and nothing is left for
  // entry 1. "1;1,5;ab" asks for 6 bytes where 2 remain. In "1;1,1;a\xd0" the lengths fit, but
  // 0xD0 only begins a two-byte UTF-8 character, so the text would end in the middle of it.
  // "1;1,1;abc" leaves "c" over after its only entry.
  const std::vector<Case> cases = {
      {"", "orsane_frame_bucketing: the translation blob of \"es\" does not start with its entry count"},
      {"x;", "does not start with its entry count"},
      {"2;1,1;ab", "entry 1 of 2 of the translation blob of \"es\" does not fit its bytes"},
      {"1;1,5;ab", "entry 0 of 1 of the translation blob of \"es\" does not fit its bytes"},
      {"1;1,1;a\xd0", "entry 0 of the translation blob of \"es\" cuts a UTF-8 sequence"},
      {"1;1,1;abc", "has 1 bytes after its 1 entries"},
  };
  for (const Case& c : cases) {
    // The call runs in a child process, so its end does not stop the loop and the remaining cases
    // still run. The message is looked for as plain text in what the child writes to stderr, not
    // as a regular expression.
    EXPECT_DEATH({ parse_blob("orsane_frame_bucketing", "es", c.blob); }, ::testing::HasSubstr(c.message)) << c.blob;
  }
}

}  // namespace
}  // namespace orsane_i18n
