#pragma once
// The frame breakdown: where one frame's GPU time went, from the timing of
// every named marker the command-buffer profiler recorded. `FrameBreakdown`
// holds what the "Frame breakdown" window remembers between frames (sample
// histories, the selected marker, the search text); the developer interface
// owns one, calls `window` every frame with the executed frame's profiling
// results, and may print the same timings with the two console reports.
//
// Thread safety: one thread (the one building the interface) uses a
// `FrameBreakdown`; the marker-name interner is shared with the render graph
// and safe for concurrent use. A marker name that the interner cannot take
// ends the program ("Failed to get or intern string").

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_frame_breakdown/pass_table.hpp"
#include "tavik_frame_breakdown/timing.hpp"

namespace tavik_frame_breakdown {

inline constexpr std::size_t kHistoryLength = 100;

using ProfilingResults = std::span<const CommandBufferProfilingResult>;

// What the side panel's summary shows for one frame.
struct FrameSummary {
  Duration frame_time;
  SeriesStatistics frame_history;
};

class FrameBreakdown {
 public:
  History frame_history;             // newest frame times, at most kHistoryLength
  History marker_history;            // newest durations of the selected marker, at most kHistoryLength
  std::uint64_t frame_samples = 0;   // frame times ever pushed
  std::uint64_t marker_samples = 0;  // marker durations pushed since the last selection change
  std::string search_text;
  std::optional<Duration> running_min;
  std::optional<Duration> running_max;
  // The interner's first name has key 0, so "no marker" is an empty value.
  std::optional<MarkerKey> selected_marker;

  // Selects `key` (nothing: deselects) with a fresh marker history and unset running extremes.
  void select_marker(std::optional<MarkerKey> key);

  // Once per drawn frame with results: selects the toggle's marker while
  // nothing is selected, pushes the frame time and summarises the frame history.
  FrameSummary frame_step(MarkerNameInterner& interner, ProfilingResults results);
  // Records the selected marker's first duration of the frame, if it occurs.
  void marker_step(ProfilingResults results);
  // Statistics of the plotted history (the marker's while one is selected);
  // widens the running extremes by them.
  SeriesStatistics series_step();
  // The number of the oldest sample of the plotted history.
  std::uint64_t plotted_sample_offset() const;

  // The "Frame breakdown" window; draws nothing while `open` is false, and its
  // close button clears `open`. `results` is absent when the frame has no GPU timings.
  void window(MarkerNameInterner& interner, bool& open, std::optional<ProfilingResults> results);
  void table_ui(MarkerNameInterner& interner, std::optional<ProfilingResults> results);
  // One command buffer's sortable table, filtered by `search_text`; the rows of
  // the selected marker in the accent colour; a click on a marker name selects it.
  void pass_table(const MarkerNameInterner& interner, std::span<const MarkerTiming> markers);

  // Console reports, written line by line to `out`. The frame time report is
  // the ruler and the total; the text report lists every command buffer and
  // marker (or only the first marker named by the breakdown marker toggle) and
  // closes with the ruler and an empty line.
  static void frame_time_report(ProfilingResults results, std::FILE* out = stdout);
  static void text_report(const MarkerNameInterner& interner, ProfilingResults results, std::FILE* out = stdout);

 private:
  void side_panel(const MarkerNameInterner& interner, ProfilingResults results, const FrameSummary& summary);
  void command_buffer_sections(const MarkerNameInterner& interner, ProfilingResults results);
  void central_panel(const MarkerNameInterner& interner, ProfilingResults results);
  void series_plot(const std::string& title, const History& history, std::uint64_t samples);
};

// The section header of command buffer `index`: "Cmd Buffer 0 (1.000ms)".
std::string command_buffer_header(std::size_t index, Duration time);

// The console lines, each ending in a line feed.
std::vector<std::string> frame_time_report_lines(ProfilingResults results);
std::vector<std::string> text_report_lines(const MarkerNameInterner& interner, ProfilingResults results,
                                           const std::optional<std::string>& breakdown_marker);

// The four summary labels of the side panel, values as duration text.
void summary_labels(const FrameSummary& summary);

}  // namespace tavik_frame_breakdown
