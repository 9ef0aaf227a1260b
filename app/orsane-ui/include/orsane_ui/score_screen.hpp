#pragma once
// Group 9, the score screen: after every finished run (but the two
// back-to-back demo comparisons) a side panel with the run's scores, the
// per-pass breakdown of its GPU time, the state of its submission to the
// score service with Export and Back to start, and the dialog that offers to
// submit a failed run again. What the screen shows of the run is prepared
// once when it appears; drawing reads only that.
//
// Render thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_benchmark/run_data.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_score_submission/submission_status.hpp"
#include "orsane_ui/challenge_result.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/score_labels.hpp"
#include "orsane_ui/score_plots.hpp"
#include "orsane_ui/score_screen_dialogs.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_interface/score_dial.hpp"

namespace orsane_benchmark_run {
struct FinishedBenchmark;
}

namespace orsane_ui::score_screen {

using orsane_benchmark::Duration;
using orsane_datakit::MetricsColumns;
using orsane_score_submission::SubmissionStatus;

enum class ScoreTab : std::uint8_t { Scores = 0, DetailedBreakdown = 1, FrameTimes = 2, Power = 3, Settings = 4 };

// A score the run's benchmark reports, with its value when the run earned one.
struct ScoreEntry {
  std::optional<std::uint32_t> value;
  Score score = Score::RayTracing;
  friend bool operator==(const ScoreEntry&, const ScoreEntry&) = default;
};

// The benchmark's scores for `kind`, in its definition's order, each with the run's value.
std::vector<ScoreEntry> score_entries(std::uint8_t kind, const orsane_highscore_api::Scores& scores);

// GPU time per category row and bucket pass over the whole run.
using PassBreakdown = orsane_benchmark::RunData::Cells;

// The run's breakdown; an error is logged and reported, and reads as all zero.
PassBreakdown pass_breakdown(const orsane_benchmark::BenchmarkRunRecord& record);

// The entries that get a breakdown row: a workload category with time in
// some bucket pass other than the uncategorised one.
std::vector<ScoreEntry> breakdown_entries(const std::vector<ScoreEntry>& entries, const PassBreakdown& breakdown);

// The run holds a metrics sample whose first row has a power value.
bool has_power_data(const MetricsColumns& metrics);

struct TabListing {
  ScoreTab tab = ScoreTab::Scores;
  bool enabled = true;
  friend bool operator==(const TabListing&, const TabListing&) = default;
};
// The tabs listed for a run of `kind`, in drawing order, each with whether it can be picked.
std::vector<TabListing> listed_tabs(std::uint8_t kind, const std::vector<ScoreEntry>& entries,
                                    const PassBreakdown& breakdown, bool power_data);
std::string tab_label(ScoreTab tab);
// Why a disabled tab cannot be picked.
std::string tab_disabled_text(ScoreTab tab);

// A bucket pass's average time per frame: whole microseconds up to 1000
// ("1000μs"), milliseconds past them ("1.001ms").
std::string pass_time_text(const Duration& average);

// The (bucket, average per frame) pairs of a category's pass lines.
std::vector<orsane_benchmark::BucketAverage> pass_lines(orsane_frame_bucketing::WorkloadCategory category,
                                                        const PassBreakdown& breakdown, std::uint64_t frame_count);

// How many cards each row of the Scores tab holds: `columns` to a row, then the rest.
std::vector<std::size_t> card_rows(std::size_t cards, std::size_t columns = 3);

// The Scores tab's grid: cards to a row and each card's width, in pixels.
struct CardGrid {
  std::size_t columns = 1;
  float width = 0;
};
// The grid of `cards` cards, one to three to a row, with the widest cards up
// to `widest` (tried in fiftieths of it) whose rows fit `area` with `spacing`
// between cards and between rows; ties go to more columns. `extent` is a card's size at a width (a
// card may be wider than asked, for a title that does not wrap). An area too
// small for cards a quarter of `widest` wide gets those, one to a row.
CardGrid fit_card_grid(std::size_t cards, ImVec2 area, float spacing, float widest,
                       const std::function<ImVec2(float)>& extent);
// The space before a row of `cards` cards `card_width` wide that centres it.
float row_leading_space(float available, std::size_t cards, float card_width, float spacing);

// The status button of a run's submission: its text and whether it can be pressed.
struct StatusButton {
  std::string text;
  bool enabled = false;
  friend bool operator==(const StatusButton&, const StatusButton&) = default;
};
// `status` none: the run is not submitted (offline, or submission switched off).
StatusButton status_button(const SubmissionStatus* status);
// The score id of a run the service stored with one; none otherwise.
std::optional<std::string> submitted_score_id(const SubmissionStatus* status);

// Only a failed submission is offered again: one kept without a result page
// was stored, and sending it again would store the run twice.
bool retry_offered(const SubmissionStatus* status);

// The SETTINGS tab's rows: the benchmark, the render back end, then each
// setting the kind uses in setting order, as the run's record holds it.
score_plots::Readout settings_rows(std::uint8_t kind, const orsane_highscore_api::BenchmarkRunInfo& run,
                                   std::uint8_t backend);
// The same for the settings `definition` lists.
score_plots::Readout settings_rows(const orsane_core::BenchmarkDefinition& definition,
                                   const orsane_highscore_api::BenchmarkRunInfo& run, std::uint8_t backend);

// Two labels on one line, the second at its right end, both answering a
// click (or the controller's confirm while one holds the focus).
struct LabelPairResponse {
  bool pressed = false;
  bool hovered = false;
};
LabelPairResponse clickable_label_pair(std::string_view left, std::string_view right);

// A card or a pass line: kind 0 a score, 1 a bucket pass, 2 nothing.
struct ScoreItem {
  std::uint8_t kind = 0;
  std::uint8_t value = 1;
  friend bool operator==(const ScoreItem&, const ScoreItem&) = default;
};
inline constexpr ScoreItem kNoItem{2, 0};

// The dial of a score card, `radius` pixels: orange on a mid-green track
// against a maximum of 15000, "N/A" for a score the run has no value for.
tavik_interface::ScoreDial score_dial(const ScoreEntry& entry, float radius);

// The tints of the three tier badges around a score (first, second, third):
// white (the badge's own colours) once score / 15000 passes 0.1, 0.45 and 0.9,
// else faint grey. An absent score counts as 0.
std::array<ImU32, 3> tier_badge_tints(std::optional<std::uint32_t> score);
// The badges' own colours: bronze, silver and gold.
std::array<ImU32, 3> tier_badge_colours();

// How strongly an item is drawn: selected 1, hovered 0.75, else 0.5.
float intensity(ScoreItem item, ScoreItem selected, ScoreItem hovered);

// The handheld page's cards: two to a row, 48 points apart and 48 points
// between rows, each a quarter of the width left beside one gap.
inline constexpr float kHandheldCardGap = 48.0F;
float handheld_card_width(float available);

// One row of the handheld page's cards (one or two), `card_width` points wide
// at full strength, 48 points apart. A card clicked in this frame is copied
// into `selected`, the later one when both are. Returns where each card went.
std::vector<Rect> score_card_row(std::span<const ScoreEntry> items, float card_width,
                                 std::optional<ScoreEntry>& selected);

// The header of the handheld detail view of `detail`: the close control,
// which empties `detail`, a separator, then the score's name and its
// description. Draws nothing without a card picked.
struct DetailHeaderLayout {
  Rect close;
  Rect separator;
  Rect text;
};
std::optional<DetailHeaderLayout> detail_header_row(std::optional<ScoreEntry>& detail);

// Where a row of the DETAILED BREAKDOWN tab drew its pass name and its time.
struct BreakdownRowLayout {
  Rect name;
  Rect time;
};

class ScoreScreenGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  // Leaving the screen of a run forgets the challenge that run was to answer.
  void update(ScreenFrame& app) override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  ScoreTab selected_tab() const { return selected_tab_; }
  // Whether the frame-time series of `category` shows (the energy overlay for EnergyUsage).
  bool series_enabled(SeriesCategory category) const { return enabled_.at(static_cast<std::size_t>(category)); }
  const score_plots::Readout& frame_times_readout() const { return frame_times_readout_; }
  ScoreItem selected_item() const { return selected_item_; }
  const PassBreakdown& breakdown() const { return pass_breakdown_; }
  // The rows the breakdown tab drew last time it showed, top to bottom.
  const std::vector<BreakdownRowLayout>& breakdown_rows() const { return breakdown_rows_; }
  // Where the last frame of the SCORES tab put each score's card.
  const std::vector<Rect>& card_rects() const { return card_rects_; }
  // The handheld page's picked card, whose detail view shows; none while its cards show.
  const std::optional<ScoreEntry>& detail() const { return detail_; }
  // Where the handheld page put its cards and the detail header last frame.
  const std::vector<Rect>& handheld_card_rects() const { return handheld_cards_; }
  const std::optional<DetailHeaderLayout>& detail_header() const { return detail_header_; }
  // The horizontal range the user zoomed or panned the plot of `tab` to;
  // none while it fits its data. Where the plot's data area was last drawn,
  // and the bounds it was drawn with.
  std::optional<score_plots::Range> plot_range(ScoreTab tab) const;
  Rect plot_area(ScoreTab tab) const;
  tavik_interface::PlotBounds plot_bounds(ScoreTab tab) const;
  const score_screen_dialogs::ChallengeDialog& challenge_dialog() const { return challenge_; }
  // Where the challenge window was drawn last frame; none: it did not show.
  const std::optional<score_screen_dialogs::ChallengeWindowLayout>& challenge_layout() const {
    return challenge_layout_;
  }
  const score_screen_dialogs::ChallengeResponse& challenge_response() const { return response_; }
  // Where the challenge answer's windows were drawn last frame; none: they did not show.
  const std::optional<score_screen_dialogs::ResultWindowLayout>& result_layout() const { return result_layout_; }
  const std::optional<score_screen_dialogs::ErrorWindowLayout>& response_error_layout() const {
    return response_error_layout_;
  }
  // What the share window shows; none: no share window. Its opener fills it.
  std::optional<score_screen_dialogs::ShareState>& share_state() { return share_; }
  // The share pop-up's opener in the status row, as drawn last frame.
  const Rect& share_button() const { return share_button_; }

