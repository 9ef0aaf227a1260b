/*
 * Keeps the sample histories behind the timing plot and writes the text reports. In a frame,
 * frame_step settles the selected marker and records the frame time, marker_step records that
 * marker's duration, and series_step reduces the plotted series to statistics and widens the
 * running range. The plotted series is the marker's while one is selected, otherwise the frame's.
 * The reports are built as lists of lines first and written afterwards, so their text can be
 * checked without a stream.
 */
#include "tavik_frame_breakdown/frame_breakdown.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "tavik_frame_breakdown/toggles.hpp"

namespace tavik_frame_breakdown {
namespace {

constexpr std::size_t kNameWidth = 40;
const std::string kRuler(64, '=');

// The counter keeps growing when old samples drop out, which is what lets plotted_sample_offset
// number the oldest one held.
void push_sample(History& history, std::uint64_t& samples, Duration sample) {
  history.push_back(sample);
  while (history.size() > kHistoryLength) history.pop_front();
  ++samples;
}

std::string marker_line(std::size_t number, std::string_view name, Duration duration) {
  return fmt::format("\t\t{}\t- {}\t- {}\n", number, fit_to_characters(name, kNameWidth), duration_text(duration));
}

void write_lines(const std::vector<std::string>& lines, std::FILE* out) {
  // One call per line: stdio locks the stream per call, so another writer's
  // text never lands inside a line. Without an attached output the text is lost.
  for (const std::string& line : lines) std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

// Samples, their count and the running range belong to one series, so they are reset together; a
// range left over from another marker would never shrink.
void FrameBreakdown::select_marker(std::optional<MarkerKey> key) {
  marker_samples = 0;
  marker_history.clear();
  selected_marker = key;
  running_min.reset();
  running_max.reset();
}

FrameSummary FrameBreakdown::frame_step(MarkerNameInterner& interner, ProfilingResults results) {
  // The toggle only fills an empty selection, so it does not override a marker already chosen.
  // With neither, the reset repeats each frame and the running range restarts from the frame
  // history still held.
  if (!selected_marker) {
    const std::optional<std::string> name = kBreakdownMarker.get();
    if (name) {
      const std::optional<MarkerKey> key = interner.get_or_intern(*name);
      if (!key) tavik_panic("Failed to get or intern string");
      select_marker(*key);
    } else {
      select_marker(std::nullopt);
    }
  }
  FrameSummary summary;
  summary.frame_time = frame_time(results);
  // Pushed before the statistics are taken, so the summary includes the current frame.
  push_sample(frame_history, frame_samples, summary.frame_time);
  summary.frame_history = series_statistics(frame_history);
  return summary;
}

// Adds at most one sample per frame, the first occurrence in command buffer order. A frame without
// the marker adds none, so marker sample numbers can lag behind frame numbers.
void FrameBreakdown::marker_step(ProfilingResults results) {
  if (!selected_marker) return;
  for (const CommandBufferProfilingResult& result : results) {
    const auto found = std::find_if(result.gpu_scopes.begin(), result.gpu_scopes.end(),
                                    [&](const MarkerTiming& timing) { return timing.name_key == *selected_marker; });
    if (found != result.gpu_scopes.end()) {
      push_sample(marker_history, marker_samples, marker_duration(*found));
      return;
    }
  }
}

SeriesStatistics FrameBreakdown::series_step() {
  const SeriesStatistics statistics = series_statistics(selected_marker ? marker_history : frame_history);
  running_min = running_min ? std::min(*running_min, statistics.minimum) : statistics.minimum;
  running_max = running_max ? std::max(*running_max, statistics.maximum) : statistics.maximum;
  return statistics;
}

// Number of the oldest sample held: after 5 pushes with 3 kept it is 2. The subtraction cannot
// wrap, because push_sample and select_marker change the counter and the history together.
std::uint64_t FrameBreakdown::plotted_sample_offset() const {
  return selected_marker ? marker_samples - marker_history.size() : frame_samples - frame_history.size();
}

std::string command_buffer_header(std::size_t index, Duration time) {
  return fmt::format("Cmd Buffer {} ({})", index, duration_text(time));
}

std::vector<std::string> frame_time_report_lines(ProfilingResults results) {
  return {kRuler + "\n", fmt::format("TOTAL FRAME TIME: ({})\n", duration_text(frame_time(results)))};
}

std::vector<std::string> text_report_lines(const MarkerNameInterner& interner, ProfilingResults results,
                                           const std::optional<std::string>& breakdown_marker) {
  std::vector<std::string> lines;
  const auto name_of = [&](const MarkerTiming& timing) { return interner.resolve(timing.name_key).value_or(""); };
  if (!breakdown_marker) {
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& markers = results[i].gpu_scopes;
      lines.push_back(fmt::format("\t{}\n", command_buffer_header(i, command_buffer_time(markers))));
      for (std::size_t m = 0; m < markers.size(); ++m) {
        lines.push_back(marker_line(m, name_of(markers[m]), marker_duration(markers[m])));
      }
    }
  } else {
    // Only the first occurrence, numbered with its command buffer.
    bool found = false;
    for (std::size_t i = 0; i < results.size() && !found; ++i) {
      for (const MarkerTiming& timing : results[i].gpu_scopes) {
        // An exact, case-sensitive comparison, unlike the substring search of the pass table.
        if (name_of(timing) == *breakdown_marker) {
          lines.push_back(marker_line(i, name_of(timing), marker_duration(timing)));
          found = true;
          break;
        }
      }
    }
  }
  // The closing ruler is written even when the requested marker does not occur.
  lines.push_back(kRuler + "\n\n");
  return lines;
}

void FrameBreakdown::frame_time_report(ProfilingResults results, std::FILE* out) {
  write_lines(frame_time_report_lines(results), out);
}

void FrameBreakdown::text_report(const MarkerNameInterner& interner, ProfilingResults results, std::FILE* out) {
  write_lines(text_report_lines(interner, results, kBreakdownMarker.get()), out);
}

}  // namespace tavik_frame_breakdown
