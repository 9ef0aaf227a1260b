/*
 * Draws the results of a finished benchmark with ImGui: score cards, a per-pass breakdown,
 * frame-time and power plots, the run's settings, and the submission and challenge dialogs.
 * on_show reads the run once into the group's fields, and ui draws from those every frame, so
 * on_show has to come first and app.finished must be set for both. The handheld layout is a single
 * page, while the desktop layout puts the selected tab in the left part of the area. Selection and
 * hover are shared by the cards, the breakdown rows and the description box. Clicks that leave the
 * screen or resend the run are posted as events to app.flow.
 */
#include "orsane_ui/score_screen.hpp"
#include "orsane_ui/result_widgets.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <thread>
#include <utility>

#include "orsane_benchmark/error_report.hpp"
#include "orsane_benchmark_run/benchmark.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_datakit_scores/scores.hpp"
#include "orsane_frame_bucketing/display_names.hpp"
#include "orsane_i18n/translations.hpp"
#include "orsane_integrations/browser.hpp"
#include "orsane_score_submission/service.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "orsane_ui/device_summary.hpp"
#include "orsane_ui/fitted_text.hpp"
#include "orsane_ui/run_overlay.hpp"
#include "orsane_ui/thumbnails.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_interface/score_dial.hpp"

namespace orsane_ui::score_screen {

namespace {

constexpr std::string_view kLogTarget = "orsane::ui::score_screen_group";
// Also a boundary: listed_tabs and the compact page give frame-time plots only to kinds below this
// number.
constexpr std::uint8_t kNrcKind = 5;
constexpr std::uint8_t kPerformanceDemoKind = 8;
constexpr std::uint8_t kPowerDemoKind = 9;
// tier_badge_tints divides by the same 15,000, so a change here has to be made there too if dial
// and badges are to agree.
constexpr std::uint32_t kDialMaximum = 15'000;
constexpr ImU32 kTabFill = IM_COL32(13, 54, 24, 255);
constexpr float kCompactCardWidth = 220.0F;
constexpr float kFullCardWidth = 300.0F;
constexpr float kCompactPlotHeight = 150.0F;
// Shared by status_row, which draws at this height, and compact_results_page, which reserves it.
constexpr float kStatusRowHeight = 40.0F;
// The header's row at most, in points: the tabs below keep their room on a 720-pixel screen.
constexpr float kHeaderRowHeight = 32.0F;
// A compact card's dial radius over the card's width.
constexpr float kCompactDialShare = 0.4F;

bool is_zero(const Duration& duration) { return duration.secs == 0 && duration.nanos == 0; }

const orsane_frame_bucketing::Translate& translator() {
  // Built on first use and kept for the program's life, so the returned reference stays valid. A
  // key without a translation gives no value, leaving the fallback to the function that receives
  // the translator.
  static const orsane_frame_bucketing::Translate translate = [](std::string_view locale, std::string_view key) {
    auto text = orsane_i18n::try_translate(locale, key);
    return text ? std::optional<std::string>(text->str()) : std::nullopt;
  };
  return translate;
}

std::string bucket_name(std::uint8_t bucket) {
  return orsane_frame_bucketing::bucket_display_name(static_cast<orsane_frame_bucketing::BudgetCategory>(bucket),
                                                     orsane_i18n::current_locale(), translator());
}

// Scales all four channels, alpha included, so dimmed text also turns more transparent.
ImU32 dimmed(ImU32 colour, float factor) {
  const auto channel = [&](int shift) {
    // The added 0.5 rounds to the nearest step, and the clamp keeps a factor above 1 from spilling
    // into the neighbouring channel.
    const float value = static_cast<float>((colour >> shift) & 0xFF) * factor + 0.5F;
    return static_cast<ImU32>(std::clamp(value, 0.0F, 255.0F)) << shift;
  };
  return channel(IM_COL32_R_SHIFT) | channel(IM_COL32_G_SHIFT) | channel(IM_COL32_B_SHIFT) | channel(IM_COL32_A_SHIFT);
}

bool category_has_time(orsane_frame_bucketing::WorkloadCategory category, const PassBreakdown& breakdown) {
  const auto& row = breakdown.at(orsane_benchmark::category_row(category));
  for (std::size_t bucket = 0; bucket < row.size(); ++bucket) {
    // Time in the uncategorized bucket does not count: a category with nothing else gets no row in
    // the breakdown.
    if (bucket != orsane_benchmark::kUncategorizedBucket && !is_zero(row[bucket])) return true;
  }
  return false;
}

// A borrowed pointer; the run keeps the status. The functions that take it treat null as a run
// that is not being submitted.
const SubmissionStatus* status_of(const orsane_benchmark_run::FinishedBenchmark& run) {
  return run.submission_status.get();
}

// The GPU the run was made on, as its record names it; else the device of this program.
std::string device_name(const ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run) {
  if (run.record && !run.record->data.driver_info.device_name.empty()) return run.record->data.driver_info.device_name;
  return app.render_device.device_name;
}

// Indexed by tier, lowest first, in the same order as the thresholds in tier_badge_tints.
constexpr std::array<ImU32, 3> kBadgeColours{IM_COL32(184, 115, 51, 255), IM_COL32(192, 192, 192, 255),
                                             IM_COL32(255, 204, 51, 255)};
constexpr ImU32 kBadgeLit = IM_COL32(255, 255, 255, 255);
// An alpha of 26 leaves about a tenth of the badge's strength, so a tier not reached is a faint
// outline of its place.
constexpr ImU32 kBadgeUnlit = IM_COL32(89, 89, 89, 26);

ImU32 tinted(ImU32 colour, ImU32 tint) {
  const auto channel = [&](int shift) {
    // A channel product over 255: a white tint changes nothing, while the unlit tint turns a red
    // of 184 into 64.
    return (((colour >> shift) & 0xFF) * ((tint >> shift) & 0xFF) / 255) << shift;
  };
  return channel(IM_COL32_R_SHIFT) | channel(IM_COL32_G_SHIFT) | channel(IM_COL32_B_SHIFT) | channel(IM_COL32_A_SHIFT);
}

// A round medal of `side` points square at the cursor: the tier's colour,
// a darker ring inside its edge, tinted by `tint`.
void tier_badge(std::size_t tier, float side, ImU32 tint) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 centre(at.x + side * 0.5F, at.y + side * 0.5F);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 colour = tinted(kBadgeColours[tier], tint);
  draw->AddCircleFilled(centre, side * 0.5F, colour);
  draw->AddCircle(centre, side * 0.36F, tinted(dimmed(kBadgeColours[tier], 0.7F), tint), 0, side * 0.06F);
  // Shapes added to the draw list do not move the cursor; this reserves the badge's square in the
  // layout.
  ImGui::Dummy(ImVec2(side, side));
}

}  // namespace

tavik_interface::ScoreDial score_dial(const ScoreEntry& entry, float radius) {
  // The track stands out from the dark panel and from the white card alike.
  tavik_interface::ScoreDial dial(entry.value.value_or(0), kDialMaximum, score_dial_label(entry.score),
                                  palette::kOrange, palette::kMidGreen);
  dial.radius = radius;
  dial.circle_width = 0.2F;
  const TextSizes sizes = create_text_styles();
  // Keeps the scale's text in the same proportion to the current font as the small style has to
  // the body style.
  dial.scale_text_size = ImGui::GetFontSize() * sizes.small / sizes.body;
  // A missing score is drawn as an empty dial, and this text keeps it from being read as a real
  // zero.
  if (!entry.value) dial.value_text(orsane_i18n::translate("N/A"));
  return dial;
}

// The kind's definition sets which scores appear and in what order. One the run did not deliver
// stays in the list without a value, so its card is still drawn.
std::vector<ScoreEntry> score_entries(std::uint8_t kind, const orsane_highscore_api::Scores& scores) {
  std::vector<ScoreEntry> entries;
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(static_cast<orsane_core::BenchmarkKind>(kind));
  for (const Score score : definition.scores) {
    ScoreEntry entry{std::nullopt, score};
    if (auto found = scores.values.find(score); found != scores.values.end()) entry.value = found->second;
    entries.push_back(entry);
  }
  return entries;
}

// A failure is reported and answered with a default breakdown, so the rest of the screen can still
// open.
PassBreakdown pass_breakdown(const orsane_benchmark::BenchmarkRunRecord& record) {
  auto data = orsane_benchmark::RunData::gpu_scope_durations(record);
  if (!data) {
    orsane_benchmark::log_and_report(kLogTarget, "Could not break the run down per pass",
                                     orsane_benchmark::ChainedError(data.error()), __FILE__, __LINE__);
    return PassBreakdown{};
  }
  return data->cells();
}

// Keeps the order of the entries. Each row returned has a workload category, which breakdown_tab
// relies on when it dereferences the category without a test.
std::vector<ScoreEntry> breakdown_entries(const std::vector<ScoreEntry>& entries, const PassBreakdown& breakdown) {
  std::vector<ScoreEntry> rows;
  for (const ScoreEntry& entry : entries) {
    const auto category = workload_category_of_score(entry.score);
    if (category && category_has_time(*category, breakdown)) rows.push_back(entry);
  }
  return rows;
}

