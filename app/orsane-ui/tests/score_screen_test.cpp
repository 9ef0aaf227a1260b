// The score screen: its vocabularies and the values it derives from a
// hand-made finished run, then the screen itself on a headless interface as
// the program walks it: tabs, cards, the per-pass breakdown, the status row
// and the dialog of a failed submission.
#include "orsane_ui/score_screen.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <cstdlib>
#include <fstream>

#include "orsane_app/integrations.hpp"
#include "orsane_benchmark_run/benchmark.hpp"
#include "orsane_benchmark_run/run_session.hpp"
#include "orsane_benchmark_run/testing/run_driver.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_score_submission/testing/fake_service.hpp"
#include "screen_fonts.hpp"
#include "screen_input.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "widget_window.hpp"

namespace orsane_ui::score_screen {
namespace {

using orsane_app::AppEventKind;
using orsane_app::RunView;
using orsane_app::ScreenKind;
using orsane_frame_bucketing::WorkloadCategory;

// The locale is shared by the whole process, and tests here switch it to "de" and "es". Resetting
// it after each test keeps later tests, which compare English text, independent of the order they
// run in.
class Locale : public ::testing::Test {
 protected:
  void TearDown() override { orsane_i18n::set_locale("en"); }
};

TEST_F(Locale, BucketPassDescriptionsAndSeriesNames) {
  EXPECT_EQ(bucket_pass_label(26), "Any passes that may not fit the other categories.");
  // The message wraps the number in int{} because a std::uint8_t streams as a character and would
  // print as a control code.
  for (std::uint8_t bucket = 20; bucket <= 25; ++bucket) EXPECT_EQ(bucket_pass_label(bucket), "") << int{bucket};
  EXPECT_EQ(bucket_pass_label(27), "");
  EXPECT_EQ(bucket_pass_label(14), orsane_i18n::translate("bucket_pass.build_tlas"));
  // The equality above would also hold if both sides were empty, so this line checks that bucket
  // 14 really has a description.
  EXPECT_NE(bucket_pass_label(14), "");
  // A locale that translates nothing reads the English names and still finds them.
  orsane_i18n::set_locale("de");
  EXPECT_EQ(series_from_display_name("Acceleration Structure Builds"), SeriesCategory::AccelerationStructureBuilds);
  EXPECT_EQ(series_from_display_name("Energy Usage"), SeriesCategory::EnergyUsage);
  // The lookup is exact about case: "Energy Usage" is found one line up, the same words in lower
  // case are not.
  EXPECT_EQ(series_from_display_name("energy usage"), std::nullopt);
  EXPECT_EQ(series_short_name(SeriesCategory::AccelerationStructureBuilds), "AS Builds");
  // Two series may share a colour, so a colour does not identify its series.
  EXPECT_EQ(series_colour(SeriesCategory::Raytracing), series_colour(SeriesCategory::Workgraphs));
  EXPECT_EQ(series_colour(SeriesCategory::Nrc), IM_COL32(253, 102, 58, 255));
}

TEST_F(Locale, ScoreNamesDescriptionsAndCategories) {
  // An empty category marks a score that stands for no workload. For those rows the test expects
  // an error from workload_category_of_score instead of a value.
  const struct {
    Score score;
    std::string dial;
    std::optional<WorkloadCategory> category;
  } cases[] = {
      {Score::RayTracing, "Raytracing Score", WorkloadCategory::Raytracing},
      {Score::Nrc, "Nrc Score", WorkloadCategory::Nrc},
      {Score::Driver, "Driver Score", std::nullopt},
      {Score::Energy, "Energy Score", std::nullopt},
      {Score::UpscalerImageQuality1, "Image Quality 1 Score", std::nullopt},
      {Score::UpscalerImageQuality2, "Image Quality 2 Score", std::nullopt},
      {Score::UpscalerPerformance, "Upscaler Performance Score", WorkloadCategory::Upscaling},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_dial_label(c.score), c.dial);
    const auto category = workload_category_of_score(c.score);
    if (c.category) {
      // Comparing the result directly with a category also fails when it holds an error, so no
      // separate check for a value is needed in this branch.
      EXPECT_EQ(category, *c.category) << c.dial;
    } else {
      // This is an ASSERT because the next line reads error(), which may only be called when the
      // result holds no value.
      ASSERT_FALSE(category.has_value()) << c.dial;
      EXPECT_EQ(category.error(), "Score has no `WorkloadCategory`");
    }
  }
  // No compiled locale but English describes the NRC score: the others fall back to it.
  const std::string english = score_description(Score::Nrc);
  // Rules out that the lookup simply hands back its key. Without this the Spanish comparison below
  // would also pass if both locales returned "score.nrc".
  EXPECT_NE(english, "score.nrc");
  orsane_i18n::set_locale("es");
  EXPECT_EQ(score_description(Score::Nrc), english);
}

TEST_F(Locale, EverySingleCategoryChallengeReadsCategoryBattle) {
  // Conditions 0 to 10 inclusive share one line of text. 11 and 15 have their own translated
  // lines, and 16 reads as an empty string.
  for (std::uint8_t condition = 0; condition <= 10; ++condition) {
    EXPECT_EQ(win_condition_line(condition), "Category Battle") << int{condition};
  }
  EXPECT_EQ(win_condition_line(11), orsane_i18n::translate("win_condition.most_categories_won"));
  EXPECT_EQ(win_condition_line(15), orsane_i18n::translate("win_condition.beat_all_categories"));
  EXPECT_EQ(win_condition_line(16), "");
}

// Builds a breakdown from a few cells. What is not listed stays at zero, and zero cells give no
// pass line or breakdown row in the tests below. If a category and bucket are listed twice, the
// later time replaces the earlier one.
PassBreakdown breakdown_with(std::initializer_list<std::tuple<WorkloadCategory, std::uint8_t, Duration>> cells) {
  PassBreakdown breakdown{};
  for (const auto& [category, bucket, time] : cells) {
    breakdown.at(orsane_benchmark::category_row(category)).at(bucket) = time;
  }
  return breakdown;
}

TEST(ScoreValues, PassTimesReadInMicrosecondsUpToAMillisecond) {
  // Durations are seconds and nanoseconds. 1,000,000 ns is exactly 1 ms and still reads in
  // microseconds; 1,001,000 ns is the first step past it and reads "1.001ms". 4,690,000 ns over 2
  // frames is 2,345,000 ns, so "2.345ms". 999 ns reads as 0, which shows that microseconds are cut
  // off, not rounded.
  const struct {
    Duration total;
    std::uint64_t frames;
    std::string text;
  } cases[] = {
      {{0, 1'000'000}, 1, "1000\u03bcs"}, {{0, 1'001'000}, 1, "1.001ms"},
      {{0, 4'690'000}, 2, "2.345ms"},     {{3, 0}, 0, "3000ms"},  // no frames divides by one
      {{0, 999}, 1, "0\u03bcs"},
  };
  for (const auto& c : cases) {
    const auto lines =
        pass_lines(WorkloadCategory::Compute, breakdown_with({{WorkloadCategory::Compute, 2, c.total}}), c.frames);
    // Exactly one line is expected because only bucket 2 holds a time; the empty buckets of the
    // category are left out. The ASSERT also protects the indexing below.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].bucket, 2);
    EXPECT_EQ(pass_time_text(lines[0].average), c.text);
  }
}

TEST(ScoreValues, FourCardsGiveARowOfThreeAndACentredOne) {
  // With no column count given, rows hold up to three cards and the last row takes what remains.
  EXPECT_EQ(card_rows(4), (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(card_rows(6), (std::vector<std::size_t>{3, 3}));
  EXPECT_TRUE(card_rows(0).empty());
  // The arguments are the room, the number of cards, the card width and the gap. Three cards take
  // 660 points and their two gaps 30, which leaves 310, half of it on the left: 155.
  EXPECT_FLOAT_EQ(row_leading_space(1000, 3, 220, 15), (1000 - 660 - 30) / 2.0F);
  // A single card has no gap beside it, so (1000 - 220) / 2 = 390 whatever gap is passed.
  EXPECT_FLOAT_EQ(row_leading_space(1000, 1, 220, 15), 390.0F);
  // Three cards need 690 points where 300 are available. The space is held at zero, so a row that
  // is too wide starts at the left edge and not at a negative offset.
  EXPECT_FLOAT_EQ(row_leading_space(300, 3, 220, 15), 0.0F);
}

TEST(ScoreValues, TheCardGridTakesTheWidestCardsWhoseRowsFitTheTab) {
  // Square cards; widths are tried in fiftieths of the widest, 220 / 50 = 4.4.
  const auto square = [](float width) { return ImVec2(width, width); };
  // Worked for 700 x 300 with gaps of 10: two rows of three need 2w + 10 <= 300, so w <= 145, and
  // the largest step of 4.4 below that is 32 * 4.4 = 140.8. In the last case three columns would
  // need 3w + 20 <= 100, or 26.4, which is under the floor of 220 / 4 = 55, so the floor is used.
  const struct {
    std::size_t cards;
    ImVec2 area;
    std::size_t columns;
    float width;
  } cases[] = {
      {6, {1000, 1000}, 3, 220.0F},  // full size, two rows of three
      {6, {500, 1000}, 2, 220.0F},   // three rows of two beat narrower rows of three
      {6, {700, 300}, 3, 140.8F},    // rows of three, as narrow as the height asks
      {4, {1000, 240}, 3, 114.4F},   // three and one as tall as two and two: a tie keeps three
      {6, {100, 100}, 1, 55.0F},     // nothing fits: a quarter of the widest, one to a row
  };
  for (const auto& c : cases) {
    const CardGrid grid = fit_card_grid(c.cards, c.area, 10.0F, 220.0F, square);
    EXPECT_EQ(grid.columns, c.columns) << c.area.x << " x " << c.area.y;
    // The widths are multiples of 4.4, which a float cannot hold exactly, hence the tolerance.
    EXPECT_NEAR(grid.width, c.width, 0.01F) << c.area.x << " x " << c.area.y;
  }
  // The second argument replaces the usual three cards to a row with the column count that the
  // grid chose.
  EXPECT_EQ(card_rows(5, 2), (std::vector<std::size_t>{2, 2, 1}));
}

TEST(ScoreValues, EntriesFollowTheKindsScoresAndOnlyWorkloadsGetABreakdownRow) {
  orsane_highscore_api::Scores scores;
  // Workgraphs has a value here but is not among the scores of kind 0, so it must not appear in
  // the entries. The order of this list does not matter either: the kind decides the order.
  scores.values = {{Score::RayTracing, 3125}, {Score::Energy, 87}, {Score::Workgraphs, 5}};
  const std::vector<ScoreEntry> entries = score_entries(0, scores);
  ASSERT_EQ(entries.size(), 6U);
  EXPECT_EQ(entries[0], (ScoreEntry{3125, Score::RayTracing}));
  // A score that the kind lists but the run has no value for keeps its place with an empty value;
  // it is not dropped.
  EXPECT_EQ(entries[1], (ScoreEntry{std::nullopt, Score::AccelerationStructureBuilds}));
  EXPECT_EQ(entries[5], (ScoreEntry{87, Score::Energy}));

  const Duration ms{0, 1'000'000};
  // Three cells for three outcomes. Ray tracing has time in an ordinary bucket and gets a row.
  // Compute has time only in bucket 26, which does not count. Rasterization uses bucket 0, which
  // does count although its index is zero.
  const PassBreakdown breakdown = breakdown_with({{WorkloadCategory::Raytracing, 3, ms},
                                                  {WorkloadCategory::Compute, 26, ms},  // only the uncategorised bucket
                                                  {WorkloadCategory::Rasterization, 0, ms}});
  const auto rows = breakdown_entries(entries, breakdown);
  // Of six entries two remain. Energy is no workload and can have no row, and
  // acceleration-structure builds has no time in this breakdown. The rows keep the order of the
  // entries.
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].score, Score::RayTracing);
  EXPECT_EQ(rows[1].score, Score::Rasterization);
}

TEST(ScoreValues, TabsByKindAndData) {
  const PassBreakdown none{};
  const PassBreakdown some = breakdown_with({{WorkloadCategory::Raytracing, 3, {0, 5}}});
  using T = ScoreTab;
  // The flag in each listing tells whether the tab can be selected. FRAME TIMES and POWER stay
  // listed but disabled without data, while DETAILED BREAKDOWN is left out altogether. Kind 5
  // lists neither plot tab even when given data, and kind 6 lists POWER but not FRAME TIMES.
  const struct {
    std::uint8_t kind;
    const PassBreakdown* breakdown;
    bool power;
    std::vector<TabListing> tabs;
  } cases[] = {
      {0,
       &some,
       true,
       {{T::Scores, true}, {T::FrameTimes, true}, {T::Power, true}, {T::DetailedBreakdown, true}, {T::Settings, true}}},
      {0, &none, false, {{T::Scores, true}, {T::FrameTimes, false}, {T::Power, false}, {T::Settings, true}}},
      {5, &some, true, {{T::Scores, true}, {T::Settings, true}}},
      {6, &none, false, {{T::Scores, true}, {T::Power, false}, {T::Settings, true}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed_tabs(c.kind, score_entries(c.kind, {}), *c.breakdown, c.power), c.tabs) << int{c.kind};
  }
  EXPECT_EQ(tab_disabled_text(T::FrameTimes), "No frame data available");
}

// The bar's labels in English: every tab in capitals, the settings tab's
// through its own key.
TEST(ScoreValues, TabLabelsReadInCapitals) {
  using T = ScoreTab;
  const std::pair<T, const char*> labels[] = {{T::Scores, "SCORES"},
                                              {T::DetailedBreakdown, "DETAILED BREAKDOWN"},
                                              {T::FrameTimes, "FRAME TIMES"},
                                              {T::Power, "POWER"},
                                              {T::Settings, "SETTINGS"}};
  for (const auto& [tab, label] : labels) EXPECT_EQ(tab_label(tab), label) << static_cast<int>(tab);
}

TEST(ScoreValues, ARunThatCannotBeBrokenDownHasNoFrameData) {
  // The scope names are a plain string column here, whereas finished_run stores the same name in a
  // dictionary column and does get its time into bucket 14. The expected result is an all-zero
  // breakdown, not a failure, and the tabs then treat the run as one without frame data.
  orsane_benchmark::BenchmarkRunRecord record;
  record.gpu_scopes.name = orsane_datakit::ColumnArray(std::vector<std::string>{"build tlas"});
  record.gpu_scopes.len_ns = orsane_datakit::ColumnArray(std::vector<std::uint64_t>{5});
  const PassBreakdown breakdown = pass_breakdown(record);
  EXPECT_EQ(breakdown, PassBreakdown{});
  const auto tabs = listed_tabs(0, score_entries(0, {}), breakdown, false);
  EXPECT_EQ(tabs[1], (TabListing{ScoreTab::FrameTimes, false}));
}

// Makes metrics with one sample for each power value; an empty optional becomes a null in the
// column. The sample times are all 0, since only their number has to match.
orsane_datakit::MetricsColumns power_metrics(std::vector<std::optional<double>> gpu_power) {
  orsane_datakit::MetricsColumns metrics;
  metrics.sample_time_ns = orsane_datakit::ColumnArray(std::vector<std::uint64_t>(gpu_power.size(), 0));
  metrics.gpu_power_w = orsane_datakit::ColumnArray::from_optional(gpu_power);
  return metrics;
}

TEST(ScoreValues, PowerDataNeedsAPowerValueInTheFirstSample) {
  EXPECT_FALSE(has_power_data({}));
  // A measured 0 W counts as data; only a null means that no power was recorded.
  EXPECT_TRUE(has_power_data(power_metrics({0.0})));
  EXPECT_TRUE(has_power_data(power_metrics({12.5, std::nullopt})));
  // Only the first sample is consulted. The same two values in the other order, one line up, give
  // the opposite answer.
  EXPECT_FALSE(has_power_data(power_metrics({std::nullopt, 12.5})));
}

TEST(ScoreValues, TheStatusButtonInEveryStateAndRetryOnlyAfterAFailure) {
  using S = SubmissionStatus;
  // An empty state stands for a run without any submission status, which is passed on as a null
  // pointer. A submitted run with an empty id has nothing to view, so its button is disabled; with
  // the id "abc" the same state gives a button that can be pressed.
  const struct {
    std::optional<S::State> state;
    StatusButton button;
    bool retry;
  } cases[] = {
      {std::nullopt, {"Highscore Submission Disabled", false}, false},
      {S::Pending{}, {"Submitting result", false}, false},
      {S::Failed{"no network"}, {"Submission failed", false}, true},
      {S::Submitted{"", {}}, {"Submitted!", false}, false},
      {S::Submitted{"abc", {}}, {"View Your Result", true}, false},
  };
  for (const auto& c : cases) {
    S status;
    if (c.state) status.set(*c.state);
    // Both functions take a pointer that may be null, and null means that submission is disabled.
    // No retry is offered in that case either.
    const S* shown = c.state ? &status : nullptr;
    EXPECT_EQ(status_button(shown), c.button) << c.button.text;
    EXPECT_EQ(retry_offered(shown), c.retry) << c.button.text;
  }
}

TEST(ScoreValues, SettingsRowsListWhatTheKindUsesAsTheRunHeldIt) {
  orsane_highscore_api::BenchmarkRunInfo run;
  run.render_resolution_scale = 0.125F;
  run.window_mode = orsane_highscore_api::WindowMode::Windowed;
  const auto rows = settings_rows(0, run, 0);
  // Makes sure that the fixed indexes 0 to 2 used below exist. The first two rows are the
  // benchmark and the backend, and the settings start at index 2.
  ASSERT_GE(rows.size(), 3U);
  EXPECT_EQ(rows[0].first, orsane_i18n::translate("benchmark"));
  EXPECT_EQ(rows[0].second, "Ray Tracing - Inline");
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{orsane_i18n::translate("overlay.backend"),
                                                          orsane_i18n::translate("backend.vulkan")}));
  // Finds a row by its translated label, so the checks do not depend on row positions. An empty
  // result means that there is no such row, which is different from a row with empty text.
  const auto value_of = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [label, value] : rows) {
      if (label == orsane_i18n::translate(key)) return value;
    }
    return std::nullopt;
  };
  EXPECT_EQ(value_of("window_mode"), "Windowed");
  EXPECT_EQ(rows[2].first, orsane_i18n::translate("window_mode")) << "settings follow in setting order";
  // 0.125 is 12.5 %, and the half is rounded up to 13.
  EXPECT_EQ(value_of("render_scale"), "13 %");
  EXPECT_EQ(value_of("render_resolution"), std::nullopt) << "the run held none: no row";
  EXPECT_EQ(value_of("upscaler_kind"), std::nullopt) << "not a setting of ray tracing";
  run.render_resolution_scale = 1.0F;
  // Index 3 is the second setting, directly after the window mode. The rows are built anew for
  // this call, so they show the changed scale.
  EXPECT_EQ(settings_rows(0, run, 0)[3].second, "100 %");
}

