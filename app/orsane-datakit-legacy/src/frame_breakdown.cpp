/*
 * Sums an older run's GPU and CPU scope times per frame and per category. from_run_data first
 * sorts the GPU scopes into groups by workload category, then adds up each group, then the CPU
 * scopes. One Summer serves all of these sums, and its overflow flag is read once, before the
 * result is returned.
 */
#include "orsane_datakit_legacy/frame_breakdown.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include <orsane_frame_bucketing/bucketing.hpp>
#include <tavik_foundation/panic.hpp>

namespace orsane_datakit_legacy {
namespace {

using orsane_frame_bucketing::BudgetCategory;
using orsane_frame_bucketing::PassNameInterner;
using orsane_highscore_api::CpuProfileCategory;
using orsane_highscore_api::GpuScopeFrametimes;
using orsane_highscore_api::HighscoreFrametimes;

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Expects nanoseconds below one second on both sides and keeps the sum that way: {1, 700'000'000}
// plus {0, 600'000'000} is {2, 300'000'000}. The carry is checked separately because the seconds
// may just fit without it.
std::optional<Duration> checked_add(Duration a, Duration b) {
  Duration sum;
  std::uint64_t carry = 0;
  sum.nanos = a.nanos + b.nanos;  // both below 1e9: no 32-bit overflow
  if (sum.nanos >= kNanosPerSecond) {
    sum.nanos -= kNanosPerSecond;
    carry = 1;
  }
  if (__builtin_add_overflow(a.secs, b.secs, &sum.secs)) return std::nullopt;
  if (__builtin_add_overflow(sum.secs, carry, &sum.secs)) return std::nullopt;
  return sum;
}

Duration from_nanos(std::uint64_t nanos) {
  return Duration{nanos / kNanosPerSecond, static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
}

// `count` must not be zero. The division runs in double, so very long totals lose nanosecond
// precision, and the fraction is cut off: 6500 ns over 3 frames gives 2166 ns.
Duration mean_of(Duration total, std::size_t count) {
  const double seconds = (static_cast<double>(total.secs) + total.nanos / 1e9) / static_cast<double>(count);
  const double whole = std::floor(seconds);
  auto nanos = static_cast<std::uint32_t>((seconds - whole) * 1e9);
  if (nanos >= kNanosPerSecond) nanos = kNanosPerSecond - 1;
  return Duration{static_cast<std::uint64_t>(whole), nanos};
}

// Accumulates into `into`, remembering the first overflow.
class Summer {
 public:
  // On overflow `into` keeps its last good value and later additions carry on, so the sums count
  // only if overflowed() is still false at the end.
  void add(Duration& into, Duration value) {
    if (auto sum = checked_add(into, value)) {
      into = *sum;
    } else {
      overflowed_ = true;
    }
  }
  bool overflowed() const { return overflowed_; }

 private:
  bool overflowed_ = false;
};

// Keeps the key beside the scope, so the bucket lookup need not intern the name again. Points into
// the caller's frame times.
struct KeyedScope {
  std::uint32_t name_key;
  const GpuScopeFrametimes* scope;
};

}  // namespace

std::expected<FrameBreakdown, std::string> from_run_data(const HighscoreFrametimes& frametimes,
                                                         PassNameInterner& interner) {
  const std::uint32_t frames = frametimes.number_of_frames;
  // Has to come first, since the means divide by the number of frames.
  if (frames == 0) return std::unexpected(std::string(kNoDataToConvert));

  const auto workload_map = orsane_frame_bucketing::categorize(interner);
  const auto bucket_map = orsane_frame_bucketing::scope_map(interner);
  std::array<std::vector<KeyedScope>, orsane_frame_bucketing::kAllWorkloadCategories.size()> groups;
  for (const GpuScopeFrametimes& scope : frametimes.gpu_results_per_frame) {
    const std::optional<std::uint32_t> key = interner.get_or_intern(scope.name);
    TAVIK_ASSERT(key.has_value(), "the scope-name interner is full");
    const auto categories = orsane_frame_bucketing::categorize_by_workload(interner, *key, workload_map);
    // A scope listed under several categories counts in full in each, so the categories need not
    // add up to the frame's time.
    for (const auto category : *categories) {
      groups[orsane_frame_bucketing::workload_index(category)].push_back({*key, &scope});
    }
  }

  FrameBreakdown breakdown;
  Summer summer;
  for (std::size_t c = 0; c < groups.size(); ++c) {
    CategoryFrameTimes& out = breakdown.gpu[c];
    out.per_frame.assign(frames, Duration{});
    for (const KeyedScope& keyed : groups[c]) {
      const auto& results = keyed.scope->results;
      for (std::size_t frame = 0; frame < frames && frame < results.size(); ++frame) {
        if (!results[frame]) continue;
        for (const auto& occurrence : *results[frame]) summer.add(out.per_frame[frame], from_nanos(occurrence.len));
      }
      // Uses the stored total, not the sum of the occurrences above, so it also covers results
      // beyond the last frame and may differ from the sum of per_frame.
      summer.add(out.total, keyed.scope->total_duration);
      const BudgetCategory bucket = orsane_frame_bucketing::categorize_by_scope(interner, keyed.name_key, bucket_map);
      summer.add(out.per_bucket[bucket], keyed.scope->total_duration);
    }
    out.mean = mean_of(out.total, frames);
  }

  for (CpuFrameTimes& cpu : breakdown.cpu) cpu.per_frame.assign(frames, Duration{});
  for (const auto& [category, scopes] : frametimes.cpu_results_per_frame) {
    const auto index = static_cast<std::size_t>(category);
    // Skips a category value without a slot, which would otherwise index past the array.
    if (index >= breakdown.cpu.size()) continue;
    CpuFrameTimes& out = breakdown.cpu[index];
    for (const auto& scope : scopes) {
      for (std::size_t frame = 0; frame < frames && frame < scope.results.size(); ++frame) {
        // Here the total does come from the values: {100}, {150, 50}, {300} give 100, 200 and 300
        // ns per frame and 600 in total.
        Duration frame_time;
        for (const std::uint32_t value : scope.results[frame]) summer.add(frame_time, from_nanos(value));
        summer.add(out.total, frame_time);
        summer.add(out.per_frame[frame], frame_time);
      }
    }
  }
  for (CpuFrameTimes& cpu : breakdown.cpu) cpu.mean = mean_of(cpu.total, frames);

  if (summer.overflowed()) return std::unexpected(std::string(kDurationOverflow));
  // Copied as they are; their lengths may differ from the number of frames.
  breakdown.flip = frametimes.flip_error_means;
  breakdown.ssim = frametimes.ssim_error_means;
  breakdown.number_of_frames = frames;
  return breakdown;
}

}  // namespace orsane_datakit_legacy