bool has_power_data(const MetricsColumns& metrics) {
  if (metrics.sample_time_ns.size() == 0) return false;
  // Only the first reading of each column is looked at. A column that starts with a null counts as
  // absent even if later rows hold values.
  for (const auto* column : {&metrics.gpu_power_w, &metrics.board_power_w, &metrics.soc_power_w}) {
    if (column->size() > 0 && !column->is_null(0)) return true;
  }
  return false;
}

// Decides which tabs exist and which can be opened. Frame times and power are listed but greyed
// out when their data is missing, whereas the breakdown is left out entirely. Kind 3 with no times
// and no power gives Scores, Frame Times (off), Power (off) and Settings.
std::vector<TabListing> listed_tabs(std::uint8_t kind, const std::vector<ScoreEntry>& entries,
                                    const PassBreakdown& breakdown, bool power_data) {
  bool any_time = false;
  for (const auto& row : breakdown) {
    // Counts time in every bucket, uncategorized included, unlike category_has_time.
    for (const Duration& cell : row) any_time = any_time || !is_zero(cell);
  }
  std::vector<TabListing> tabs{{ScoreTab::Scores, true}};
  if (kind < kNrcKind) tabs.push_back({ScoreTab::FrameTimes, any_time});
  if (kind != kNrcKind) tabs.push_back({ScoreTab::Power, power_data});
  if (!breakdown_entries(entries, breakdown).empty()) tabs.push_back({ScoreTab::DetailedBreakdown, true});
  tabs.push_back({ScoreTab::Settings, true});
  return tabs;
}

std::string tab_label(ScoreTab tab) {
  switch (tab) {
    case ScoreTab::Scores: return orsane_i18n::translate("SCORES");
    case ScoreTab::DetailedBreakdown: return orsane_i18n::translate("DETAILED BREAKDOWN");
    case ScoreTab::FrameTimes: return orsane_i18n::translate("FRAME TIMES");
    case ScoreTab::Power: return orsane_i18n::translate("POWER");
    case ScoreTab::Settings: return orsane_i18n::translate("benchmark_settings_tab");
  }
  return {};
}

// Only the two tabs that listed_tabs can disable have a reason to show.
std::string tab_disabled_text(ScoreTab tab) {
  switch (tab) {
    case ScoreTab::FrameTimes: return orsane_i18n::translate("No frame data available");
    case ScoreTab::Power: return orsane_i18n::translate("power_data_unavailable");
    default: return {};
  }
}

std::string pass_time_text(const Duration& average) {
  // Anything below a microsecond is cut off, so 999 ns prints as 0.
  const std::uint64_t micros = average.secs * 1'000'000ULL + average.nanos / 1000U;
  // Exactly 1000 still prints as microseconds; 1500 becomes "1.5ms".
  if (micros > 1000) return fmt::format("{}ms", static_cast<float>(micros) / 1000.0F);
  return fmt::format("{}\u03bcs", micros);
}

std::vector<orsane_benchmark::BucketAverage> pass_lines(orsane_frame_bucketing::WorkloadCategory category,
                                                        const PassBreakdown& breakdown, std::uint64_t frame_count) {
  // A run without frame times is counted as one frame, so the frame count handed on is never zero.
  const orsane_benchmark::CategoryCursor cursor{breakdown.at(orsane_benchmark::category_row(category)),
                                                std::max<std::uint64_t>(frame_count, 1)};
  return orsane_benchmark::RunData::chart_bucket_averages(cursor);
}

// Fills rows from the top and leaves the remainder for the last: 7 cards in 3 columns give 3, 3,
// 1.
std::vector<std::size_t> card_rows(std::size_t cards, std::size_t columns) {
  std::vector<std::size_t> rows;
  // With zero columns the loop below would take nothing off each time and never end.
  if (columns == 0) return rows;
  for (std::size_t left = cards; left > 0; left -= std::min(left, columns)) rows.push_back(std::min(left, columns));
  return rows;
}

// Tries three columns down to one and keeps the layout with the widest cards that fit the area.
// extent gives a card's real size for a wanted width and may return something wider, so both are
// considered. All lengths must be in the same unit.
CardGrid fit_card_grid(std::size_t cards, ImVec2 area, float spacing, float widest,
                       const std::function<ImVec2(float)>& extent) {
  const float narrowest = 0.25F * widest;
  CardGrid best{1, 0.0F};
  // With no cards the clamp still yields one column. The counter is unsigned but stops at 0, since
  // the condition asks for at least 1.
  for (std::size_t columns = std::clamp<std::size_t>(cards, 1, 3); columns >= 1; --columns) {
    const auto across = static_cast<float>(columns);
    // Division rounded up: 7 cards in 3 columns need 3 rows.
    const auto down = static_cast<float>((cards + columns - 1) / columns);
    const auto fits = [&](float width) {
      const ImVec2 card = extent(width);
      return across * std::max(width, card.x) + (across - 1.0F) * spacing <= area.x &&
             down * card.y + (down - 1.0F) * spacing <= area.y;
    };
    // Narrower cards wrap their titles onto more lines, so a card's height
    // does not shrink with its width throughout: the widths are tried from
    // the widest down, in fiftieths.
    float width = 0.0F;
    // The first width that fits ends the search, because width is then no longer 0.
    for (int step = 0; step <= 50 && width == 0.0F; ++step) {
      const float tried = widest * (1.0F - static_cast<float>(step) / 50.0F);
      // Widths under a quarter of the widest are refused, so from step 38 on (0.24 of the widest)
      // nothing is accepted.
      if (tried >= narrowest && fits(tried)) width = tried;
    }
    // Ties go to more columns: fewer rows.
    if (width > best.width) best = CardGrid{columns, width};
  }
  // Too small an area: the cards keep a readable size and the tab scrolls.
  if (best.width < narrowest) best = CardGrid{1, narrowest};
  return best;
}

// Half of what the row leaves free: 3 cards of 220 with gaps of 15 take 690 of 1000, so the row
// starts at 155. A row wider than the space starts at 0.
float row_leading_space(float available, std::size_t cards, float card_width, float spacing) {
  const auto n = static_cast<float>(cards);
  return std::max((available - card_width * n - (n - 1.0F) * spacing) * 0.5F, 0.0F);
}

StatusButton status_button(const SubmissionStatus* status) {
  using State = SubmissionStatus::State;
  if (status == nullptr) return {orsane_i18n::translate("Highscore Submission Disabled"), false};
  // Text and enabled flag are chosen in one read, so they describe the same state.
  return status->read([](const State& state) -> StatusButton {
    if (std::holds_alternative<SubmissionStatus::Pending>(state)) {
      return {orsane_i18n::translate("Submitting result"), false};
    }
    if (std::holds_alternative<SubmissionStatus::Failed>(state)) {
      return {orsane_i18n::translate("Submission failed"), false};
    }
    // Pending and Failed are ruled out above. std::get throws on any other alternative, so a state
    // added later needs its own branch before this line.
    if (std::get<SubmissionStatus::Submitted>(state).submission_id.empty()) {
      return {orsane_i18n::translate("Submitted!"), false};
    }
    return {orsane_i18n::translate("View Your Result"), true};
  });
}

// Both the dialog's appearance and the retry press are decided by this test; a missing status
// gives false.
bool retry_offered(const SubmissionStatus* status) {
  return status != nullptr && status->read([](const SubmissionStatus::State& state) {
    return std::holds_alternative<SubmissionStatus::Failed>(state);
  });
}

score_plots::Readout settings_rows(std::uint8_t kind, const orsane_highscore_api::BenchmarkRunInfo& run,
                                   std::uint8_t backend) {
  return settings_rows(orsane_core::BenchmarkDefinition::for_kind(static_cast<orsane_core::BenchmarkKind>(kind)), run,
                       backend);
}

score_plots::Readout settings_rows(const orsane_core::BenchmarkDefinition& definition,
                                   const orsane_highscore_api::BenchmarkRunInfo& run, std::uint8_t backend) {
  using orsane_core::SettingKind;
  score_plots::Readout rows;
  rows.emplace_back(orsane_i18n::translate("benchmark"), orsane_i18n::translate(definition.name));
  rows.emplace_back(orsane_i18n::translate("overlay.backend"), hw_overlay::backend_text(backend));
  // Adjustable and fixed settings are merged, so a setting listed in both shows once. They are
  // sorted first because std::unique removes only neighbouring duplicates, and the sort also sets
  // the order of the rows.
  std::vector<SettingKind> settings(definition.adjustable.begin(), definition.adjustable.end());
  settings.insert(settings.end(), definition.fixed.begin(), definition.fixed.end());
  std::ranges::sort(settings);
  settings.erase(std::unique(settings.begin(), settings.end()), settings.end());
  for (const SettingKind setting : settings) {
    std::optional<std::string> value;
    if (setting == SettingKind::ResolutionScale) {
      if (run.render_resolution_scale) {
        // A stored scale of 0.67 reads "67 %"; rounding removes the small error of the float.
        value = fmt::format("{} %", std::lround(static_cast<double>(*run.render_resolution_scale) * 100.0));
      }
    } else {
      value = orsane_core::record_value_text(setting, run);
      // The recorded text is itself used as a translation key.
      if (value) value = orsane_i18n::translate(*value);
    }
    // A setting for which the run holds no value gets no row.
    if (value) rows.emplace_back(orsane_i18n::translate(orsane_core::setting_key(setting)), std::move(*value));
  }
  return rows;
}

