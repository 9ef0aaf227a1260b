#pragma once
// The per-frame breakdown of an older run's frame times: GPU time per workload
// category and CPU time per profile category, frame by frame, with totals and
// means, as the conversion of older run files turns it into data kit tables.
// Pure function over its inputs; the interner may be shared with other threads.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include <orsane_frame_bucketing/categories.hpp>
#include <orsane_frame_bucketing/pass_tables.hpp>
#include <orsane_highscore_api/frame_times.hpp>

namespace orsane_datakit_legacy {

using orsane_highscore_api::Duration;

struct CategoryFrameTimes {
  std::vector<Duration> per_frame;  // one per frame
  Duration total;                   // the scopes' own total durations, summed
  Duration mean;                    // total over the number of frames
  std::map<orsane_frame_bucketing::BudgetCategory, Duration> per_bucket;
};

struct CpuFrameTimes {
  std::vector<Duration> per_frame;
  Duration total;
  Duration mean;
};

struct FrameBreakdown {
  // Indexed with `orsane_frame_bucketing::workload_index`.
  std::array<CategoryFrameTimes, orsane_frame_bucketing::kAllWorkloadCategories.size()> gpu;
  // Indexed with the `CpuProfileCategory` value.
  std::array<CpuFrameTimes, 2> cpu;
  std::vector<float> flip;
  std::vector<float> ssim;
  std::uint32_t number_of_frames = 0;

  const CategoryFrameTimes& category(orsane_frame_bucketing::WorkloadCategory c) const {
    return gpu[orsane_frame_bucketing::workload_index(c)];
  }
};

inline constexpr std::string_view kNoDataToConvert = "No data to convert";
inline constexpr std::string_view kDurationOverflow = "overflow when adding durations";

// Sorts the GPU scopes by name through the bucketing tables (interned into
// `interner`) and sums their occurrences frame by frame. A scope with fewer
// per-frame lists than frames adds nothing to the later frames; so does a CPU
// scope. Fails with `kNoDataToConvert` for zero frames and with
// `kDurationOverflow` when a sum leaves the 64-bit seconds range (only a damaged
// file gets there).
std::expected<FrameBreakdown, std::string> from_run_data(const orsane_highscore_api::HighscoreFrametimes& frametimes,
                                                         orsane_frame_bucketing::PassNameInterner& interner);

}  // namespace orsane_datakit_legacy
