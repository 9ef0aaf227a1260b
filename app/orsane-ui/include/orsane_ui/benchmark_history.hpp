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
#include <string>
#include <string_view>

#include <imgui.h>

#include "orsane_ui/style.hpp"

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

}  // namespace benchmark_history_group
}  // namespace orsane_ui