// A tier lights only strictly above its threshold: 1,500 of 15,000 is exactly 0.1 and lights
// nothing, 7,000 lights two tiers and 13,501 all three. A missing score counts as 0.
std::array<ImU32, 3> tier_badge_tints(std::optional<std::uint32_t> score) {
  const double fraction = static_cast<double>(score.value_or(0)) / 15000.0;
  constexpr std::array<double, 3> kThresholds{0.1, 0.45, 0.9};
  std::array<ImU32, 3> tints{};
  for (std::size_t i = 0; i < tints.size(); ++i) tints[i] = fraction > kThresholds[i] ? kBadgeLit : kBadgeUnlit;
  return tints;
}

std::array<ImU32, 3> tier_badge_colours() { return kBadgeColours; }

// Selection is tested first, so hovering over the selected item does not dim it.
float intensity(ScoreItem item, ScoreItem selected, ScoreItem hovered) {
  if (item == selected) return 1.0F;
  if (item == hovered) return 0.75F;
  return 0.5F;
}

std::optional<std::string> submitted_score_id(const SubmissionStatus* status) {
  if (status == nullptr) return std::nullopt;
  // Returns a copy of the id, so the caller can use it after the read is over. A submission with
  // an empty id counts as having none.
  return status->read([](const SubmissionStatus::State& state) -> std::optional<std::string> {
    const auto* submitted = std::get_if<SubmissionStatus::Submitted>(&state);
    if (submitted == nullptr || submitted->submission_id.empty()) return std::nullopt;
    return submitted->submission_id;
  });
}

// The pointers are tested before they are used, and a non-null app.finished is part of the
// condition because on_show and ui dereference it without asking again.
bool ScoreScreenGroup::is_visible(const ScreenFrame& app) const {
  return current_screen(app) == orsane_app::ScreenKind::RunBenchmark && app.run &&
         app.run->phase == orsane_app::RunView::kFinished && app.run->kind != kPerformanceDemoKind &&
         app.run->kind != kPowerDemoKind && app.finished != nullptr;
}

void ScoreScreenGroup::update(ScreenFrame& app) {
  // Compared with the previous frame's answer, so the block below runs once, on the frame the
  // screen disappears, rather than on every frame without it.
  const bool visible = is_visible(app);
  // The visit is over: a later, unrelated run must not go out as this challenge's answer.
  if (was_visible_ && !visible && app.active_challenge_id && app.clear_active_challenge) {
    TAVIK_INFO(kLogTarget, "Leaving the score screen forgets challenge_id={}", *app.active_challenge_id);
    // The log line above reads the id, so it has to come before the reset. The callback clears the
    // challenge at its source, and the next two lines clear this frame's copy.
    app.clear_active_challenge();
    app.active_challenge_id.reset();
    app.answering_challenge = false;
  }
  was_visible_ = visible;
}

// Starts a visit: clears what the last one left, then reads the finished run into the fields ui
// draws from. The entries and the breakdown must be ready before the tabs are listed, as the list
// depends on both.
void ScoreScreenGroup::on_show(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  TAVIK_INFO(kLogTarget, "Score screen becoming visible, active_challenge={}",
             app.active_challenge_id.value_or("none"));
  // A response under way is forgotten with its receiver; what a visit showed does not show again.
  response_ = {};
  answer_shown_ = false;
  take_focus_ = true;
  submission_dialog_closed_ = false;
  selected_tab_ = ScoreTab::Scores;
  // A creation still under way is forgotten with its receiver: its reply is dropped.
  challenge_.state = score_screen_dialogs::NoDialog{};
  challenge_.auto_dialog_shown = false;
  challenge_.shown = false;
  const orsane_benchmark_run::FinishedBenchmark& run = *app.finished;
  const orsane_highscore_api::Scores no_scores;
  entries_ = score_entries(app.run->kind, run.record ? run.record->scores : no_scores);
  // The description box has something to show from the first frame. In a ScoreItem, kind 0 stands
  // for a score and kind 1 for a pass bucket.
  selected_item_ = entries_.empty() ? ScoreItem{0, 1} : ScoreItem{0, static_cast<std::uint8_t>(entries_[0].score)};
  detail_.reset();
  pass_breakdown_ = run.record ? pass_breakdown(*run.record) : PassBreakdown{};
  // Used both as the divisor for pass averages and as the number of frames that are stacked in the
  // plot.
  frame_count_ = run.frame_times.size();
  tabs_ = listed_tabs(app.run->kind, entries_, pass_breakdown_, run.record && has_power_data(run.record->metrics));
  frame_times_readout_.clear();
  power_readout_.clear();
  // Each visit starts with its plots fitted to the run's data.
  frame_times_view_.range.reset();
  power_view_.range.reset();
  // Emptied even when the new run has no record, so the previous run's lines cannot remain on
  // screen.
  for (auto& points : frame_time_series_) points.clear();
  power_points_.clear();
  metrics_samples_ = 0;
  if (run.record) {
    // The last series key is the power overlay, which has no timing column; its points come from
    // the metrics below.
    for (std::size_t key = 0; key + 1 < kSeriesCategories; ++key) {
      frame_time_series_[key] = score_plots::collect_plot_points(run.record->frames, static_cast<SeriesCategory>(key));
    }
    power_points_ = score_plots::power_plot_points(score_plots::power_samples(run.record->metrics));
    // The number of rows, not of usable points: it decides whether the overlay's checkbox is
    // offered.
    metrics_samples_ = run.record->metrics.sample_time_ns.size();
  }
}

void ScoreScreenGroup::ui(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  // The stored layouts describe only what the current frame draws, so a dialog that has closed
  // leaves none behind.
  challenge_layout_.reset();
  result_layout_.reset();
  response_error_layout_.reset();
  const orsane_benchmark_run::FinishedBenchmark& run = *app.finished;
  // Challenge responses are moved forward before anything is drawn, so a result that arrives can
  // show in the same frame.
  score_screen_dialogs::submit_challenge_response(response_, app, submitted_score_id(status_of(run)));
  score_screen_dialogs::offer_created_challenge(response_, challenge_.created_challenge,
                                                challenge_.created_win_condition, run, app);
  const float scale = points();
  const Rect area{app.area_min, app.area_max};
  BaseStyle base;
  StylePush push;
  push.color(ImGuiCol_WindowBg, palette::kBackgroundGreen)
      .var(ImGuiStyleVar_WindowPadding, ImVec2(60.0F * scale, 20.0F * scale))
      .var(ImGuiStyleVar_WindowRounding, 0.0F)
      .var(ImGuiStyleVar_WindowBorderSize, 0.0F);
  // Asked for only on the first frame of a visit; both paths below clear the flag after drawing.
  if (take_focus_) ImGui::SetNextWindowFocus();
  constexpr ImGuiWindowFlags kPanel =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
  if (handheld_mode()) {
    // The handheld interface: one central page of the whole area.
    ImGui::SetNextWindowPos(area.min);
    ImGui::SetNextWindowSize(ImVec2(area.width(), area.height()));
    StylePush compact;
    compact.var(ImGuiStyleVar_WindowPadding, ImVec2(48.0F * scale, 20.0F * scale));
    // ImGui requires End after Begin even when Begin returns false, so only the content depends on
    // the result. The child windows below follow the same rule.
    if (ImGui::Begin("score_screen_compact", nullptr, kPanel)) compact_results_page(app, run);
    ImGui::End();
    take_focus_ = false;
    return;
  }
  ImGui::SetNextWindowPos(area.min);
  // The panel covers the left 60 % of the area.
  ImGui::SetNextWindowSize(ImVec2(area.width() * 0.6F, area.height()));
  if (ImGui::Begin("score_screen", nullptr, kPanel)) results_page(app, run);
  ImGui::End();
  // Settled before the dialog is drawn, so when Cancel is pressed the dialog still holds back a
  // return request made in that same frame.
  const bool failed_dialog = !submission_dialog_closed_ && retry_offered(status_of(run));
  if (failed_dialog) submission_failed_dialog(app, run);
  dialogs(app, run, failed_dialog);
  go_back_on_request(app, failed_dialog);
  take_focus_ = false;
}

// Runs after the dialogs, because answer_shown_ and the challenge's state are brought up to date
// there.
void ScoreScreenGroup::go_back_on_request(ScreenFrame& app, bool dialog_shown) {
  if (!app.back_requested || app.flow == nullptr) return;
  // A dialog in front keeps the screen.
  if (dialog_shown || share_ || answer_shown_ ||
      !std::holds_alternative<score_screen_dialogs::NoDialog>(challenge_.state)) {
    return;
  }
  app.flow->post(orsane_app::AppEvent::of(orsane_app::AppEventKind::ReturnToStart));
}