TEST(ScoreValues, AKindWithoutGraphicsSettingsListsOnlyTheBenchmarkAndTheBackend) {
  orsane_highscore_api::BenchmarkRunInfo run;
  run.window_mode = orsane_highscore_api::WindowMode::Windowed;
  run.render_resolution_scale = 0.5F;
  // Looping and the preset have no row of their own.
  constexpr std::array<orsane_core::SettingKind, 2> kRowless{orsane_core::SettingKind::Looping,
                                                             orsane_core::SettingKind::Preset};
  // The first pass lists no settings at all, the second only settings that have no row. Both must
  // end with the same two rows, although the run holds a window mode and a scale: the definition
  // decides what is listed, not the run.
  for (const std::span<const orsane_core::SettingKind> listed :
       {std::span<const orsane_core::SettingKind>(), std::span<const orsane_core::SettingKind>(kRowless)}) {
    orsane_core::BenchmarkDefinition definition;
    definition.name = "Ray Tracing - Inline";
    definition.adjustable = listed;
    definition.fixed = listed;
    const auto rows = settings_rows(definition, run, 0);
    ASSERT_EQ(rows.size(), 2U) << listed.size();
    // The definition's name goes through the translation as well, so it serves as a key and not
    // only as display text.
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{orsane_i18n::translate("benchmark"),
                                                            orsane_i18n::translate("Ray Tracing - Inline")}));
    EXPECT_EQ(rows[1].first, orsane_i18n::translate("overlay.backend"));
  }
}

