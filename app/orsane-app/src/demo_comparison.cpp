#include "orsane_app/demo_comparison.hpp"

#include <cmath>
#include <deque>

namespace orsane_app {

namespace {

using orsane_highscore_api::record_json::Duration;

constexpr std::size_t kFrameRateWindow = 20;
constexpr double kNanosPerSecond = 1e9;

std::uint64_t nanoseconds(const Duration& duration) { return duration.secs * 1'000'000'000ULL + duration.nanos; }

// Each frame's end time: the running sum of the durations, exact in nanoseconds.
std::vector<std::uint64_t> frame_end_times(std::span<const Duration> frame_times) {
  std::vector<std::uint64_t> ends;
  ends.reserve(frame_times.size());
  std::uint64_t sum = 0;
  for (const Duration& duration : frame_times) ends.push_back(sum += nanoseconds(duration));
  return ends;
}

void add_frame_rate(DemoPassView& pass, std::span<const Duration> frame_times) {
  std::vector<std::uint64_t> ends = frame_end_times(frame_times);
  // The second frame's end is left out: the first interval after it spans
  // the run's start-up.
  if (ends.size() > 2) ends.erase(ends.begin() + 1);
  if (ends.size() < 2) return;
  std::vector<double> t;
  t.reserve(ends.size());
  for (const std::uint64_t end : ends) t.push_back(static_cast<double>(end) / kNanosPerSecond);
  const double span = t.back() - t.front();
  if (!(span > 0.0)) return;
  pass.average_fps = static_cast<double>(t.size() - 1) / span;
  // Each point's rate is the mean of the last 20 intervals, in whole nanoseconds.
  std::deque<std::uint64_t> window;
  std::uint64_t window_sum = 0;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    const auto interval = static_cast<std::uint64_t>(std::llround((t[i + 1] - t[i]) * kNanosPerSecond));
    if (window.size() == kFrameRateWindow) {
      window_sum -= window.front();
      window.pop_front();
    }
    window.push_back(interval);
    window_sum += interval;
    const std::uint64_t average = window_sum / window.size();
    const double rate = average > 0 ? kNanosPerSecond / static_cast<double>(average) : 0.0;
    pass.fps_over_time.push_back({t[i + 1] - t[0], rate});
  }
}

// A step between two energy readings: both present, time going forward and
// the counter not going back, so its power is finite and not negative.
bool usable_step(const DemoPowerSample& a, const DemoPowerSample& b) {
  return a.energy_j && b.energy_j && b.seconds > a.seconds && *b.energy_j >= *a.energy_j &&
         std::isfinite((*b.energy_j - *a.energy_j) / (b.seconds - a.seconds));
}

// Power readings as they are when the first sample has none of energy;
// otherwise the average power between consecutive energy readings, as steps.
// Readings that are not finite or negative, or whose time does not follow
// the last point's, are left out, and so are steps `usable_step` refuses or
// that start before the last point.
std::vector<std::array<double, 2>> power_points(std::span<const DemoPowerSample> samples) {
  std::vector<std::array<double, 2>> points;
  if (samples.empty()) return points;
  if (!samples.front().energy_j) {
    for (const DemoPowerSample& sample : samples) {
      if (!sample.power_w || !std::isfinite(*sample.power_w) || *sample.power_w < 0.0) continue;
      if (!points.empty() && !(sample.seconds > points.back()[0])) continue;
      points.push_back({sample.seconds, *sample.power_w});
    }
    return points;
  }
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    const DemoPowerSample& a = samples[i];
    const DemoPowerSample& b = samples[i + 1];
    if (!usable_step(a, b) || (!points.empty() && a.seconds < points.back()[0])) continue;
    const double watts = (*b.energy_j - *a.energy_j) / (b.seconds - a.seconds);
    points.push_back({a.seconds, watts});
    points.push_back({b.seconds, watts});
  }
  return points;
}

// Whether the energy readings, in order, all move forward in time and never
// count back, so the two ends' difference is the energy the run used.
bool energy_counter_steady(std::span<const DemoPowerSample> samples) {
  const DemoPowerSample* previous = nullptr;
  for (const DemoPowerSample& sample : samples) {
    if (!sample.energy_j) continue;
    if (previous != nullptr && !usable_step(*previous, sample)) return false;
    previous = &sample;
  }
  return true;
}

void add_power(DemoPassView& pass, std::span<const DemoPowerSample> samples) {
  pass.power_over_time = power_points(samples);
  if (pass.power_over_time.size() < 2) return;
  const DemoPowerSample& first = samples.front();
  const DemoPowerSample& last = samples.back();
  if (first.energy_j && last.energy_j && last.seconds - first.seconds > 0.0 && energy_counter_steady(samples)) {
    pass.average_power = (*last.energy_j - *first.energy_j) / (last.seconds - first.seconds);
    return;
  }
  double sum = 0.0;
  for (const auto& point : pass.power_over_time) sum += point[1];
  pass.average_power = sum / static_cast<double>(pass.power_over_time.size());
}

}  // namespace

std::vector<DemoPowerSample> soc_power_samples(const orsane_datakit::MetricsColumns& metrics) {
  std::vector<DemoPowerSample> samples;
  const orsane_datakit::ColumnArray& times = metrics.sample_time_ns;
  if (times.type() != orsane_datakit::DataType::kUInt64) return samples;
  const std::size_t rows = times.size();
  const auto readings = [rows](const orsane_datakit::ColumnArray& column, std::size_t row) -> std::optional<double> {
    if (column.type() != orsane_datakit::DataType::kFloat64 || column.size() < rows || column.is_null(row)) {
      return std::nullopt;
    }
    return column.as<double>()[row];
  };
  const auto& stamps = times.as<std::uint64_t>();
  for (std::size_t row = 0; row < rows; ++row) {
    samples.push_back({readings(metrics.soc_energy_j, row), readings(metrics.soc_power_w, row),
                       static_cast<double>(stamps[row]) / kNanosPerSecond});
  }
  return samples;
}

DemoPassView demo_pass_view(std::span<const orsane_highscore_api::record_json::Duration> frame_times,
                            std::span<const DemoPowerSample> power) {
  DemoPassView pass;
  add_frame_rate(pass, frame_times);
  add_power(pass, power);
  return pass;
}

void DemoComparison::record_run(std::uint32_t run_index, DemoPassView pass) {
  (run_index == 1 ? upscaled_ : native_) = std::move(pass);
}

void DemoComparison::reset() {
  native_.reset();
  upscaled_.reset();
}

}  // namespace orsane_app