// Shows at most one of the share window, the challenge's answer and the creation window. The share
// window goes first; the failed-submission dialog, drawn by the caller, holds back the other two.
void ScoreScreenGroup::dialogs(const ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run,
                               bool other_dialog) {
  namespace dialogs = score_screen_dialogs;
  const std::optional<std::string> score_id = submitted_score_id(status_of(run));
  constexpr std::uint8_t kLastTracingKind = 4;
  // The pop-up offers itself once a visit, and only when the run can back a challenge: it was
  // submitted, the user has an access token, and no other challenge is being answered.
  // app.access_token is a callable that may be empty, so it is tested before it is called.
  if (!challenge_.auto_dialog_shown && !challenge_.dont_show_challenge_popup && !app.answering_challenge &&
      !response_.started && std::holds_alternative<dialogs::NoDialog>(challenge_.state) &&
      app.run->kind <= kLastTracingKind && score_id.has_value() && app.access_token && app.access_token().has_value()) {
    challenge_.auto_dialog_shown = true;
    challenge_.state = dialogs::Popup{};
    challenge_.duration = 4;
    challenge_.win_condition = {};
  }
  const dialogs::DialogContext ctx{
      .centre = ImVec2((app.area_min.x + app.area_max.x) * 0.5F, (app.area_min.y + app.area_max.y) * 0.5F)};
  // The challenge's answer comes before the creation window: its failure, else its verdict.
  const bool answer = !share_ && !other_dialog && (response_.error || response_.result);
  if (share_ || other_dialog || answer) challenge_.shown = false;  // it takes the focus again when it shows
  if (share_) {
    // The message follows the run's submission: a link that arrives shows from the next frame.
    if (const SubmissionStatus* status = status_of(run))
      share_->link = orsane_score_submission::result_page_link(*status);
    (void)dialogs::share_window(share_, ctx);
  } else if (answer) {
    response_error_layout_ = dialogs::response_error_window(response_.error, ctx.centre, !answer_shown_);
    // The verdict is drawn only if the error window drew nothing, so a failure hides a result.
    if (!response_error_layout_) result_layout_ = dialogs::result_window(response_.result, ctx.centre, !answer_shown_);
  } else if (!other_dialog) {
    challenge_layout_ = dialogs::challenge_window(challenge_, ctx, {score_id, app.access_token});
  }
  // Stored last: the windows above compare with the previous frame, so their final argument is
  // true only on the frame an answer first appears.
  answer_shown_ = answer;
}

void ScoreScreenGroup::results_page(ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run) {
  const float scale = points();
  {
    // The block ends the white text and separator colours before the device summary pushes its
    // own.
    StylePush ink;
    ink.color(ImGuiCol_Text, palette::kWhite).color(ImGuiCol_Separator, palette::kWhite);
    (void)logo_header_with_image(
        orsane_i18n::translate("benchmark_results"),
        HeaderImage{score_header_texture(), ImVec2(kScoreHeaderPictureWidth, kScoreHeaderPictureHeight)},
        HeaderFit{kHeaderRowHeight * scale, create_text_styles().heading * scale});
  }
  // The header ends in a space of its own, which stands for the space before the device summary.
  {
    // The machine the run was made on, as its record names it.
    static const orsane_highscore_api::SystemInfo kUnknownSystem;
    // Null for a run without a record; the summary then falls back to an empty system description
    // and a default version.
    const orsane_highscore_api::ClientHighscoreData* data = run.record ? &run.record->data : nullptr;
    StylePush text;
    text.color(ImGuiCol_Text, palette::kText);
    ImGui::BeginGroup();
    device_summary(data ? data->system_info : kUnknownSystem,
                   data ? data->orsane_version.value_or(orsane_highscore_api::OrsaneVersion{})
                        : orsane_highscore_api::OrsaneVersion{},
                   device_name(app, run));
    ImGui::EndGroup();
  }
  // The header's row took the spaces around this line: on a 720-line
  // window the tab below needs every line left for two rows of cards.
  ImGui::Separator();
  tab_bar(app);
  ImGui::Dummy(ImVec2(0, 10.0F * scale));

  StylePush frame;
  frame.color(ImGuiCol_ChildBg, kTabFill)
      .var(ImGuiStyleVar_ChildRounding, 8.0F * scale)
      .var(ImGuiStyleVar_WindowPadding, ImVec2(25.0F * scale, 20.0F * scale));
  // Only these two tabs have items that can be selected, so only they need the description box.
  const bool with_box = selected_tab_ == ScoreTab::Scores || selected_tab_ == ScoreTab::DetailedBreakdown;
  // Room kept under the tab. 190 points cover the box with its gap (130) and leave 60 for the
  // status row and spacing; without the box 70 are enough.
  const float below = (with_box ? 190.0F : 70.0F) * scale;
  const float height = std::max(ImGui::GetContentRegionAvail().y - below, 64.0F * scale);
  // tab_bar has already run, so a tab chosen in this frame is drawn in this frame.
  if (ImGui::BeginChild("score_tab", ImVec2(0, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
    if (selected_tab_ == ScoreTab::Scores) scores_tab();
    if (selected_tab_ == ScoreTab::DetailedBreakdown) breakdown_tab();
    if (selected_tab_ == ScoreTab::FrameTimes) frame_times_tab();
    if (selected_tab_ == ScoreTab::Power) power_tab();
    if (selected_tab_ == ScoreTab::Settings) settings_tab(app, run);
  }
  ImGui::EndChild();
  // The box receives the height that is really left and leaves itself out when that is too little.
  if (with_box) description_box(ImGui::GetContentRegionAvail().y);
  status_row(app, run);
}

// Draws two texts at opposite ends of a line that answer as one: pressing or hovering over either
// sets the shared response.
LabelPairResponse clickable_label_pair(std::string_view left, std::string_view right) {
  LabelPairResponse response;
  const auto label = [&](std::string_view text, const char* id) {
    // ImGui tells items apart by their id; without this, equal texts on the left and right would
    // clash.
    ImGui::PushID(id);
    const std::string shown(text);
    // Sized to the text, so the empty stretch between the two labels does not react.
    if (ImGui::Selectable(shown.c_str(), false, 0, ImGui::CalcTextSize(shown.c_str()))) response.pressed = true;
    if (ImGui::IsItemHovered()) response.hovered = true;
    ImGui::PopID();
  };
  label(left, "left");
  const float width = ImGui::CalcTextSize(std::string(right).c_str()).x;
  // Aligned to the right edge, but never placed left of the cursor when the text is too wide.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - width));
  label(right, "right");
  return response;
}

void ScoreScreenGroup::compact_results_page(ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run) {
  const float scale = points();
  const TextSizes sizes = create_text_styles();
  bold_label(orsane_i18n::translate("benchmark_results"), sizes.heading, palette::kWhite);
  ImGui::Dummy(ImVec2(0, 3.0F * scale));
  {
    StylePush text;
    text.color(ImGuiCol_Text, palette::kText);
    const bool recorded = run.record && !run.record->data.driver_info.device_name.empty();
    gpu_ram_line(true, recorded ? run.record->data.driver_info.device_name : app.render_device.device_name,
                 run.record ? std::string_view(run.record->data.system_info.total_memory) : std::string_view());
  }
  StylePush frame;
  frame.color(ImGuiCol_ChildBg, kTabFill)
      .color(ImGuiCol_Text, palette::kText)
      .var(ImGuiStyleVar_ChildRounding, 8.0F * scale)
      .var(ImGuiStyleVar_WindowPadding, ImVec2(10.0F * scale, 10.0F * scale));
  constexpr ImGuiWindowFlags kFrame = ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar;
  const float padding = 2.0F * 10.0F * scale;
  // Two gaps of 20 points around a line. rule_height below adds up the same 40 points and the
  // three item spacings that go with them, so the two must be changed together.
  const auto rule = [scale] {
    ImGui::Dummy(ImVec2(0, 20.0F * scale));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 20.0F * scale));
  };
  // Only the ray-tracing and path-tracing kinds have per-category frame times.
  const bool plots = app.run->kind < kNrcKind;
  // The score summary: the run's cards, or the detail view of the card picked.
  // It scrolls in the height the plots and the status row leave, so that they
  // stay on a short screen.
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float rule_height = 40.0F * scale + 3.0F * spacing;
  // Height needed under the summary: the plot frame with its rule where there are plots, then the
  // rule and the status row.
  const float below = (plots ? kCompactPlotHeight * scale + padding + spacing + rule_height : 0.0F) + rule_height +
                      kStatusRowHeight * scale + spacing;
  const float room = std::max(ImGui::GetContentRegionAvail().y - below, 64.0F * scale);
  // Stands in until a frame has been measured: 250 points for each row of two cards, so 3 entries
  // count as 2 rows and 500 points.
  const float estimate = static_cast<float>((entries_.size() + 1) / 2) * 250.0F * scale;
  // summary_height_ is what the previous frame measured, and 0 means not yet measured. The cap at
  // the remaining room makes long content scroll.
  const float summary = std::min((summary_height_ > 0.0F ? summary_height_ : estimate) + padding, room);
  if (ImGui::BeginChild("compact_scores", ImVec2(0, summary), false, ImGuiWindowFlags_AlwaysUseWindowPadding)) {
    compact_score_summary();
  }
  ImGui::EndChild();
  rule();
  if (plots) {
    if (ImGui::BeginChild("compact_plots", ImVec2(0, kCompactPlotHeight * scale + padding), false, kFrame)) {
      compact_plot();
    }
    ImGui::EndChild();
    rule();
  }
  status_row(app, run);
}