 private:
  // A plot's horizontal view, kept between frames.
  struct PlotView {
    std::optional<score_plots::Range> range;  // none: fitted to its data
    tavik_interface::PlotResponse last;       // where it was drawn, and its bounds
    bool drawn = false;
  };
  // Before the plot is drawn: this frame's wheel and drag over where it was
  // drawn last move its view, within its data [0, x_max].
  static void follow_gesture(PlotView& view, double x_max);
  // `line` as the view shows it: cut to its range when it has one.
  static std::vector<tavik_interface::PlotPoint> in_view(const PlotView& view,
                                                         const std::vector<tavik_interface::PlotPoint>& line);
  static void keep_view(tavik_interface::Plot& plot, const PlotView& view);
  PlotView* view_of(ScoreTab tab);
  const PlotView* view_of(ScoreTab tab) const;
  void plot_reset_control();

  void results_page(ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run);
  void compact_results_page(ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run);
  void compact_plot();
  void compact_score_summary();
  void tab_bar(ScreenFrame& app);
  void scores_tab();
  void breakdown_tab();
  void score_card(const ScoreEntry& entry, float width, bool compact);
  void frame_times_tab();
  void power_tab();
  void settings_tab(const ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run);
  void description_box(float available_height);
  void status_row(ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run);
  void submission_failed_dialog(ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run);
  // After the page and the submission dialog: the share window, else, when
  // `other_dialog` does not show, the challenge window, which opens by itself
  // once a visit for a submitted tracing run of a signed-in user.
  void dialogs(const ScreenFrame& app, const orsane_benchmark_run::FinishedBenchmark& run, bool other_dialog);
  // Escape and the controller's back button on the desktop page: with no
  // dialog in front (`dialog_shown`: the submission dialog), the screen goes
  // back to the start screen as Back to start does.
  void go_back_on_request(ScreenFrame& app, bool dialog_shown);