TEST(ScoreValues, SelectedItemsAreBrightestThenHoveredOnes) {
  const ScoreItem card{0, 3};
  // Card and line share the second number on purpose. If only that number were compared, the line
  // would count as selected along with the card.
  const ScoreItem line{1, 3};
  // The arguments are the item, the selected item and the hovered item. The three levels are 1 for
  // selected, 0.75 for hovered and 0.5 for the rest.
  EXPECT_EQ(intensity(card, card, kNoItem), 1.0F);
  EXPECT_EQ(intensity(line, card, line), 0.75F);
  EXPECT_EQ(intensity(line, card, kNoItem), 0.5F);
}

// A finished kind-0 run with one pass of acceleration-structure work ("build
// tlas", bucket 14) and `frames` frames.
orsane_benchmark_run::FinishedBenchmark finished_run(std::size_t frames) {
  orsane_benchmark_run::FinishedBenchmark run;
  run.frame_times.assign(frames, Duration{0, 16'000'000});
  auto record = std::make_shared<orsane_benchmark::BenchmarkRunRecord>();
  record->gpu_scopes.name = orsane_datakit::ColumnArray::dictionary_from({std::string("build tlas")});
  // 4,004,000 ns of work in total. Over the four frames that the fixture asks for, the breakdown
  // shows 1,001,000 ns each, or "1.001ms".
  record->gpu_scopes.len_ns = orsane_datakit::ColumnArray(std::vector<std::uint64_t>{4'004'000});
  record->scores.values = {{Score::RayTracing, 3125}, {Score::AccelerationStructureBuilds, 12000}};
  // Tests that need more data do not edit this record in place: they copy it, change the copy and
  // point the run at the copy.
  run.record = record;
  return run;
}

// Puts the screen in the state the program has after a run: the run's phase is finished, the
// application points at a finished benchmark, and the flow is on the benchmark screen. No frame is
// drawn during set-up, so a test can still change run_ or a toggle before the screen is first
// shown.
class ScoreScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // step() changes tabs through gamepad triggers, which need controller navigation. The toggle
    // is shared by the whole process, so TearDown switches it off again.
    orsane_core::toggles::kControllerNavigation.set(true);
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::make_unique<ScoreScreenGroup>());
    groups_ = std::make_unique<UiGroups>(std::move(list));
    run_ = finished_run(4);
    ScreenFrame& app = harness_.app;
    app.run.emplace();
    app.run->phase = RunView::kFinished;
    // The application gets a pointer to run_, not a copy, so a test that changes run_ changes what
    // the screen reads in its next frame.
    app.finished = &run_;
    harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
  }

  // One pull of a gamepad trigger (axis 6 left, 7 right) and its release.
  void step(int axis) {
    tavik_input::InputState pulled;
    pulled.gamepad_axes[axis] = 0.6F;
    (void)harness_.frame(*groups_, {}, &pulled);
    // The frame with the trigger released ends the pull, so that two calls in a row count as two
    // steps and not as one trigger held down.
    const tavik_input::InputState released;
    (void)harness_.frame(*groups_, {}, &released);
  }

  void TearDown() override { orsane_core::toggles::kControllerNavigation.set(false); }

  // The cast holds because SetUp puts a single group in the list, and it is a ScoreScreenGroup.
  ScoreScreenGroup& group() { return static_cast<ScoreScreenGroup&>(groups_->group(0)); }

  // Draws three frames and returns the text of the last. Dear ImGui sizes windows from the frame
  // before, so positions and text are read only once the layout has come to rest. Events passed in
  // reach the third frame alone.
  std::string settle(const std::vector<SDL_Event>& events = {}) {
    (void)harness_.frame(*groups_);
    (void)harness_.frame(*groups_);
    return harness_.frame(*groups_, events);
  }

  // A click at `at` over three frames (move, press, release); the text of the last.
  std::string click(ImVec2 at) {
    (void)harness_.frame(*groups_, {testing::motion_event(at)});
    (void)harness_.frame(*groups_, {testing::button_event(at, true)});
    // Move, press and release go into separate frames because a Dear ImGui button must be hovered
    // when it is pressed, and acts on the release. The text returned belongs to the frame of the
    // release; a test that looks for the effect of the click in the text draws another frame
    // first.
    return harness_.frame(*groups_, {testing::button_event(at, false)});
  }

  // Points of the status row at the bottom-right corner of the page window
  // `page`, from the right: the status button (210), Export (100) and Back
  // to start (140), 8 points apart.
  static constexpr float kExportFromRight = 210.0F + 8.0F + 50.0F;
  // Both constants aim at the middle of a button. Export lies 210 + 8 + 50 = 268 points from the
  // padded right edge, Back to start 210 + 8 + 100 + 8 + 70 = 396. They have to follow any change
  // to the widths or order of the row's buttons.
  static constexpr float kBackFromRight = 210.0F + 8.0F + 100.0F + 8.0F + 70.0F;
  // Gives no point when the page has never been drawn. The height is 20 points above the padded
  // bottom edge, inside the button row.
  static std::optional<ImVec2> status_row_point(const char* page, float from_right) {
    const ImGuiWindow* window = ImGui::FindWindowByName(page);
    if (window == nullptr) return std::nullopt;
    return ImVec2(window->Pos.x + window->Size.x - window->WindowPadding.x - from_right,
                  window->Pos.y + window->Size.y - window->WindowPadding.y - 20.0F);
  }

  // The frame the selected tab draws in.
  static ImGuiWindow* tab_frame() {
    ImGuiWindow* page = ImGui::FindWindowByName("score_screen");
    if (page == nullptr) return nullptr;
    for (ImGuiWindow* child : page->DC.ChildWindows) {
      // Dear ImGui builds a child window's full name from its parent's name, its own name and an
      // id, so the child is found by part of its name.
      if (std::string_view(child->Name).find("score_tab") != std::string_view::npos) return child;
    }
    return nullptr;
  }

  void leave_and_return() {
    // The frame drawn while the run is in progress is what lets the screen notice that it was
    // left. Changing the phase there and back without a frame would go unseen. No frame is drawn
    // after the return, so a caller can still change the run before the new visit begins, and must
    // draw one itself to start it.
    harness_.app.run->phase = RunView::kRunning;
    (void)harness_.frame(*groups_);
    harness_.app.run->phase = RunView::kFinished;
  }

  testing::ScreenHarness harness_;
  // Declared after the harness and therefore destroyed before it, so the groups are gone before
  // the harness that draws them.
  std::unique_ptr<UiGroups> groups_;
  orsane_benchmark_run::FinishedBenchmark run_;
};