// Shows either the header of the picked score or the cards. A click on a card fills detail_, and
// the next frame draws the header in place of the cards.
void ScoreScreenGroup::compact_score_summary() {
  const float scale = points();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  handheld_cards_.clear();
  detail_header_.reset();
  if (detail_) {
    detail_header_ = detail_header_row(detail_);
  } else {
    // Divided by the scale because score_card_row takes its width in points.
    const float width = handheld_card_width(ImGui::GetContentRegionAvail().x) / scale;
    float bottom = start.y;
    for (std::size_t first = 0; first < entries_.size(); first += 2) {
      // The next row starts beneath the tallest card so far, since cards in one row can differ in
      // height.
      if (first > 0) ImGui::SetCursorScreenPos(ImVec2(start.x, bottom + kHandheldCardGap * scale));
      const std::size_t count = std::min<std::size_t>(2, entries_.size() - first);
      const std::vector<Rect> row =
          score_card_row(std::span<const ScoreEntry>(entries_).subspan(first, count), width, detail_);
      for (const Rect& card : row) bottom = std::max(bottom, card.max.y);
      handheld_cards_.insert(handheld_cards_.end(), row.begin(), row.end());
    }
  }
  // The frame follows its content from the next frame on.
  summary_height_ = std::max(ImGui::GetCurrentWindow()->DC.CursorMaxPos.y - start.y, 1.0F);
}

void ScoreScreenGroup::tab_bar(ScreenFrame& app) {
  // Switching by controller steps only through tabs that can be opened; disabled ones are passed
  // over.
  std::vector<ScoreTab> enabled;
  for (const TabListing& tab : tabs_) {
    if (tab.enabled) enabled.push_back(tab.tab);
  }
  controller_navigation::ControllerNavigation navigation;
  navigation.tab_switching.tab_delta = app.tab_delta;
  (void)controller_navigation::switch_tab(navigation, std::span<const ScoreTab>(enabled), selected_tab_);
  for (const TabListing& tab : tabs_) {
    const std::string label = tab_label(tab.tab);
    // The button takes its width in points while the text is measured in pixels, hence the
    // division before the 16 points of padding are added.
    const float width = ImGui::CalcTextSize(label.c_str()).x / points() + 16.0F;
    const ButtonResponse button =
        primary_button(label, ImVec2(width, 30.0F), tab.enabled, tab_look(tab.tab == selected_tab_));
    if (button.clicked) selected_tab_ = tab.tab;
    // Tests the drawn rectangle itself, so the reason can be shown without the disabled button
    // having to report a hover.
    if (!tab.enabled && ImGui::IsMouseHoveringRect(button.rect.min, button.rect.max)) {
      ImGui::SetTooltip("%s", tab_disabled_text(tab.tab).c_str());
    }
    // Keeps the cursor on the tabs' line. The reset button relies on that, and NewLine ends the
    // line afterwards.
    ImGui::SameLine(0, 5.0F * points());
  }
  plot_reset_control();
  ImGui::NewLine();
}

// Null for a tab without a plot, which the callers test for.
const ScoreScreenGroup::PlotView* ScoreScreenGroup::view_of(ScoreTab tab) const {
  if (tab == ScoreTab::FrameTimes) return &frame_times_view_;
  if (tab == ScoreTab::Power) return &power_view_;
  return nullptr;
}

// Shares the const lookup. Casting the const away is valid because the object is not const in this
// overload.
ScoreScreenGroup::PlotView* ScoreScreenGroup::view_of(ScoreTab tab) {
  return const_cast<PlotView*>(std::as_const(*this).view_of(tab));
}

std::optional<score_plots::Range> ScoreScreenGroup::plot_range(ScoreTab tab) const {
  const PlotView* view = view_of(tab);
  return view ? view->range : std::nullopt;
}

// The bounds of the last drawing, not of a coming one; defaults for a tab without a plot.
tavik_interface::PlotBounds ScoreScreenGroup::plot_bounds(ScoreTab tab) const {
  const PlotView* view = view_of(tab);
  return view ? view->last.bounds : tavik_interface::PlotBounds{};
}

Rect ScoreScreenGroup::plot_area(ScoreTab tab) const {
  const PlotView* view = view_of(tab);
  return view ? Rect{view->last.area.Min, view->last.area.Max} : Rect{};
}

// The selected plot's "Reset plot", at the right end of the tab bar.
void ScoreScreenGroup::plot_reset_control() {
  PlotView* view = view_of(selected_tab_);
  if (view == nullptr) return;
  const std::string label = orsane_i18n::translate("reset_plot");
  const float width = ImGui::CalcTextSize(label.c_str()).x / points() + 16.0F;
  // Pushed to the right edge, but not back over the tabs when they fill the line.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - width * points()));
  // An empty range means no chosen view: in_view then passes whole lines and keep_view adds no
  // bounds.
  if (primary_button(label, ImVec2(width, 30.0F), true, tab_look(false)).clicked) view->range.reset();
}

// Turns this frame's mouse input into a new range. It must run before the plot is built, and so
// works with the area and bounds of the previous drawing; without one there is nothing to measure
// against.
void ScoreScreenGroup::follow_gesture(PlotView& view, double x_max) {
  if (!view.drawn) return;
  const ImGuiIO& io = ImGui::GetIO();
  const ImRect& area = view.last.area;
  const score_plots::Range current =
      view.range.value_or(score_plots::Range{view.last.bounds.min_x, view.last.bounds.max_x});
  score_plots::PlotGesture gesture;
  // Holding the mouse button can make an item active, which would normally end the hover. The flag
  // keeps a drag going.
  gesture.hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                    area.Contains(io.MousePos) && area.GetWidth() > 0.0F;
  gesture.held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  gesture.drag = io.MouseDelta.x;
  gesture.width = area.GetWidth();
  gesture.zoom = score_plots::wheel_zoom_factor(io.MouseWheel);
  if (gesture.hovered) {
    // Converts the mouse position into plot time: at pixel 350 in an area that starts at 100 and
    // is 500 wide, the pointer is halfway, so at 5 in a range of 0 to 10.
    gesture.pointer =
        current.lo + static_cast<double>((io.MousePos.x - area.Min.x) / area.GetWidth()) * (current.hi - current.lo);
  }
  const score_plots::Range next = score_plots::plot_view_step(current, gesture, 0.0, x_max);
  // Stored only when it differs, so a plot nobody has touched keeps an empty range and goes on
  // fitting its data.
  if (next != current) view.range = next;
}

// A chosen range trims the line itself, so no point outside the view reaches the plot.
std::vector<tavik_interface::PlotPoint> ScoreScreenGroup::in_view(const PlotView& view,
                                                                  const std::vector<tavik_interface::PlotPoint>& line) {
  return view.range ? score_plots::clip_line(line, *view.range) : line;
}

void ScoreScreenGroup::keep_view(tavik_interface::Plot& plot, const PlotView& view) {
  // Both ends are included explicitly, since the trimmed lines may not reach as far as the range
  // does.
  if (view.range) plot.include_x(view.range->lo).include_x(view.range->hi);
}