  std::vector<ScoreEntry> entries_;
  std::vector<TabListing> tabs_;
  PassBreakdown pass_breakdown_{};
  std::vector<BreakdownRowLayout> breakdown_rows_;
  std::vector<Rect> card_rects_;
  std::optional<ScoreEntry> detail_;
  std::vector<Rect> handheld_cards_;
  std::optional<DetailHeaderLayout> detail_header_;
  // The handheld summary's content height last frame, in pixels; 0 before it first showed.
  float summary_height_ = 0;
  std::uint64_t frame_count_ = 0;
  std::size_t metrics_samples_ = 0;
  // Points of the frame-time series 0 to 5 and of the power drawn, prepared on show.
  std::array<std::vector<tavik_interface::PlotPoint>, kSeriesCategories> frame_time_series_;
  std::vector<tavik_interface::PlotPoint> power_points_;
  // The user's choice of lines and of the energy overlay, kept from visit to visit.
  std::array<bool, kSeriesCategories> enabled_{true, true, true, true, true, true, false};
  score_plots::Readout frame_times_readout_;
  score_plots::Readout power_readout_;
  PlotView frame_times_view_;
  PlotView power_view_;
  ScoreItem selected_item_{0, 1};
  ScoreItem hovered_item_ = kNoItem;
  bool hover_seen_ = false;
  bool submission_dialog_closed_ = false;
  score_screen_dialogs::ChallengeDialog challenge_;
  std::optional<score_screen_dialogs::ShareState> share_;
  Rect share_button_{};
  std::optional<score_screen_dialogs::ChallengeWindowLayout> challenge_layout_;
  score_screen_dialogs::ChallengeResponse response_;
  std::optional<score_screen_dialogs::ResultWindowLayout> result_layout_;
  std::optional<score_screen_dialogs::ErrorWindowLayout> response_error_layout_;
  bool answer_shown_ = false;  // an answer's window showed last frame
  bool was_visible_ = false;
  bool take_focus_ = false;
  ScoreTab selected_tab_ = ScoreTab::Scores;
};

}  // namespace orsane_ui::score_screen