TEST_F(ScoreScreen, AFinishedRunShowsItsScoresAndTheDemoComparisonsDoNot) {
  const std::string text = settle();
  EXPECT_NE(text.find("SCORES"), std::string::npos) << text;
  EXPECT_NE(text.find("DETAILED BREAKDOWN"), std::string::npos) << text;
  EXPECT_NE(text.find("Raytracing Score"), std::string::npos) << text;
  EXPECT_NE(text.find("N/A"), std::string::npos) << "a score the run has no value for";
  EXPECT_NE(text.find("Highscore Submission Disabled"), std::string::npos) << text;
  // The breakdown keeps the total over the run, 4.004 ms; dividing by the number of frames happens
  // only when the pass lines are made.
  EXPECT_EQ(group().breakdown()[orsane_benchmark::category_row(WorkloadCategory::AccelerationStructureBuilds)][14],
            (Duration{0, 4'004'000}));
  for (const std::uint8_t kind : {8, 9}) {
    leave_and_return();
    // The kind changes between two visits, after the frame that left the screen, so each kind is
    // seen from the first frame of its own visit.
    harness_.app.run->kind = kind;
    EXPECT_EQ(settle().find("SCORES"), std::string::npos) << int{kind};
  }
}

TEST_F(ScoreScreen, TheTriggersStepTheTabsAndShowingAgainStartsOnScores) {
  (void)settle();
  EXPECT_EQ(group().selected_tab(), ScoreTab::Scores);
  step(7);
  // FRAME TIMES and POWER come next; without metrics POWER is disabled and skipped.
  EXPECT_EQ(group().selected_tab(), ScoreTab::FrameTimes);
  step(7);
  EXPECT_EQ(group().selected_tab(), ScoreTab::DetailedBreakdown);
  const std::string text = harness_.frame(*groups_);
  EXPECT_NE(text.find("1.001ms"), std::string::npos) << "4.004 ms over four frames: " << text;
  leave_and_return();
  (void)settle();
  EXPECT_EQ(group().selected_tab(), ScoreTab::Scores);
}

TEST_F(ScoreScreen, EachBreakdownRowShowsItsTimeBesideItsName) {
  step(6);
  step(6);
  ASSERT_EQ(group().selected_tab(), ScoreTab::DetailedBreakdown);
  (void)settle();
  // Found again after settle(), because the tab's frame belongs to the tab that is now selected.
  const ImGuiWindow* frame = tab_frame();
  ASSERT_NE(frame, nullptr);
  const auto& rows = group().breakdown_rows();
  // Without this the loop would pass on an empty list and prove nothing.
  ASSERT_FALSE(rows.empty());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Rect& name = rows[i].name;
    const Rect& time = rows[i].time;
    EXPECT_GE(time.min.x, name.max.x) << i << ": the time stands after the name, not over it";
    EXPECT_GE(time.min.x, frame->InnerClipRect.Min.x) << i;
    EXPECT_LE(time.max.x, frame->InnerClipRect.Max.x) << i << ": the time is past the tab's clip";
    // The rectangles only say where the time should stand. This line looks at what was actually
    // drawn there, so text that was clipped or never painted fails too.
    EXPECT_TRUE(testing::painted(time).text.has_value()) << i << ": no glyph of the time was drawn";
  }
}

// Whether the last frame painted a vertex of exactly `colour`.
bool painted_colour(ImU32 colour) {
  // Searches the vertices of the last rendered frame and returns false when there is none. The
  // packed colour must match exactly, alpha included, so a dimmed or faded version of a colour
  // counts as a different one.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
      if (vertex.col == colour) return true;
    }
  }
  return false;
}

TEST(ScoreTiers, EachBadgeLightsOncePastItsThreshold) {
  const ImU32 lit = IM_COL32(255, 255, 255, 255);
  const ImU32 grey = IM_COL32(89, 89, 89, 26);
  // The thresholds themselves do not light a badge: 1500 is still grey and 1501 lights the first,
  // 13500 lights two and 13501 all three. A run without a score has three grey badges. The last
  // case shows that scores far beyond the scale change nothing more.
  const struct {
    std::optional<std::uint32_t> score;
    std::array<ImU32, 3> tints;
  } cases[] = {
      {std::nullopt, {grey, grey, grey}}, {1500, {grey, grey, grey}}, {1501, {lit, grey, grey}},
      {13500, {lit, lit, grey}},          {13501, {lit, lit, lit}},   {40000, {lit, lit, lit}},
  };
  for (const auto& c : cases) EXPECT_EQ(tier_badge_tints(c.score), c.tints) << c.score.value_or(0);
}

TEST_F(ScoreScreen, TheBreakdownCardsStandBetweenTheirTierBadges) {
  step(6);
  step(6);
  ASSERT_EQ(group().selected_tab(), ScoreTab::DetailedBreakdown);
  (void)settle();
  // Acceleration-structure builds scored 12,000 (0.8 of the scale): bronze
  // and silver in their own colours, gold faint.
  const auto [bronze, silver, gold] = tier_badge_colours();
  // Acceleration-structure builds is the only category with time in this run, so its card is the
  // only one on the tab and each colour found comes from its badges.
  EXPECT_TRUE(painted_colour(bronze));
  EXPECT_TRUE(painted_colour(silver));
  EXPECT_FALSE(painted_colour(gold));
  // A faint badge is its own colour multiplied by the grey tint of 89 with an alpha of 26. For
  // gold, 255, 204 and 51 become 89, 71 and 17 in integer division.
  EXPECT_TRUE(painted_colour(IM_COL32(255 * 89 / 255, 204 * 89 / 255, 51 * 89 / 255, 26)));
  // The compact cards of the SCORES tab carry no badges.
  step(7);
  // Two steps forward from the breakdown pass SETTINGS and wrap round to SCORES.
  step(7);
  ASSERT_EQ(group().selected_tab(), ScoreTab::Scores);
  (void)settle();
  EXPECT_FALSE(painted_colour(bronze));
  EXPECT_FALSE(painted_colour(silver));
}

TEST_F(ScoreScreen, SelectingAPassLineDescribesThePass) {
  (void)settle();
  // The left trigger wraps from SCORES to SETTINGS, then back to the breakdown.
  step(6);
  step(6);
  ASSERT_EQ(group().selected_tab(), ScoreTab::DetailedBreakdown);
  std::string text = settle();
  // The first listed score is described until a pass line is picked.
  const std::string score_text = score_description(Score::RayTracing);
  EXPECT_NE(text.find(score_text), std::string::npos) << text;
  ImGuiWindow* tab = tab_frame();
  ASSERT_NE(tab, nullptr);
  // The pass lines stand right of the 300-point card, the first at the top.
  const ImVec2 start = tab->DC.CursorStartPos;
  // Aims 10 points into the first pass line and 6 points below its top, measured from where the
  // tab's content starts. A change to the card width moves the target.
  text = click(ImVec2(start.x + 300.0F + ImGui::GetStyle().ItemSpacing.x + 10.0F, start.y + 6.0F));
  // The first number separates pass lines (1) from cards (0), and the second is the pass's bucket:
  // 14 for the "build tlas" work in the fixture's run.
  EXPECT_EQ(group().selected_item(), (ScoreItem{1, 14}));
  // One more frame, so that the text comes from a drawing that began with the new selection
  // already made.
  text = harness_.frame(*groups_);
  EXPECT_EQ(text.find(score_text), std::string::npos) << text;
  EXPECT_NE(text.find(bucket_pass_label(14)), std::string::npos) << text;
}

TEST_F(ScoreScreen, ExportAndBackToStartPostTheirEvents) {
  (void)settle();
  // The points are taken after settle(), because the page window exists only once it has been
  // drawn.
  const auto exported = status_row_point("score_screen", kExportFromRight);
  const auto back = status_row_point("score_screen", kBackFromRight);
  ASSERT_TRUE(exported && back);
  (void)harness_.posted();
  (void)click(*exported);
  EXPECT_EQ(harness_.posted(), (std::vector<AppEventKind>{AppEventKind::ExportResults}));
  (void)click(*back);
  // posted() hands over the events since its last call and empties the queue; otherwise
  // ExportResults would appear in this list again.
  EXPECT_EQ(harness_.posted(), (std::vector<AppEventKind>{AppEventKind::ReturnToStart}));
  // Escape goes back as Back to start does (it did nothing here).
  (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_ESCAPE));
  (void)harness_.frame(*groups_);
  EXPECT_EQ(harness_.posted(), (std::vector<AppEventKind>{AppEventKind::ReturnToStart}));
}