namespace {

struct CardResponse {
  bool clicked = false;
  bool hovered = false;
};

// The card of `entry`, `width` points wide, drawn at `factor` of its strength.
CardResponse draw_score_card(const ScoreEntry& entry, float width, bool compact, float factor) {
  const float scale = points();
  // Keeps the items of different scores apart, as their cards repeat the same widgets.
  ImGui::PushID(static_cast<int>(entry.score));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, factor);
  const std::array<ImU32, 3> tints = tier_badge_tints(entry.value);
  // The full card stands the dial between the first and third tier badges,
  // the second above it; the compact card is the dial alone.
  const float badge = 0.12F * width * scale;
  const float dial_radius = (compact ? kCompactDialShare : 0.3F) * width * scale;
  // Width of the middle column. A full card 300 wide at scale 1 has badges of 36, a dial radius of
  // 90 and a column of 180.
  const float centre = std::max(2.0F * badge, 2.0F * dial_radius);
  // What remains beside the column and three badge widths, split between both sides: (300 - 180 -
  // 108) / 2 = 6.
  const float leftover = std::max(width * scale - centre - 3.0F * badge, 0.0F) * 0.5F;
  // Puts the side badges level with the dial's centre: 36 + 90 - 18 = 108 from the top, so a
  // badge's middle is at 126, just where the dial's is.
  const float side_top = badge + dial_radius - 0.5F * badge;
  if (!compact) {
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0.5F * badge + leftover, side_top));
    ImGui::SameLine(0, 0);
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0, side_top));
    tier_badge(0, badge, tints[0]);
    ImGui::EndGroup();
    ImGui::EndGroup();
    ImGui::SameLine(0, 0);
  }
  ImGui::BeginGroup();
  if (!compact) {
    // Centres the second badge over the dial: (180 - 36) / 2 = 72 to its left.
    ImGui::Dummy(ImVec2((centre - badge) * 0.5F, badge));
    ImGui::SameLine(0, 0);
    tier_badge(1, badge, tints[1]);
  }
  tavik_interface::ScoreDial dial = score_dial(entry, dial_radius);
  const std::string value = entry.value ? std::to_string(*entry.value) : orsane_i18n::translate("N/A");
  const bool clicked = dial.show();
  // The dial paints its texts itself; the interface's text capture hears them here.
  ImGui::LogText("%s %s\n", value.c_str(), score_dial_label(entry.score).c_str());
  ImGui::EndGroup();
  // Refers to the group just ended, so the dial and the badge above it count but the side badges
  // do not. The flag tests the rectangle alone, so an active item inside does not hide the hover.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_RectOnly);
  if (!compact) {
    ImGui::SameLine(0, 0.5F * badge + leftover);
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0, side_top));
    tier_badge(2, badge, tints[2]);
    ImGui::EndGroup();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  // A press anywhere in that group selects the card, not only one the dial itself reports.
  return {clicked || (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)), hovered};
}

}  // namespace

// The strength is taken from the hover known before this card is drawn, so a new hover brightens
// the card from the next frame on. hover_seen_ tells the tab at its end that some item was hit.
void ScoreScreenGroup::score_card(const ScoreEntry& entry, float width, bool compact) {
  const ScoreItem item{0, static_cast<std::uint8_t>(entry.score)};
  const CardResponse card = draw_score_card(entry, width, compact, intensity(item, selected_item_, hovered_item_));
  if (card.clicked) selected_item_ = item;
  if (card.hovered) {
    hovered_item_ = item;
    hover_seen_ = true;
  }
}

float handheld_card_width(float available) { return (available - kHandheldCardGap) / 4.0F; }

// Draws the cards side by side at full strength and returns their rectangles in the order of the
// items. `selected` is written only on a click and is otherwise left as it was.
std::vector<Rect> score_card_row(std::span<const ScoreEntry> items, float card_width,
                                 std::optional<ScoreEntry>& selected) {
  std::vector<Rect> cards;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, kHandheldCardGap * points());
    ImGui::BeginGroup();
    const CardResponse card = draw_score_card(items[i], card_width, true, 1.0F);
    ImGui::EndGroup();
    cards.push_back(Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
    if (card.clicked) selected = items[i];
  }
  return cards;
}

// Draws the picked score's name and description with a close button, and returns where the parts
// landed. An empty slot draws nothing.
std::optional<DetailHeaderLayout> detail_header_row(std::optional<ScoreEntry>& detail) {
  if (!detail) return std::nullopt;
  const float scale = points();
  const TextSizes sizes = create_text_styles();
  DetailHeaderLayout layout;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  const ButtonResponse close = primary_button(icons::kClose, ImVec2(30.0F, 30.0F), true, tab_look(false));
  ImGui::EndGroup();
  layout.close = close.rect;
  ImGui::SameLine();
  // The separator spans the row: its height is known once the text column is drawn.
  const float separator_x = ImGui::GetCursorScreenPos().x;
  // Reserves the separator's column; the line itself is painted later, across the height of the
  // taller neighbour.
  ImGui::Dummy(ImVec2(1.0F, 0.0F));
  ImGui::SameLine();
  ImGui::BeginGroup();
  bold_label(orsane_datakit_scores::score_display_name(detail->score, orsane_i18n::current_locale(), translator()),
             sizes.heading, palette::kWhite);
  ImGui::Dummy(ImVec2(0, 5.0F * scale));
  // A wrap position of 0 breaks the text at the window's right edge.
  ImGui::PushTextWrapPos(0.0F);
  sized_label(score_description(detail->score), 11.5F, palette::kText);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  layout.text = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  const float bottom = std::max(layout.text.max.y, layout.close.max.y);
  layout.separator = Rect{ImVec2(separator_x, top.y), ImVec2(separator_x + 1.0F, bottom)};
  ImGui::GetWindowDrawList()->AddLine(ImVec2(separator_x + 0.5F, top.y), ImVec2(separator_x + 0.5F, bottom),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  // The close control empties the slot after the row is drawn, so the row never draws half a view.
  if (close.clicked) detail.reset();
  return layout;
}

void ScoreScreenGroup::scores_tab() {
  const float scale = points();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(15.0F * scale, 15.0F * scale));
  // Read after the push, so the grid is computed with the same gap the cards are drawn with.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // The largest cards, up to their full width, whose rows fit the tab.
  const auto extent = [&](float width) {
    // Reports the largest width and height found among the cards, so a size is accepted only if it
    // suits the biggest one.
    ImVec2 largest(width, 0.0F);
    for (const ScoreEntry& entry : entries_) {
      const ImVec2 card = score_dial(entry, kCompactDialShare * width).extent();
      largest = ImVec2(std::max(largest.x, card.x), std::max(largest.y, card.y));
    }
    return largest;
  };
  const CardGrid grid =
      fit_card_grid(entries_.size(), ImGui::GetContentRegionAvail(), spacing, kCompactCardWidth * scale, extent);
  card_rects_.clear();
  std::size_t next = 0;
  for (const std::size_t count : card_rows(entries_.size(), grid.columns)) {
    // Each row is centred by itself, so a shorter last row sits in the middle.
    const float lead = row_leading_space(ImGui::GetContentRegionAvail().x, count, grid.width, spacing);
    ImGui::Dummy(ImVec2(lead, 0));
    for (std::size_t i = 0; i < count; ++i, ++next) {
      // The first card follows the leading space without a gap; -1 asks ImGui for the normal item
      // spacing.
      ImGui::SameLine(0, i == 0 ? 0.0F : -1.0F);
      ImGui::BeginGroup();
      // Holds the group at the full card width even when the dial is narrower, which keeps the
      // rows aligned.
      ImGui::Dummy(ImVec2(grid.width, 0));
      score_card(entries_[next], grid.width / scale, true);
      ImGui::EndGroup();
      card_rects_.push_back(Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
    }
  }
  ImGui::PopStyleVar();
  // If no card was hit in this pass, the old hover is dropped. The flag is then cleared for the
  // next pass.
  if (!hover_seen_) hovered_item_ = kNoItem;
  hover_seen_ = false;
}

void ScoreScreenGroup::breakdown_tab() {
  const float scale = points();
  breakdown_rows_.clear();
  for (const ScoreEntry& entry : breakdown_entries(entries_, pass_breakdown_)) {
    ImGui::BeginGroup();
    // Holds the card column at its full width, so the pass times start at the same place for each
    // score.
    ImGui::Dummy(ImVec2(kFullCardWidth * scale, 20.0F * scale));
    score_card(entry, kFullCardWidth, false);
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    const auto category = workload_category_of_score(entry.score);
    const auto lines = pass_lines(*category, pass_breakdown_, frame_count_);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The item holds the bucket but not the score, so a bucket that occurs under several scores
      // is lit under all of them.
      const ScoreItem item{1, lines[i].bucket};
      const ImU32 colour = dimmed(palette::kText, intensity(item, selected_item_, hovered_item_));
      ImGui::PushID(static_cast<int>(lines[i].bucket));
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      const std::string name = bucket_name(lines[i].bucket);
      const std::string value = pass_time_text(lines[i].average);
      // The row's selectable ends where its time begins: a full-width one
      // would push the time past the clip.
      const float spacing = ImGui::GetStyle().ItemSpacing.x;
      const float value_width = ImGui::CalcTextSize(value.c_str()).x;
      // At least 1, because ImGui takes a width of 0 as the whole remaining line.
      const float name_width = std::max(ImGui::GetContentRegionAvail().x - value_width - spacing, 1.0F);
      const bool pressed = ImGui::Selectable(name.c_str(), false, 0, ImVec2(name_width, 0));
      const bool hovered = ImGui::IsItemHovered();
      BreakdownRowLayout row{{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}, {}};
      ImGui::SameLine(0, spacing);
      ImGui::TextUnformatted(value.c_str());
      row.time = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
      breakdown_rows_.push_back(row);
      ImGui::PopStyleColor();
      if (pressed) selected_item_ = item;
      if (hovered) {
        hovered_item_ = item;
        hover_seen_ = true;
      }
      if (i + 1 < lines.size()) ImGui::Separator();
      ImGui::PopID();
    }
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0, 10.0F * scale));
  }
  if (!hover_seen_) hovered_item_ = kNoItem;
  hover_seen_ = false;
}

