#pragma once
// The parts of the benchmark history screen: the four states shown instead
// of the list (loading, error, empty, signed out), the history table's
// columns, the run-time text and the two row markers. The history screen
// decides which state applies and draws the rows; these draw at the cursor of
// the window it gives them. Sizes are in interface points.
//
// Render thread only (`format_run_time`: any thread).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

#include <orsane_benchmark_storage/run_storage.hpp>
#include <tavik_foundation/channel.hpp>

#include "orsane_ui/groups.hpp"
#include "orsane_ui/setting_widgets.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

// A run's time stamp in local time, "%d/%m/%Y %H:%M".
std::string format_run_time(std::chrono::system_clock::time_point timestamp);

namespace benchmark_history_group {

inline constexpr ImU32 kErrorHeading = palette::rgb(0xCC3232);
inline constexpr ImU32 kSecondaryText = palette::kBackgroundGreen;
inline constexpr ImU32 kEmptyText = palette::rgb(0x545454);
// Premultiplied (5, 33, 13, 80) as the straight colour the interface blends.
inline constexpr ImU32 kSpinnerTrack = IM_COL32(16, 105, 41, 80);

// The spinner's arc starts at (frame_counter × 0.03) mod 2π radians and spans 1.4π.
inline constexpr float kSpinnerStep = 0.03F;
inline constexpr float kSpinnerSweep = 4.3982296F;
float spinner_start_angle(std::uint64_t frame_counter);

// "Loading submissions" under a turning spinner.
void loading_state(std::uint64_t frame_counter);
// "Error loading submissions" over the error's message, centred on both axes
// of the space left in the window.
void error_state(std::string_view error);
// "No benchmark submissions found".
void empty_state();
// "Please sign in to view your benchmark history".
void signed_out_state();

// The table's column widths in points, left to right: 24, 105, 175, then 55
// per score column; one more column takes the remaining width.
inline constexpr float kFixedColumns[] = {24.0F, 105.0F, 175.0F};
inline constexpr float kScoreColumn = 55.0F;
int history_column_count(int score_column_count);

// Begins the history table `id` with its columns and a header row of
// `header_height` points, the row the caller fills next. When true the caller
// draws the header cells and rows, then calls `ImGui::EndTable`.
bool history_columns(const char* id, float header_height, int score_column_count);

// The row glyph U+E5DE of the icon font as a 14-point label.
void row_icon();
// A 14 × 14 area with a red disc of radius 6 crossed in white.
void invalid_marker();

inline constexpr std::string_view kLogTarget = "orsane::ui::benchmark_history_group";

using orsane_benchmark_storage::BenchmarkListing;
using orsane_benchmark_storage::BenchmarkListingEntry;
using orsane_benchmark_storage::StorageError;
using ListingResult = std::expected<BenchmarkListing, StorageError>;

// What the screen's content shows.
struct NotLoaded {};
struct Loading {};
struct Reloading {
  std::vector<BenchmarkListingEntry> entries;  // the previous list, shown until the new one comes
};
struct Loaded {
  std::vector<BenchmarkListingEntry> entries;
};
struct Failed {
  StorageError error;
};
struct NotSignedIn {};
using ListingState = std::variant<NotLoaded, Loading, Reloading, Loaded, Failed, NotSignedIn>;

// The column heading of a score category: "RT", "AS", ... "UPerf".
std::string_view score_heading(orsane_highscore_api::Score score);
// A score cell: the value in decimal, "-" for a missing or zero score.
std::string score_text(const orsane_highscore_api::Scores& scores, orsane_highscore_api::Score score);
// The result page of a run the service knows: the result-page setting, "=",
// the web id percent-encoded; nothing unless the setting is an https address.
std::optional<std::string> run_page(std::string_view web_id);

// The history's kind chooser at the cursor: the display names of `kinds` at
// 11 points, arrows around the current one while `navigation_active` (left
// and right step, no wrap-around), a drop-down list otherwise. Writes the
// chosen kind to `kind` and returns it; a `kind` not among `kinds` shows an
// empty frame and ignores steps, and an empty list offers nothing to choose.
orsane_highscore_api::BenchmarkKind benchmark_kind_stepper(orsane_highscore_api::BenchmarkKind& kind,
                                                           std::span<const orsane_highscore_api::BenchmarkKind> kinds,
                                                           bool navigation_active, StepperLayout* layout = nullptr);

// The benchmark history screen: the user's local and submitted runs, listed
// on a worker each time the screen is shown, one benchmark kind at a time,
// newest first. Render thread only; the worker owns a handle to the run
// storage and the sending end of the channel the frame polls.
class BenchmarkHistoryGroup final : public UiGroup {
 public:
  // How the worker lists the runs; `list_runs` in the program.
  using ListRuns = std::function<ListingResult(const orsane_benchmark_storage::RunStorage&)>;
  using OpenUrl = std::function<void(const std::string&)>;
  // The kinds the selector offers, in order; `orsane_core::history_kinds` in the program.
  using OfferedKinds = std::function<std::vector<orsane_highscore_api::BenchmarkKind>()>;
  explicit BenchmarkHistoryGroup(ListRuns list = orsane_benchmark_storage::list_runs, OpenUrl open = {},
                                 OfferedKinds offered = {});

  bool is_visible(const ScreenFrame& app) const override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  const ListingState& listing() const { return listing_; }
  std::optional<orsane_highscore_api::BenchmarkKind> selected_kind() const { return selected_kind_; }
  // The link buttons of the last frame's visible rows, by entry web id.
  const std::vector<std::pair<std::string, Rect>>& link_buttons() const { return link_buttons_; }
  // The kind selector of the last frame (none: not drawn), and the kinds of
  // its open list with where each was drawn (empty while the list is closed).
  const std::optional<Rect>& kind_selector_rect() const { return kind_selector_rect_; }
  const std::vector<std::pair<orsane_highscore_api::BenchmarkKind, Rect>>& kind_options() const {
    return kind_options_;
  }
  // The kind selector's widget and window (0: not drawn), for giving it the focus.
  ImGuiID kind_selector_id() const { return kind_selector_.id; }
  ImGuiID kind_selector_window() const { return kind_selector_.window; }

 private:
  void poll();
  void content(ScreenFrame& app);
  // Whether any kind is offered.
  bool kind_selector(bool navigation_active);
  void history_table(const std::vector<BenchmarkListingEntry>& entries);

  ListRuns list_;
  OpenUrl open_;
  OfferedKinds offered_;
  ListingState listing_;
  std::optional<tavik_foundation::Receiver<ListingResult>> receiver_;
  std::optional<ImGuiID> scroll_id_;
  std::optional<orsane_highscore_api::BenchmarkKind> selected_kind_;
  std::vector<std::pair<std::string, Rect>> link_buttons_;
  StepperLayout kind_selector_;
  std::optional<Rect> kind_selector_rect_;
  std::vector<std::pair<orsane_highscore_api::BenchmarkKind, Rect>> kind_options_;
};

}  // namespace benchmark_history_group
}  // namespace orsane_ui