TEST_F(ScoreScreen, RetryIsOfferedOnlyAfterAFailureAndCancelKeepsTheDialogClosedForTheVisit) {
  auto status = std::make_shared<SubmissionStatus>();
  // The run shares the status with the test, so each later status->set() is seen by the screen
  // without touching run_ again.
  run_.submission_status = status;
  status->set(SubmissionStatus::Submitted{"", {}});
  std::string text = settle();
  EXPECT_NE(text.find("Submitted!"), std::string::npos) << text;
  // Dear ImGui keeps a window once it has been created, so null here means that the dialog has not
  // been opened at all so far. From the first failure on, the test has to check Active instead.
  EXPECT_EQ(ImGui::FindWindowByName("submission_failed"), nullptr) << "a stored run is not offered again";

  status->set(SubmissionStatus::Failed{"no network"});
  leave_and_return();
  (void)settle();
  ImGuiWindow* dialog = ImGui::FindWindowByName("submission_failed");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->Active);
  (void)harness_.posted();
  // The dialog's buttons are the last thing in it, so their middle is found 20 points above the
  // bottom of its content. Retry is 140 points wide, with its middle at 70; Cancel follows 8
  // points later, with its middle at 140 + 8 + 70 = 218. Both points are kept for later clicks,
  // when the dialog may no longer be drawn.
  const float row = dialog->DC.CursorMaxPos.y - 20.0F;
  const float left = dialog->Pos.x + dialog->WindowPadding.x;
  (void)click(ImVec2(left + 70.0F, row));
  EXPECT_EQ(harness_.posted(), (std::vector<AppEventKind>{AppEventKind::SubmitResults}));

  // The retried submission succeeded without an id: the dialog goes and Retry sends nothing more.
  status->set(SubmissionStatus::Submitted{"", {}});
  (void)click(ImVec2(left + 70.0F, row));
  // The status changed before the click, so the dialog is already gone when the press arrives and
  // the click lands where Retry used to be.
  EXPECT_TRUE(harness_.posted().empty());
  EXPECT_FALSE(ImGui::FindWindowByName("submission_failed")->Active);

  status->set(SubmissionStatus::Failed{"no network"});
  (void)settle();
  // A second failure opens the dialog again within the same visit, because until now it was closed
  // by a success and not by Cancel.
  ASSERT_TRUE(ImGui::FindWindowByName("submission_failed")->Active);
  (void)click(ImVec2(left + 140.0F + 8.0F + 70.0F, row));
  text = settle();
  // After Cancel the status is still a failure, yet the dialog stays shut. The refusal is
  // remembered for this visit only, as the return below shows.
  EXPECT_FALSE(ImGui::FindWindowByName("submission_failed")->Active);
  EXPECT_NE(text.find("Submission failed"), std::string::npos) << "the row still says so: " << text;
  leave_and_return();
  (void)settle();
  EXPECT_TRUE(ImGui::FindWindowByName("submission_failed")->Active) << "a new visit opens it again";
}

// The score screen over a run that a real session finished and submitted to
// the score service's stand-in. The test answers the screen's events as the
// program's run hooks do: SubmitResults with `RunSession::submit`,
// ExportResults with `export_results` through the desktop's save dialog.
class SubmittedScoreScreen : public ScoreScreen {
 protected:
  static constexpr orsane_benchmark_run::BenchmarkKind kKind = orsane_benchmark_run::BenchmarkKind::RayTracingInline;

  void SetUp() override {
    // The base fixture comes first here and last in TearDown, so the screen exists for as long as
    // the session that feeds it.
    ScoreScreen::SetUp();
    orsane_benchmark_run::RendererRegistry::instance().provide(kKind);
    storage_ = std::make_shared<orsane_benchmark_run::RunStorage>(dir_.path() / "runs");
    // The service reads the user from the token only to list runs; uploads take any.
    storage_->set_token("eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1In0.sig");
  }
  void TearDown() override {
    // quit() waits for work that the session still has under way. It comes before the renderer is
    // withdrawn, so nothing is running when the registry entry goes.
    session_.quit();
    orsane_benchmark_run::RendererRegistry::instance().withdraw(kKind);
    ScoreScreen::TearDown();
  }

  // Runs a pass of three frames to its end and waits for its submission to
  // the service listening now; the screen then shows it.
  void finish_run() {
    auto start =
        orsane_benchmark_run::testing::run_start(kKind, {orsane_core::BenchmarkDuration::RecordedFrames{3}}, storage_);
    // Taken before start is moved into the session on the next line; the driver needs the names
    // afterwards.
    auto names = start.bucketing.names;
    ASSERT_TRUE(session_.start(std::move(start), orsane_benchmark_run::SignIn::SignedIn).has_value());
    orsane_benchmark_run::testing::RunDriver driver(*session_.benchmark(), *names, 1);
    // The limit of 20 updates makes a run that never finishes fail the check below instead of
    // hanging the test.
    for (int i = 0; i < 20 && session_.benchmark()->finished() == nullptr; ++i) driver.update();
    ASSERT_NE(session_.benchmark()->finished(), nullptr);
    // Ending the run starts its submission, and the quit() after it waits until that has been
    // answered. Only then is the run handed to the screen, which therefore never sees it pending
    // here.
    ASSERT_TRUE(session_.finished(no_report()).has_value());
    session_.quit();
    // The finished benchmark belongs to the session. The screen has to be pointed elsewhere before
    // the session lets that run go, as the retry test does before it calls leave().
    harness_.app.finished = session_.benchmark()->finished();
    harness_.app.run->kind = static_cast<std::uint8_t>(kKind);
  }

  // Answers what the screen posted since the last call; each submission is
  // waited for.
  void answer_posted_events() {
    // Reading the events also empties the queue, so each press is answered once. Waiting after
    // submit() means that the status is settled before the caller looks at the row.
    for (const AppEventKind kind : harness_.posted()) {
      if (kind == AppEventKind::SubmitResults) {
        EXPECT_TRUE(session_.submit(storage_));
        session_.quit();
      } else if (kind == AppEventKind::ExportResults) {
        orsane_benchmark_run::export_results(session_.benchmark(), orsane_app::results_save_dialog(), no_report());
      }
    }
  }

  // A press of the failed-submission dialog's Retry button, drawn or not,
  // and the answer to what it posted.
  void press_retry() {
    (void)settle();
    // The position is remembered while the dialog is open. When it is closed the old point is
    // used, so the click still falls where Retry was and shows that nothing is sent.
    if (ImGuiWindow* dialog = ImGui::FindWindowByName("submission_failed"); dialog != nullptr && dialog->Active) {
      retry_at_ = ImVec2(dialog->Pos.x + dialog->WindowPadding.x + 70.0F, dialog->DC.CursorMaxPos.y - 20.0F);
    }
    ASSERT_TRUE(retry_at_.has_value()) << "the dialog was never shown";
    (void)click(*retry_at_);
    answer_posted_events();
  }

  static orsane_result_files::ReportGenerator no_report() {
    // Fails each time it is called, so a run exported with this generator has no report among its
    // files.
    return
        [](orsane_pdf_report::ReportTheme) -> std::expected<std::vector<std::uint8_t>, orsane_pdf_report::ReportError> {
          return std::unexpected(orsane_pdf_report::ReportError{});
        };
  }

  // The uploads the service was asked to start.
  static std::size_t uploads(const orsane_score_submission::testing::FakeService& service) {
    std::size_t count = 0;
    // The comparison adds 1 or 0. Only the request that starts an upload is counted, since one
    // chunked upload makes further requests after it.
    for (const auto& request : service.requests()) count += request["path"] == "/v0/submit-chunked-start";
    return count;
  }

  // Declared before the storage and the session and therefore destroyed after them, so the folder
  // outlives what writes into it.
  tavik_foundation::testing::TempDir dir_{"orsane-score-screen"};
  std::shared_ptr<orsane_benchmark_run::RunStorage> storage_;
  orsane_benchmark_run::RunSession session_{{.command_line_run = false, .loop_count = 1}, std::nullopt};
  std::optional<ImVec2> retry_at_;
};

// The service refuses every upload.
nlohmann::json refusing_service() {
  // The nested braces give an object whose "rules" is an array with one rule in it; nlohmann's
  // json turns the list of name and value pairs into that rule. It matches only the start of an
  // upload, which is enough to fail the whole submission.
  return {{"rules", {{{"method", "POST"}, {"prefix", "/v0/submit-chunked-start"}, {"status", 503}}}}};
}