namespace {

constexpr ImU32 kEnergyColour = IM_COL32(173, 216, 230, 255);
constexpr ImU32 kPowerColour = IM_COL32(204, 50, 50, 255);
constexpr float kPlotHeight = 200.0F;

// The last point is taken as the latest, which holds because the points are in order of time.
double last_x(const std::vector<tavik_interface::PlotPoint>& points) { return points.empty() ? 0.0 : points.back().x; }

// The (label, value) rows beside a plot, at 11 points.
void readout_column(const score_plots::Readout& rows) {
  ImGui::BeginGroup();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    sized_label(rows[i].first + "  " + rows[i].second, 11.0F, palette::kText);
    if (i + 1 < rows.size()) ImGui::Separator();
  }
  ImGui::EndGroup();
}

}  // namespace

void ScoreScreenGroup::frame_times_tab() {
  const float scale = points();
  // The plot takes 70 % of the width; the rest is for the readout.
  const float column = ImGui::GetContentRegionAvail().x * 0.7F;
  ImGui::BeginGroup();
  ImGui::PushItemWidth(column);
  // The last line shown cannot be switched off by its own box; the overlay may stand alone.
  const auto enabled_count = std::count(enabled_.begin(), enabled_.end(), true);
  for (std::size_t key = 0; key + 1 < kSeriesCategories; ++key) {
    const auto category = static_cast<SeriesCategory>(key);
    if (category == SeriesCategory::Nrc && !orsane_core::toggles::kNrcBenchmark.get()) continue;
    // The series keys 0 to 5 name the breakdown's rows 0 to 5 (Raytracing to NRC).
    const auto& row = pass_breakdown_.at(key);
    // A category without time gets no checkbox and is switched off, so it can neither be stacked
    // nor be the one line left on.
    if (std::all_of(row.begin(), row.end(), [](const Duration& d) { return is_zero(d); })) {
      enabled_[key] = false;
      continue;
    }
    const bool last = enabled_count == 1 && enabled_[key];
    ImGui::BeginDisabled(last);
    ImGui::PushStyleColor(ImGuiCol_Text, series_colour(category));
    bool on = enabled_[key];
    if (ImGui::Checkbox(series_display_name(category).c_str(), &on)) enabled_[key] = on;
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    ImGui::SameLine();
  }
  const auto overlay = static_cast<std::size_t>(SeriesCategory::EnergyUsage);
  if (metrics_samples_ > 0) {
    ImGui::PushStyleColor(ImGuiCol_Text, kEnergyColour);
    bool on = enabled_[overlay];
    if (ImGui::Checkbox(orsane_i18n::translate("Overlay Energy Consumption").c_str(), &on)) enabled_[overlay] = on;
    ImGui::PopStyleColor();
  } else {
    // Without metrics the overlay is switched off, so a choice from an earlier run has no effect.
    enabled_[overlay] = false;
  }
  ImGui::NewLine();

  // shown and keys grow together, so stacked.series[i] belongs to keys[i]. The pointers refer to
  // frame_time_series_, which must not change until the stack is built.
  std::vector<const std::vector<tavik_interface::PlotPoint>*> shown;
  std::vector<std::size_t> keys;
  // Indexed by series key and left empty for hidden series. It holds the unstacked values, because
  // the readout names a category's own time and not its height in the stack.
  std::vector<std::vector<tavik_interface::PlotPoint>> plain(kSeriesCategories);
  double x_max = 0.0;
  for (std::size_t key = 0; key + 1 < kSeriesCategories; ++key) {
    if (!enabled_[key]) continue;
    shown.push_back(&frame_time_series_[key]);
    keys.push_back(key);
    plain[key] = frame_time_series_[key];
    x_max = std::max(x_max, last_x(frame_time_series_[key]));
  }
  const score_plots::Stacked stacked = score_plots::stack_series(shown, frame_count_);
  std::optional<double> power_scale;
  std::vector<tavik_interface::PlotPoint> overlay_points;
  if (enabled_[overlay]) {
    power_scale = score_plots::overlay_scale(stacked.y_max, power_points_);
    for (tavik_interface::PlotPoint point : power_points_) {
      // Without a factor there is no positive power, and the overlay lies flat on the axis.
      point.y *= power_scale.value_or(0.0);
      overlay_points.push_back(point);
    }
    plain[overlay] = overlay_points;
    x_max = std::max(x_max, last_x(overlay_points));
  }
  const double y_max = stacked.y_max;
  // Has to come before keep_view and in_view, so that this frame is drawn with the range just
  // chosen.
  follow_gesture(frame_times_view_, x_max);
  tavik_interface::Plot plot("frame_times_plot");
  keep_view(plot, frame_times_view_);
  // 2 % of headroom above the highest value. The axis formatters leave labels past the data's
  // maximum blank.
  plot.size(ImVec2(column, kPlotHeight * scale))
      .include_y(1.02 * y_max)
      .x_axis_formatter([x_max](double v) { return score_plots::frame_axis_label(v, x_max); })
      .y_axis_formatter([y_max](double v) { return score_plots::duration_axis_label(v, y_max); })
      .hover_formatter([&](std::string_view name, tavik_interface::PlotPoint point) {
        // The readout changes only when there is something to name, so the last hovered values
        // stay beside the plot after the pointer leaves.
        if (auto rows = score_plots::frame_time_readout(name, point, plain, stacked.totals, power_scale)) {
          frame_times_readout_ = std::move(*rows);
        }
        // An empty text, as the values appear in the column beside the plot.
        return std::string();
      });
  // Keeps the drawn area and bounds, which follow_gesture needs in the next frame.
  frame_times_view_.last = plot.show([&](tavik_interface::PlotUi& ui) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto category = static_cast<SeriesCategory>(keys[i]);
      ui.line({series_display_name(category), in_view(frame_times_view_, stacked.series[i]), series_colour(category)});
    }
    if (!overlay_points.empty()) {
      ui.line({series_display_name(SeriesCategory::EnergyUsage), in_view(frame_times_view_, overlay_points),
               kEnergyColour});
    }
  });
  frame_times_view_.drawn = true;
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::SameLine();
  readout_column(frame_times_readout_);
}

// Each category's own frame times, not stacked, over the run.
void ScoreScreenGroup::compact_plot() {
  const float scale = points();
  double x_max = 0.0;
  double y_max = 0.0;
  // Takes in each category with points, whether or not it is ticked on the desktop tab.
  for (std::size_t key = 0; key + 1 < kSeriesCategories; ++key) {
    x_max = std::max(x_max, last_x(frame_time_series_[key]));
    for (const auto& point : frame_time_series_[key]) y_max = std::max(y_max, point.y);
  }
  tavik_interface::Plot plot("compact_frame_times_plot");
  plot.size(ImVec2(ImGui::GetContentRegionAvail().x, kCompactPlotHeight * scale))
      .include_y(1.02 * y_max)
      .x_axis_formatter([x_max](double v) { return score_plots::frame_axis_label(v, x_max); })
      .y_axis_formatter([y_max](double v) { return score_plots::duration_axis_label(v, y_max); });
  (void)plot.show([&](tavik_interface::PlotUi& ui) {
    for (std::size_t key = 0; key + 1 < kSeriesCategories; ++key) {
      if (frame_time_series_[key].empty()) continue;
      const auto category = static_cast<SeriesCategory>(key);
      ui.line({series_display_name(category), frame_time_series_[key], series_colour(category)});
    }
  });
}

void ScoreScreenGroup::power_tab() {
  const float scale = points();
  const double x_max = last_x(power_points_);
  double y_max = 0.0;
  for (const auto& point : power_points_) {
    // A NaN reading is passed over when looking for the peak.
    if (!std::isnan(point.y)) y_max = std::max(y_max, point.y);
  }
  // As in the frame-time tab, the range is stepped before the plot is built.
  follow_gesture(power_view_, x_max);
  tavik_interface::Plot plot("power_plot");
  keep_view(plot, power_view_);
  plot.size(ImVec2(ImGui::GetContentRegionAvail().x * 0.7F, kPlotHeight * scale))
      .include_y(1.02 * y_max)
      .x_axis_formatter([x_max](double v) { return score_plots::frame_axis_label(v, x_max); })
      .y_axis_formatter([y_max](double v) { return score_plots::watts_axis_label(v, y_max); })
      .hover_formatter([&](std::string_view, tavik_interface::PlotPoint point) {
        // Points outside the data's range give no rows, and the previous readout stays.
        if (auto rows = score_plots::power_readout(point, x_max, y_max)) power_readout_ = std::move(*rows);
        return std::string();
      });
  power_view_.last = plot.show(
      [&](tavik_interface::PlotUi& ui) { ui.line({"Power (W)", in_view(power_view_, power_points_), kPowerColour}); });
  power_view_.drawn = true;
  ImGui::SameLine();
  readout_column(power_readout_);
}