TEST_F(SubmittedScoreScreen, RetrySendsOneMoreSubmissionAfterAFailureAndNoneAfterASuccess) {
  using orsane_score_submission::testing::FakeService;
  // The stored reply of a success without a score id.
  const nlohmann::json without_id = {{"rules",
                                      {{{"method", "POST"},
                                        {"prefix", "/v3/submit-chunked-end/"},
                                        {"status", 200},
                                        {"body", R"({"id": "", "newly_unlocked_achievements": []})"},
                                        {"content_type", "application/json"}}}}};
  // The last column counts the uploads that the second service has seen after both presses. It is
  // 2 only where the retry failed as well; after either kind of success the second press adds
  // nothing.
  const struct {
    const char* name;
    nlohmann::json retried_to;  // the service that answers the retried submission
    std::string row;            // the status row after it
    std::size_t after_second_press;
  } cases[] = {
      {"failed again", refusing_service(), "Submission failed", 2},
      {"submitted", nlohmann::json::object(), "View Your Result", 1},
      {"submitted without an id", without_id, "Submitted!", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness_.app.finished = &run_;  // the screen's run until the next one finishes
    // By now the screen points at run_ again. Both this call and the frame drawn while leaving
    // would otherwise come while it still showed the session's previous run.
    session_.leave();
    leave_and_return();
    // Forgets the point from the case before, so press_retry() must find the dialog open again in
    // this one.
    retry_at_.reset();
    {
      // The inner block ends the refusing service before the next one starts, so the retry can
      // only reach the second service.
      const FakeService failing(refusing_service());
      finish_run();
      ASSERT_EQ(uploads(failing), 1U) << "the run's own submission";
      EXPECT_NE(settle().find("Submission failed"), std::string::npos);
    }
    // A fresh service with its own list of requests, so the run's first submission is not in the
    // counts below.
    const FakeService service(c.retried_to);
    press_retry();
    EXPECT_EQ(uploads(service), 1U) << "one press, one submission";
    EXPECT_NE(settle().find(c.row), std::string::npos) << c.row;
    // Pressed again where Retry was: only a failure sends the run once more.
    press_retry();
    EXPECT_EQ(uploads(service), c.after_second_press);
  }
}

TEST_F(SubmittedScoreScreen, ExportWritesTheResultsZipWhereTheDesktopsDialogSays) {
  // `zenity` and `xdg-user-dir` of the test's own, first on PATH: the dialog
  // proposes a name in the test's documents folder and answers with the
  // path it was given.
  const std::filesystem::path bin = dir_.path() / "bin";
  const std::filesystem::path documents = dir_.path() / "Documents";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(documents);
  // Given without an extension on purpose, so that the export has to add one.
  const std::filesystem::path chosen = dir_.path() / "results";
  const auto write_program = [&](const std::string& name, const std::string& body) {
    // The stream is a temporary that closes at the end of this statement. The script is then
    // complete and no longer open for writing when it is run; Linux refuses to execute a file that
    // is.
    std::ofstream(bin / name) << "#!/bin/sh\n" << body;
    ::chmod((bin / name).c_str(), 0755);
  };
  write_program("xdg-user-dir", "echo '" + documents.string() + "'\n");
  write_program("zenity", "echo '" + chosen.string() + "'\n");
  {
    // The service is needed only while the run is finished and submitted. The export later works
    // from the session's benchmark and the storage.
    const orsane_score_submission::testing::FakeService service;
    finish_run();
  }
  (void)settle();
  const auto exported = status_row_point("score_screen", kExportFromRight);
  ASSERT_TRUE(exported.has_value());
  (void)harness_.posted();
  (void)click(*exported);
  // Copied into a string because setenv() may invalidate the pointer that getenv() returned, and
  // the old value is needed again to restore PATH. The changed PATH covers only the call that
  // opens the dialog.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  answer_posted_events();
  ::setenv("PATH", path.c_str(), 1);

  // The dialog's answer had no extension: the zip's is added.
  const std::filesystem::path zip = chosen.string() + ".zip";
  ASSERT_TRUE(std::filesystem::exists(zip));
  // testzip() returns None when every member's checksum is right. The script then prints two
  // lines, the member names in archive order and the number of lines in the frame table.
  const auto listed =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c",
                                              "import sys, zipfile\n"
                                              "z = zipfile.ZipFile(sys.argv[1])\n"
                                              "assert z.testzip() is None\n"
                                              "print(' '.join(z.namelist()))\n"
                                              "print(len(z.read('frametimes.csv').decode().splitlines()))\n",
                                              zip.string()});
  ASSERT_TRUE(listed.succeeded()) << listed.start_error << listed.standard_error;
  // The four tables; no report, since this test's report generator makes none.
  // The per-frame table has a heading and the three recorded frames.
  EXPECT_EQ(listed.standard_output, "orsane_results.csv frametimes.csv scores.csv deep_analysis.json\n4\n");
}

TEST_F(ScoreScreen, TheOnlyLineCannotBeSwitchedOffAndAZeroPowerOverlayDrawsWithoutAScale) {
  auto record = std::make_shared<orsane_benchmark::BenchmarkRunRecord>(*run_.record);
  record->frames.simulation_time_ns =
      orsane_datakit::ColumnArray(std::vector<std::uint64_t>{0, 16'000'000, 32'000'000, 48'000'000});
  // Entry 1 of the GPU times is the series of acceleration-structure builds. The others stay empty
  // and get no check box. The last value differs slightly, so the line is not completely flat.
  record->frames.gpu_ns[1] =
      orsane_datakit::ColumnArray(std::vector<std::uint64_t>{1'000'000, 1'000'000, 1'000'000, 1'001'000});
  // Two samples of 0 W: enough to offer the power overlay, because the first sample has a value,
  // but with a largest value of 0 to scale by.
  record->metrics = power_metrics({0.0, 0.0});
  run_.record = record;
  (void)settle();
  step(7);
  ASSERT_EQ(group().selected_tab(), ScoreTab::FrameTimes);
  std::string text = settle();
  EXPECT_NE(text.find("Acceleration Structure Builds"), std::string::npos) << text;
  EXPECT_EQ(text.find("Raytracing"), std::string::npos) << "no time measured, no box: " << text;
  EXPECT_NE(text.find("Overlay Energy Consumption"), std::string::npos) << text;

  ImGuiWindow* tab = tab_frame();
  ASSERT_NE(tab, nullptr);
  const ImVec2 start = tab->DC.CursorStartPos;
  // A check box is a square as high as the font plus the frame padding above and below, so half of
  // this is its middle.
  const float box = ImGui::GetFontSize() + 2.0F * 1.0F;  // the base style's frame padding is 1
  (void)click(ImVec2(start.x + box * 0.5F, start.y + box * 0.5F));
  // This is the only line switched on, and switching it off would leave an empty plot, so the
  // click has no effect.
  EXPECT_TRUE(group().series_enabled(SeriesCategory::AccelerationStructureBuilds)) << "the last line stays";
  // The check boxes' labels are set in the screens' body face.
  const float label_width =
      face_font(Face::Regular)->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0F, "Acceleration Structure Builds").x;
  // Adds up the first box, the space before its label, the label, the 8 points to the next box and
  // half of that box. This works because only one category has a box, so the overlay's comes
  // directly after it.
  const float overlay_x = start.x + box + ImGui::GetStyle().ItemInnerSpacing.x + label_width + 8.0F + box * 0.5F;
  (void)click(ImVec2(overlay_x, start.y + box * 0.5F));
  ASSERT_TRUE(group().series_enabled(SeriesCategory::EnergyUsage));
  // All power drawn is 0: the overlay lies on the axis, and the line is still drawn and hovered.
  (void)settle();
  (void)click(ImVec2(start.x + box * 0.5F, start.y + box * 0.5F));
  // The same click that was ignored before now works, because the overlay is a second line that
  // stays on the plot.
  EXPECT_FALSE(group().series_enabled(SeriesCategory::AccelerationStructureBuilds))
      << "with the overlay on, the line may go";
}