void ScoreScreenGroup::settings_tab(const ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run) {
  // The settings come from the record, so without one the tab stays empty.
  if (!run.record) return;
  constexpr float kSize = 12.0F;
  const ImFont& font = *ImGui::GetFont();
  const float pixels = kSize * points();
  const auto width_of = [&](const std::string& text) {
    // Measured at the drawn size without wrapping, so the widths agree with the labels below.
    return font.CalcTextSizeA(pixels, FLT_MAX, 0.0F, text.c_str()).x;
  };
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  for (const auto& [key, value] : settings_rows(app.run->kind, run.record->data.run_info, app.render_device.backend)) {
    // The value at the line's right end; a row too long for the line keeps
    // at least half of it for its name, and each part is cut to its share.
    const float line = ImGui::GetContentRegionAvail().x;
    // On a line of 400 with a gap of 8 and a value 300 wide, the name may use max(92, 200) = 200,
    // or less if it is shorter.
    const float key_room = std::min(width_of(key), std::max(line - gap - width_of(value), 0.5F * line));
    const FittedText name = fitted_sized_label(key, kSize, palette::kText, key_room);
    // Counts from the name as drawn, so a short name leaves the value more room; in that example a
    // full 200 leaves 192.
    const float value_room = std::max(line - name.drawn.width() - gap, 0.0F);
    // The value is cut first and measured afterwards, so that what is really shown ends at the
    // right edge.
    const float shown = width_of(fit_text(value, value_room, font, pixels));
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetContentRegionMax().x - shown));
    (void)fitted_sized_label(value, kSize, palette::kText, value_room);
    ImGui::Separator();
  }
}

void ScoreScreenGroup::description_box(float available_height) {
  const float scale = points();
  // The gap of 10 and the box of 120 add up to 130; with no more than that the box is left out.
  if (available_height <= 130.0F * scale) return;
  StylePush box;
  box.color(ImGuiCol_ChildBg, kTabFill)
      .var(ImGuiStyleVar_ChildRounding, 8.0F * scale)
      .var(ImGuiStyleVar_WindowPadding, ImVec2(25.0F * scale, 12.0F * scale));
  ImGui::Dummy(ImVec2(0, 10.0F * scale));
  // The 450 points left free equal the three button widths in status_row, 210 + 100 + 140. The box
  // keeps at least 200 even if that leaves less.
  const float width = std::max(ImGui::GetContentRegionAvail().x - 450.0F * scale, 200.0F * scale);
  if (ImGui::BeginChild("description_box", ImVec2(width, 120.0F * scale), false,
                        ImGuiWindowFlags_AlwaysUseWindowPadding)) {
    const TextSizes sizes = create_text_styles();
    const bool pass = selected_item_.kind == 1;
    // Meaningful only for kind 0; for a pass the same number is a bucket, and the branches below
    // do not use this cast.
    const auto score = static_cast<Score>(selected_item_.value);
    bold_label(pass ? bucket_name(selected_item_.value)
                    : orsane_datakit_scores::score_display_name(score, orsane_i18n::current_locale(), translator()),
               sizes.heading, palette::kWhite);
    ImGui::Dummy(ImVec2(0, 5.0F * scale));
    ImGui::PushTextWrapPos(0.0F);
    ImGui::SetWindowFontScale(11.5F / ImGui::GetFont()->FontSize);
    ImGui::TextUnformatted(pass ? bucket_pass_label(selected_item_.value).c_str() : score_description(score).c_str());
    // The font scale belongs to the window and would carry over to later text in it.
    ImGui::SetWindowFontScale(1.0F);
    ImGui::PopTextWrapPos();
  }
  ImGui::EndChild();
  // Lets the status row continue to the right of the box.
  ImGui::SameLine();
}

void ScoreScreenGroup::status_row(ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run) {
  const float scale = points();
  const SubmissionStatus* status = status_of(run);
  // The link is read before the button's text, each under the status's own lock.
  const std::optional<std::string> link =
      status != nullptr ? orsane_score_submission::result_page_link(*status) : std::nullopt;
  const StatusButton state = status_button(status);
  constexpr float kStatusWidth = 210.0F;
  constexpr float kExportWidth = 100.0F;
  constexpr float kBackWidth = 140.0F;
  constexpr float kHeight = kStatusRowHeight;
  // The total width of the three buttons and the two gaps, needed up front to align the row to the
  // right.
  const float row = (kStatusWidth + kExportWidth + kBackWidth) * scale + 2.0F * ImGui::GetStyle().ItemSpacing.x;
  const float bottom = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y - kHeight * scale;
  // Aims for the bottom right corner, but never goes above or left of the cursor, so the row does
  // not cover what is already drawn.
  ImGui::SetCursorPos(
      ImVec2(std::max(ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x - row, ImGui::GetCursorPosX()),
             std::max(bottom, ImGui::GetCursorPosY())));
  const ButtonResponse back =
      primary_button(orsane_i18n::translate("back_to_start"), ImVec2(kBackWidth, kHeight), true, toggle_look(false));
  // Follows the Back button directly, so that is the item offered the navigation focus.
  take_navigation_focus_if_free(app.navigation_active);
  ImGui::SameLine();
  const ButtonResponse exported = score_screen_group::export_button_face(true, ImGui::GetStyle().ItemSpacing);
  ImGui::SameLine();
  // The status can change between the two reads above, so the button needs both the enabled state
  // and a link.
  const ButtonResponse shown =
      primary_button(state.text, ImVec2(kStatusWidth, kHeight), state.enabled && link.has_value(), accent_look());
  // The share pop-up's opener sits left of the row; it shares the run once its result page exists.
  const ImVec2 after = ImGui::GetCursorPos();
  // One button size and one gap left of the row. The button is drawn out of order, so the cursor
  // is saved before and restored after it.
  ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x - row -
                                          ImGui::GetStyle().ItemSpacing.x - kHeight * scale,
                                      0.0F),
                             std::max(bottom, 0.0F)));
  // ImGui uses the part after ## for the item's id and does not display it.
  const ButtonResponse share = primary_button(std::string(icons::kShare) + "##share", ImVec2(kHeight, kHeight),
                                              link.has_value(), toggle_look(false));
  share_button_ = share.rect;
  ImGui::SetCursorPos(after);
  if (share.clicked && link) share_ = score_screen_dialogs::ShareState{device_name(app, run), link};
  // Without a flow nothing can be posted, and the result page is not opened either; sharing has
  // been handled before this point.
  if (app.flow == nullptr) return;
  if (back.clicked) app.flow->post(orsane_app::AppEvent::of(orsane_app::AppEventKind::ReturnToStart));
  if (exported.clicked) app.flow->post(orsane_app::AppEvent::of(orsane_app::AppEventKind::ExportResults));
  // Starting the browser is the desktop's business; the frame does not wait for it.
  if (shown.clicked && link) std::thread([url = *link] { orsane_integrations::open_url(url); }).detach();
}

// Asks whether a failed submission should be sent again. ui draws it only while the status is
// failed and the user has not closed it during this visit.
void ScoreScreenGroup::submission_failed_dialog(ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run) {
  const float scale = points();
  const ImVec2 centre((app.area_min.x + app.area_max.x) * 0.5F, (app.area_min.y + app.area_max.y) * 0.5F);
  styled_card("submission_failed", centre, ImVec2(425.0F + 50.0F, 300.0F + 50.0F), take_focus_, [&] {
    const TextSizes sizes = create_text_styles();
    sized_label(orsane_i18n::translate("submission.failed_header"), handheld_mode() ? 10.0F : 13.0F,
                palette::kDarkGreen);
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, (handheld_mode() ? 10.0F : 25.0F) * scale));
    ImGui::PushTextWrapPos(0.0F);
    ImGui::PushStyleColor(ImGuiCol_Text, palette::kDarkGreen);
    // Brings the text to the body size relative to the font's own; it is set back to 1 after the
    // text, as it applies to the whole window.
    ImGui::SetWindowFontScale(sizes.body / ImGui::GetFont()->FontSize);
    ImGui::TextUnformatted(orsane_i18n::translate("submission.failed_text").c_str());
    ImGui::SetWindowFontScale(1.0F);
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 10.0F * scale));
    const ButtonResponse retry =
        primary_button(orsane_i18n::translate("submission.retry"), ImVec2(140.0F, 40.0F), true, accent_look());
    take_navigation_focus_if_free(app.navigation_active);
    ImGui::SameLine();
    const ButtonResponse cancel =
        primary_button(orsane_i18n::translate("cancel"), ImVec2(140.0F, 40.0F), true, toggle_look(true));
    // Lasts until on_show starts the next visit; the run stays unsent and nothing is posted.
    if (cancel.clicked) submission_dialog_closed_ = true;
    // The status is asked again at the press: only a failed run is sent a second time.
    if (retry.clicked && app.flow != nullptr && retry_offered(status_of(run))) {
      // The dialog is not closed here: it goes away once the status is no longer failed, and comes
      // back if the new attempt fails too.
      app.flow->post(orsane_app::AppEvent::of(orsane_app::AppEventKind::SubmitResults));
    }
  });
}

}  // namespace orsane_ui::score_screen