// Two seconds of frames, each with 1 ms of acceleration-structure work.
std::shared_ptr<orsane_benchmark::BenchmarkRunRecord> two_seconds_of_frames(
    const orsane_benchmark::BenchmarkRunRecord& base) {
  auto record = std::make_shared<orsane_benchmark::BenchmarkRunRecord>(base);
  std::vector<std::uint64_t> times;
  // 121 samples from 0 to exactly 2 s. Multiplying before dividing keeps the last one at
  // 2,000,000,000 ns; a rounded step of 16,666,666 ns added up 120 times would fall short of it.
  for (std::uint64_t i = 0; i <= 120; ++i) times.push_back(i * 2'000'000'000ULL / 120);
  record->frames.simulation_time_ns = orsane_datakit::ColumnArray(times);
  record->frames.gpu_ns[1] = orsane_datakit::ColumnArray(std::vector<std::uint64_t>(times.size(), 1'000'000));
  return record;
}

// Fills both the whole and the fractional wheel amount, so code reading either one sees the same
// turn. A positive value means away from the user. Whole notches are used because the integer
// field cuts off fractions.
SDL_Event wheel_event(float notches) {
  SDL_Event event{};
  event.type = SDL_MOUSEWHEEL;
  event.wheel.y = static_cast<Sint32>(notches);
  event.wheel.preciseY = notches;
  return event;
}

TEST_F(ScoreScreen, TheWheelZoomsADragPansAndResetOrANewVisitFitsThePlotAgain) {
  run_.record = two_seconds_of_frames(*run_.record);
  // One frame time for each of the 121 samples in the record.
  run_.frame_times.assign(121, Duration{0, 16'666'667});
  (void)settle();
  step(7);
  ASSERT_EQ(group().selected_tab(), ScoreTab::FrameTimes);
  std::string text = settle();
  EXPECT_NE(text.find(orsane_i18n::translate("reset_plot")), std::string::npos) << text;
  const Rect area = group().plot_area(ScoreTab::FrameTimes);
  ASSERT_GT(area.width(), 100.0F);
  // No range means that the plot is fitted to its data. A value appears only once the user has
  // zoomed or dragged.
  EXPECT_FALSE(group().plot_range(ScoreTab::FrameTimes).has_value());

  // Three notches away from the user, a quarter of the way in: 1.1³ closer about 0.5 s.
  const ImVec2 quarter(area.min.x + area.width() * 0.25F, (area.min.y + area.max.y) * 0.5F);
  (void)harness_.frame(*groups_, {testing::motion_event(quarter)});
  (void)harness_.frame(*groups_, {wheel_event(3.0F)});
  auto range = group().plot_range(ScoreTab::FrameTimes);
  ASSERT_TRUE(range.has_value());
  // The point under the cursor, 0.5 s, stays in place while the distances to both ends shrink by
  // 1.331: 0.5 s becomes 0.376 and 1.5 s becomes 1.127, which gives a range from about 0.124 to
  // 1.627.
  EXPECT_NEAR(range->lo, 0.5 - 0.5 / 1.331, 1e-3);
  EXPECT_NEAR(range->hi, 0.5 + 1.5 / 1.331, 1e-3);
  (void)harness_.frame(*groups_);
  EXPECT_EQ(group().plot_range(ScoreTab::FrameTimes), range) << "no wheel, no change";

  // Dragging to the left by a tenth of the plot shows a tenth of the range later.
  const score_plots::Range zoomed = *range;
  const ImVec2 left(quarter.x - area.width() * 0.1F, quarter.y);
  (void)harness_.frame(*groups_, {testing::button_event(quarter, true)});
  (void)harness_.frame(*groups_, {testing::motion_event(left)});
  (void)harness_.frame(*groups_, {testing::button_event(left, false)});
  range = group().plot_range(ScoreTab::FrameTimes);
  ASSERT_TRUE(range.has_value());
  // The zoomed range is about 1.503 s wide, so the drag moves both ends by about 0.15 s and leaves
  // the width as it was.
  const double tenth = (zoomed.hi - zoomed.lo) * 0.1;
  EXPECT_NEAR(range->lo, zoomed.lo + tenth, 1e-2);
  EXPECT_NEAR(range->hi, zoomed.hi + tenth, 1e-2);
  // The plot draws the view: its bounds are the range.
  (void)harness_.frame(*groups_);
  // plot_range() is the view asked for and plot_bounds() what was last drawn, so a frame has to be
  // drawn before the two can be compared.
  const tavik_interface::PlotBounds drawn = group().plot_bounds(ScoreTab::FrameTimes);
  EXPECT_DOUBLE_EQ(drawn.min_x, range->lo);
  EXPECT_DOUBLE_EQ(drawn.max_x, range->hi);

  // A wheel off the plot does nothing.
  (void)harness_.frame(*groups_, {testing::motion_event(ImVec2(area.max.x + 40.0F, area.max.y + 40.0F))});
  (void)harness_.frame(*groups_, {wheel_event(3.0F)});
  EXPECT_EQ(group().plot_range(ScoreTab::FrameTimes), range);

  // "Reset plot" at the right end of the tab bar, whose 30-point buttons end 31 points above the tab frame.
  ImGuiWindow* page = ImGui::FindWindowByName("score_screen");
  ImGuiWindow* tab = tab_frame();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(tab, nullptr);
  (void)click(ImVec2(page->Pos.x + page->Size.x - page->WindowPadding.x - 10.0F, tab->Pos.y - 31.0F - 15.0F));
  EXPECT_FALSE(group().plot_range(ScoreTab::FrameTimes).has_value()) << "Reset plot";

  (void)harness_.frame(*groups_, {testing::motion_event(quarter)});
  (void)harness_.frame(*groups_, {wheel_event(-2.0F)});
  // The pointer had moved to the reset button, so it was brought back over the plot before the
  // wheel was turned.
  const auto out = group().plot_range(ScoreTab::FrameTimes);
  ASSERT_TRUE(out.has_value());
  // Zooming out is not held at the first sample; the range may run into negative time.
  EXPECT_LT(out->lo, 0.0) << "zoomed out past the start of the data";
  (void)harness_.frame(*groups_);
  EXPECT_DOUBLE_EQ(group().plot_bounds(ScoreTab::FrameTimes).min_x, out->lo) << "the plot shows the room past its data";
  EXPECT_DOUBLE_EQ(group().plot_bounds(ScoreTab::FrameTimes).max_x, out->hi);
  leave_and_return();
  (void)settle();
  EXPECT_FALSE(group().plot_range(ScoreTab::FrameTimes).has_value()) << "a new visit";
}

// Draws the handheld page's rows on their own in a test window, without a run or a group. The
// picked card lives in a variable of the test, and the rows read and change it.
class HandheldRows : public testing::WidgetWindow {
 protected:
  static ImVec2 centre(const Rect& r) { return ImVec2((r.min.x + r.max.x) * 0.5F, (r.min.y + r.max.y) * 0.5F); }
  testing::ScreenFonts fonts_;
};

TEST_F(HandheldRows, ACardRowCopiesTheCardClickedIntoTheSlotAndEndsAtItsLastCard) {
  EXPECT_FLOAT_EQ(handheld_card_width(1048.0F), 250.0F);
  const std::vector<ScoreEntry> items{{3125, Score::RayTracing}, {std::nullopt, Score::Compute}};
  // The slot starts with a card that is not in the row. That way the test can tell drawing, which
  // must leave it alone, from a click, which must replace it.
  std::optional<ScoreEntry> selected = ScoreEntry{7, Score::Energy};
  for (const std::size_t count : {1U, 2U}) {
    SCOPED_TRACE(count);
    std::vector<Rect> rects;
    float after = 0;
    const auto row = [&] {
      rects = score_card_row(std::span<const ScoreEntry>(items).first(count), 100.0F, selected);
      // Continues on the row's line with no spacing, so the cursor shows where the row ended. A
      // gap added after the last card would show up in this position.
      ImGui::SameLine(0, 0);
      after = ImGui::GetCursorScreenPos().x;
    };
    const std::string text = frame(row);
    ASSERT_EQ(rects.size(), count);
    EXPECT_NE(text.find("3125"), std::string::npos) << text;
    // Only the second card lacks a score, so "N/A" must appear with two cards and must not with
    // one.
    EXPECT_EQ(text.find("N/A") != std::string::npos, count == 2) << text;
    EXPECT_FLOAT_EQ(after, rects.back().max.x) << "no space after the last card";
    EXPECT_NEAR(rects[0].width(), 80.0F, 1.0F) << "the compact dial, 0.8 of the card";
    if (count == 2) {
      EXPECT_FLOAT_EQ(rects[1].min.x - rects[0].max.x, kHandheldCardGap);
    }
    EXPECT_EQ(selected, (ScoreEntry{7, Score::Energy})) << "drawing picks nothing";
    // A click replaces the card picked before.
    click(centre(rects.back()), row);
    EXPECT_EQ(selected, items[count - 1]);
    selected = ScoreEntry{7, Score::Energy};
  }
}

TEST_F(HandheldRows, TheDetailHeaderNamesTheCardAndItsCloseControlEmptiesTheSlot) {
  std::optional<ScoreEntry> detail;
  std::optional<DetailHeaderLayout> layout;
  const auto header = [&] { layout = detail_header_row(detail); };
  // The frame's text holds nothing but line breaks, so an empty slot draws no header at all, and
  // the layout stays empty as well.
  EXPECT_EQ(frame(header).find_first_not_of('\n'), std::string::npos);
  EXPECT_FALSE(layout.has_value()) << "no card picked, no header";

  detail = ScoreEntry{3125, Score::AccelerationStructureBuilds};
  const std::string text = frame(header);
  ASSERT_TRUE(layout.has_value());
  EXPECT_NE(text.find("Acceleration Structure Builds"), std::string::npos) << text;
  EXPECT_NE(text.find(score_description(Score::AccelerationStructureBuilds)), std::string::npos) << text;
  // Left to right: the close control, the separator down the row, the texts; all from the row's top.
  EXPECT_LE(layout->close.max.x, layout->separator.min.x);
  EXPECT_LT(layout->separator.max.x, layout->text.min.x);
  EXPECT_FLOAT_EQ(layout->close.min.y, layout->text.min.y);
  EXPECT_FLOAT_EQ(layout->separator.min.y, layout->close.min.y);
  // The separator is as tall as the taller of its neighbours, so it spans the row even when the
  // description wraps over several lines.
  EXPECT_FLOAT_EQ(layout->separator.max.y, std::max(layout->text.max.y, layout->close.max.y));
  EXPECT_LE(layout->text.max.x, 480.0F) << "the description wraps in the window";
  click(centre(layout->text), header);
  EXPECT_TRUE(detail.has_value()) << "the texts are no control";
  click(centre(layout->close), header);
  EXPECT_FALSE(detail.has_value());
}

class CompactScoreScreen : public ScoreScreen {
 protected:
  void SetUp() override {
    ScoreScreen::SetUp();
    // The toggle is set after the base set-up but before a frame is drawn, so the desktop page is
    // never created in these tests. It is shared by the whole process and is switched off before
    // the base fixture is torn down.
    orsane_core::toggles::kCompactInterface.set(true);
  }
  void TearDown() override {
    orsane_core::toggles::kCompactInterface.set(false);
    ScoreScreen::TearDown();
  }
};

TEST_F(CompactScoreScreen, TheHandheldPageShowsItsCardsTheirDetailViewAndPlotsOnlyTheTracingKinds) {
  run_.record = two_seconds_of_frames(*run_.record);
  run_.frame_times.assign(121, Duration{0, 16'666'667});
  // Copied again to add the device and memory that the page prints; the frames from
  // two_seconds_of_frames() come along.
  auto record = std::make_shared<orsane_benchmark::BenchmarkRunRecord>(*run_.record);
  record->data.driver_info.device_name = "Test GPU";
  record->data.system_info.total_memory = "16 GB";
  run_.record = record;
  std::string text = settle();
  EXPECT_EQ(ImGui::FindWindowByName("score_screen"), nullptr) << "no desktop side panel";
  ImGuiWindow* page = ImGui::FindWindowByName("score_screen_compact");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->Active);
  EXPECT_FLOAT_EQ(page->Size.x, 1280.0F) << "the whole area";
  EXPECT_NE(text.find(orsane_i18n::translate("benchmark_results")), std::string::npos) << text;
  EXPECT_NE(text.find("Test GPU"), std::string::npos) << text;
  EXPECT_NE(text.find("16 GB"), std::string::npos) << text;
  EXPECT_NE(text.find("3125"), std::string::npos) << text;
  EXPECT_NE(text.find("12000"), std::string::npos) << text;
  EXPECT_NE(text.find("Highscore Submission Disabled"), std::string::npos) << text;
  EXPECT_EQ(text.find("SCORES"), std::string::npos) << "no tabs: " << text;
  // Also asks whether the child is active, so a plot area left over from an earlier visit does not
  // count. The page pointer stays usable through the whole test, as Dear ImGui keeps its windows
  // between visits.
  const auto has_plot = [&] {
    for (ImGuiWindow* child : page->DC.ChildWindows) {
      if (std::string_view(child->Name).find("compact_plots") != std::string_view::npos && child->Active) return true;
    }
    return false;
  };
  EXPECT_TRUE(has_plot()) << "kind 0 plots its categories";

  // The summary's cards, two to a row, 48 points apart and 48 points between rows.
  const std::vector<ScoreEntry> entries = score_entries(0, run_.record->scores);
  // A copy, so these are the positions before any scrolling, and the later reads through group()
  // can be compared with them.
  const std::vector<Rect> cards = group().handheld_card_rects();
  ASSERT_EQ(cards.size(), entries.size());
  ASSERT_GE(cards.size(), 3U);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    // An odd index is the right-hand card of a row. An even one starts a new row, placed below the
    // taller of the two cards before it.
    if (i % 2 == 1) {
      EXPECT_FLOAT_EQ(cards[i].min.y, cards[i - 1].min.y) << "beside the card before";
      EXPECT_FLOAT_EQ(cards[i].min.x - cards[i - 1].max.x, kHandheldCardGap);
    } else if (i > 0) {
      EXPECT_FLOAT_EQ(cards[i].min.x, cards[0].min.x) << "a row of its own";
      EXPECT_FLOAT_EQ(cards[i].min.y - std::max(cards[i - 2].max.y, cards[i - 1].max.y), kHandheldCardGap);
    }
  }
  ImGuiWindow* scores = nullptr;
  for (ImGuiWindow* child : page->DC.ChildWindows) {
    if (std::string_view(child->Name).find("compact_scores") != std::string_view::npos) scores = child;
  }
  ASSERT_NE(scores, nullptr);
  // The frame scrolls above the plots and the status row; the wheel brings the last card in.
  const float frame_bottom = scores->Pos.y + scores->Size.y;
  // The status row's point is the middle of its buttons, so 20 points less is their top edge, and
  // the score frame must end above it.
  EXPECT_LT(frame_bottom, status_row_point("score_screen_compact", kBackFromRight)->y - 20.0F);
  EXPECT_GT(cards.back().max.y, frame_bottom) << "three rows outgrow a 720-pixel page";
  const ImVec2 inside(scores->Pos.x + 20.0F, scores->Pos.y + 20.0F);
  (void)harness_.frame(*groups_, {testing::motion_event(inside)});
  // Ten turns are more than the content needs. The scroll stops at its end, so the last card must
  // stand wholly above the frame's bottom edge.
  for (int turn = 0; turn < 10; ++turn) (void)harness_.frame(*groups_, {wheel_event(-2.0F)});
  EXPECT_LE(group().handheld_card_rects().back().max.y, frame_bottom + 0.5F);
  EXPECT_GT(group().handheld_card_rects().back().min.y, scores->Pos.y);
  // Scrolls back to the top, which makes the positions copied earlier valid again. The click on
  // the second card below relies on that.
  for (int turn = 0; turn < 10; ++turn) (void)harness_.frame(*groups_, {wheel_event(2.0F)});
  EXPECT_NEAR(cards[0].width(), 0.8F * handheld_card_width(scores->ContentRegionRect.GetWidth()), 1.0F)
      << "a compact card's dial is 0.8 of its width";

  // A click on the second card opens its detail view: the header, no cards.
  const auto centre = [](const Rect& r) { return ImVec2((r.min.x + r.max.x) * 0.5F, (r.min.y + r.max.y) * 0.5F); };
  (void)click(centre(cards[1]));
  ASSERT_TRUE(group().detail().has_value());
  EXPECT_EQ(*group().detail(), entries[1]);
  text = settle();
  // The rectangles describe the cards drawn in the latest frame, so the list is empty while the
  // detail view takes their place.
  EXPECT_TRUE(group().handheld_card_rects().empty());
  ASSERT_TRUE(group().detail_header().has_value());
  EXPECT_NE(text.find(score_description(entries[1].score)), std::string::npos) << text;
  // Copied before the click, because closing the view takes the header's layout away.
  const Rect close = group().detail_header()->close;
  EXPECT_GE(scores->Pos.y + scores->Size.y, group().detail_header()->text.max.y) << "the frame follows the view";
  (void)click(centre(close));
  EXPECT_FALSE(group().detail().has_value()) << "closed";
  (void)settle();
  EXPECT_EQ(group().handheld_card_rects().size(), entries.size()) << "the cards again";
  (void)click(centre(group().handheld_card_rects()[0]));
  // Opens a detail view again so that the next step leaves the page with one open.
  EXPECT_EQ(group().detail(), entries[0]);
  leave_and_return();
  (void)settle();
  EXPECT_FALSE(group().detail().has_value()) << "a new visit starts at the cards";

  // Back to start, at the bottom-right corner as on the desktop page.
  (void)harness_.posted();
  (void)click(*status_row_point("score_screen_compact", kBackFromRight));
  EXPECT_EQ(harness_.posted(), (std::vector<AppEventKind>{AppEventKind::ReturnToStart}));

  // These are the same kinds that list no FRAME TIMES tab on the desktop page. The kind is changed
  // between visits, so each one is laid out from a new visit.
  for (const std::uint8_t kind : {5, 6}) {
    leave_and_return();
    harness_.app.run->kind = kind;
    (void)settle();
    EXPECT_FALSE(has_plot()) << int{kind};
  }
}

}  // namespace
}  // namespace orsane_ui::score_screen
