/*
 * Computes the scores of a run by holding measured time, image quality and power against a table
 * of references chosen by benchmark kind and platform. `compute_scores` drives the work: it asks
 * `reference_value` which scores apply, fetches only the columns those need, reduces each column
 * to a sum, list or mean, and passes that to the matching formula. A score without a reference or
 * without data is left out of the result, whereas a needed column that is unavailable ends the
 * whole computation with its error. The last two functions supply the labels.
 */
#include "orsane_datakit_scores/scores.hpp"

#include <orsane_frame_bucketing/bucketing.hpp>
#include <orsane_highscore_api/score_icons.hpp>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orsane_datakit_scores {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint32_t kMaxScore = std::numeric_limits<std::uint32_t>::max();

// Benchmark kinds with references: 0 and 1 share a column; the Brenhold
// toggle, back-to-back and power-efficiency demos (7 to 9) have none.
std::optional<std::size_t> reference_column(BenchmarkKind variant) {
  switch (variant) {
    case BenchmarkKind::RayTracingInline:
    case BenchmarkKind::RayTracingPipeline: return 0;
    case BenchmarkKind::PathTracingInline: return 1;
    case BenchmarkKind::PathTracingPipeline: return 2;
    case BenchmarkKind::PathTracingWorkGraph: return 3;
    case BenchmarkKind::Nrc: return 4;
    case BenchmarkKind::Upscaling: return 5;
    case BenchmarkKind::UpscalingBrenholdImageQuality: return 6;
    case BenchmarkKind::UpscalingBrenholdToggleMode:
    case BenchmarkKind::UpscalingBrenholdBackToBack:
    case BenchmarkKind::UpscalingBrenholdPowerEfficiency: return std::nullopt;
  }
  // Reached for a value that is none of the enumerators, such as one cast from a stray integer; it
  // is treated as a kind without references.
  return std::nullopt;
}

using ReferenceRow = std::array<std::optional<double>, 7>;
using ReferenceTable = std::array<ReferenceRow, 11>;  // indexed by Score

constexpr std::nullopt_t no = std::nullopt;
// The image-quality formulas have fixed bounds; their reference only says
// that the score applies.
constexpr double kApplies = 1.0;

//                                 RT 0/1   PT inline PT pipeline PT work graph NRC  Upscaling Brenhold IQ
constexpr ReferenceTable kDesktopReferences = {{
    /* RayTracing */ {28.83, 127.0, 615.0, no, no, no, no},
    /* AccelerationStructureBuilds */ {5.43, 5.43, 5.43, 5.43, no, no, no},
    /* Rasterization */ {10.76, no, no, no, no, no, no},
    /* Compute */ {60.28, 190.0, 28.24, no, no, no, no},
    /* Workgraphs */ {no, no, no, 400.0, no, no, no},
    /* Nrc */ {no, no, no, no, 30.0, no, no},
    /* Driver */ {11.93, 12.12, 14.59, 54.63, no, no, no},
    /* Energy */ {0.003, 0.003, 0.003, 0.003, no, no, no},
    /* UpscalerImageQuality1 */ {no, no, no, no, no, kApplies, kApplies},
    /* UpscalerImageQuality2 */ {no, no, no, no, no, kApplies, kApplies},
    /* UpscalerPerformance */ {no, no, no, no, no, 1.0049, no},
}};

// Rows are found by the numeric value of `Score` and columns by `reference_column`, so the order
// of both is fixed and the row labels are only comments. The column for `Nrc` runs is empty from
// top to bottom here, so such a run on a phone gets no scores at all.
constexpr ReferenceTable kPhoneReferences = {{
    /* RayTracing */ {290.83, 993.0, 1948.0, no, no, no, no},
    /* AccelerationStructureBuilds */ {130.32, 130.32, 130.32, 130.32, no, no, no},
    /* Rasterization */ {42.76, no, no, no, no, no, no},
    /* Compute */ {237.28, 487.0, 276.24, no, no, no, no},
    /* Workgraphs */ {no, no, no, 400.0, no, no, no},
    /* Nrc */ {no, no, no, no, no, no, no},
    /* Driver */ {553.17, 1224.0, 2040.0, no, no, no, no},
    /* Energy */ {19350.0, 19350.0, 19350.0, no, no, no, no},
    /* UpscalerImageQuality1 */ {no, no, no, no, no, kApplies, kApplies},
    /* UpscalerImageQuality2 */ {no, no, no, no, no, kApplies, kApplies},
    /* UpscalerPerformance */ {no, no, no, no, no, 10.0, no},
}};

// Saturating conversion of a single-precision score: NaN and negatives give 0.
std::uint32_t saturate_to_u32(float score) {
  // The comparison is negated because any comparison with NaN is false, which sends NaN down this
  // path too. Converting NaN or an out-of-range value to an integer is undefined behaviour, so
  // both ends are handled before the cast.
  if (!(score >= 0.0f)) return 0;
  if (score > 4294967040.0f) return kMaxScore;  // largest float below 2^32
  return static_cast<std::uint32_t>(score);
}

// Used for the time scores; the energy and image-quality scores go through the single-precision
// overload. A double holds 2^32 - 1 exactly, so the limit can be compared directly. Fractions are
// cut off, not rounded.
std::uint32_t saturate_to_u32(double score) {
  if (!(score >= 0.0)) return 0;
  if (score >= 4294967295.0) return kMaxScore;
  return static_cast<std::uint32_t>(score);
}

// Compares with the room that is left instead of adding first, since an unsigned sum would wrap to
// a small number. With 2 left below the maximum, adding 3 gives the maximum.
std::uint64_t saturating_add(std::uint64_t sum, std::uint64_t value) {
  return value > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                 : sum + value;
}

// Seconds of a whole-nanosecond duration in single precision: whole seconds
// plus the fraction, each converted on its own.
float seconds_f32(std::uint64_t nanos) {
  return static_cast<float>(nanos / kNanosPerSecond) +
         static_cast<float>(nanos % kNanosPerSecond) / static_cast<float>(kNanosPerSecond);
}

// Per-pass masks over `kWorkloadScorePairs`, one per dictionary entry.
std::vector<std::uint8_t> workload_masks(const ScopeNameColumn& names) {
  orsane_frame_bucketing::PassNameInterner interner;
  const orsane_frame_bucketing::WorkloadMap workloads = orsane_frame_bucketing::categorize(interner);
  std::vector<std::uint8_t> masks(names.dictionary.size(), 0);
  for (std::size_t i = 0; i < names.dictionary.size(); ++i) {
    // A null name keeps mask 0, as does a name the map does not list, so its time counts towards
    // no score.
    if (!names.dictionary[i]) continue;
    const auto key = interner.get_or_intern(*names.dictionary[i]);
    if (!key) tavik_panic("Failed to get or intern string");
    // No warning here: the run already reported its unlisted passes.
    const auto found = workloads.find(*key);
    if (found == workloads.end()) continue;
    for (std::size_t bit = 0; bit < kWorkloadScorePairs.size(); ++bit) {
      // A pass can belong to several categories, and its time then counts in full for each. Ray
      // tracing (bit 0) together with compute (bit 3) gives the mask 9.
      if (std::ranges::find(*found->second, kWorkloadScorePairs[bit].first) != found->second->end()) {
        masks[i] |= static_cast<std::uint8_t>(1u << bit);
      }
    }
  }
  return masks;
}

// Returns the error, if any: an empty result means success. Both columns are checked before any
// score is written.
std::optional<RunDataError> add_workload_scores(const RunData& run, std::uint64_t frames, BenchmarkKind variant,
                                                Platform platform, Scores& scores) {
  if (!run.gpu_scope_names) return run.gpu_scope_names.error();
  if (!run.gpu_scope_len_ns) return run.gpu_scope_len_ns.error();
  const ScopeNameColumn& names = *run.gpu_scope_names;
  const NullableColumn<std::uint64_t>& lengths = *run.gpu_scope_len_ns;
  // Names and lengths belong together by row number, so differing lengths would pair them wrongly
  // or read past the end.
  TAVIK_ASSERT_EQ(names.indices.size(), lengths.size(), "columns of \"gpu_scopes\" differ in length");

  const std::vector<std::uint8_t> masks = workload_masks(names);
  std::array<std::uint64_t, kWorkloadScorePairs.size()> sums{};
  for (std::size_t row = 0; row < lengths.size(); ++row) {
    if (!names.indices[row] || !lengths[row]) continue;
    const std::uint32_t index = *names.indices[row];
    if (index >= masks.size()) tavik_foundation::panic_index_out_of_bounds(index, masks.size());
    for (std::size_t bit = 0; bit < sums.size(); ++bit) {
      if (masks[index] & (1u << bit)) sums[bit] = saturating_add(sums[bit], *lengths[row]);
    }
  }
  for (std::size_t bit = 0; bit < sums.size(); ++bit) {
    const Score score = kWorkloadScorePairs[bit].second;
    // A category with no time, or without a reference for this run, gives no value and stays
    // absent instead of appearing as 0.
    if (auto value = time_score(score, sums[bit], frames, variant, platform)) scores.values[score] = *value;
  }
  return std::nullopt;
}

std::uint64_t total_ns(const NullableColumn<std::uint64_t>& column) {
  std::uint64_t sum = 0;
  for (const auto& value : column) sum = saturating_add(sum, value.value_or(0));
  return sum;
}

// Drops null rows and keeps the rest in frame order. A column of only nulls becomes empty, for
// which `image_quality_score` gives no score.
std::vector<float> present_values(const NullableColumn<float>& column) {
  std::vector<float> values;
  values.reserve(column.size());
  for (const auto& value : column) {
    if (value) values.push_back(*value);
  }
  return values;
}

}  // namespace

// Prefers the energy counter and falls back to the power readings only when its first or last
// sample is null. The errors of the two power columns are therefore reported only in the fallback,
// while the time and energy columns are always required.
std::expected<std::optional<float>, RunDataError> average_power_w(const MetricsColumns& metrics) {
  if (!metrics.sample_time_ns) return std::unexpected(metrics.sample_time_ns.error());
  if (!metrics.gpu_energy_j) return std::unexpected(metrics.gpu_energy_j.error());
  const auto& energy = *metrics.gpu_energy_j;
  const auto& times = *metrics.sample_time_ns;
  if (energy.empty()) return std::nullopt;

  // The counter is cumulative, so its two ends are enough and nulls between them do no harm. 100 J
  // at the first sample and 400 J at the last, 2 s later, give 150 W.
  if (energy.front() && energy.back()) {
    // A single sample spans no time: it measures no power at all, rather
    // than the 0 W/0 s that would score as 0.
    if (energy.size() == 1) return std::nullopt;
    TAVIK_ASSERT_EQ(times.size(), energy.size(), "columns of \"metrics\" differ in length");
    // Subtracted in double precision and narrowed afterwards: rounding two large counter values to
    // float first could swallow the difference between them.
    const float joules = static_cast<float>(*energy.back() - *energy.front());
    // The times are unsigned, so a last sample before the first would wrap to a huge duration
    // without this check.
    const std::uint64_t elapsed = times.back() >= times.front() ? times.back() - times.front() : 0;
    return joules / seconds_f32(elapsed);
  }

  if (!metrics.board_power_w) return std::unexpected(metrics.board_power_w.error());
  if (!metrics.gpu_power_w) return std::unexpected(metrics.gpu_power_w.error());
  const auto& board = *metrics.board_power_w;
  const auto& gpu = *metrics.gpu_power_w;
  TAVIK_ASSERT_EQ(board.size(), gpu.size(), "columns of \"metrics\" differ in length");
  float sum = 0.0f;
  std::size_t count = 0;
  for (std::size_t row = 0; row < board.size(); ++row) {
    // The board reading covers the whole card, so it wins where both exist.
    const std::optional<double> watts = board[row] ? board[row] : gpu[row];
    if (!watts) continue;
    sum += static_cast<float>(*watts);
    ++count;
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<float>(count);
}

std::optional<double> reference_value(Score score, BenchmarkKind variant, Platform platform) {
  const auto column = reference_column(variant);
  if (!column) return std::nullopt;
  // Every platform other than `Phone` uses the desktop table.
  const ReferenceTable& table = platform == Platform::Phone ? kPhoneReferences : kDesktopReferences;
  return table[static_cast<std::size_t>(score)][*column];
}

std::optional<std::uint32_t> time_score(Score score, std::uint64_t total_ns, std::uint64_t frame_count,
                                        BenchmarkKind variant, Platform platform) {
  // No time or no frames means nothing was measured. Leaving here also keeps the divisions below
  // from having a zero frame count.
  if (total_ns == 0 || frame_count == 0) return std::nullopt;
  const auto reference = reference_value(score, variant, platform);
  if (!reference) return std::nullopt;

  const double total_seconds = static_cast<double>(total_ns / kNanosPerSecond) +
                               static_cast<double>(total_ns % kNanosPerSecond) / static_cast<double>(kNanosPerSecond);
  const double seconds_per_frame = total_seconds / static_cast<double>(frame_count);
  // The per-frame time is a whole-nanosecond duration (nearest, ties to even),
  // read back in single precision like every other duration here.
  const long double rounded_ns = std::nearbyint(static_cast<long double>(seconds_per_frame) * 1e9L);
  // The upper bound is tested before the cast, which would be undefined for a value that does not
  // fit 64 bits.
  const auto frame_ns = rounded_ns >= 18446744073709551615.0L ? std::numeric_limits<std::uint64_t>::max()
                                                              : static_cast<std::uint64_t>(rounded_ns);
  const double frame_seconds = seconds_f32(frame_ns);
  // A per-frame time below half a nanosecond has been rounded to 0, and the division then gives
  // infinity, which saturates to the maximum score.
  return saturate_to_u32(*reference / frame_seconds);
}

std::optional<std::uint32_t> energy_score(BenchmarkKind variant, std::optional<float> average_power_w,
                                          Platform platform) {
  const auto reference = reference_value(Score::Energy, variant, platform);
  if (!reference || !average_power_w) return std::nullopt;
  // Less power means a higher score, with 10600 at 0 W. With the desktop reference 0.003, 100 W
  // gives e^-0.3, about 0.741, and a score of 7852.
  const float exponent = -(static_cast<float>(*reference) * *average_power_w);
  return saturate_to_u32(10600.0f * std::exp(exponent));
}

std::optional<std::uint32_t> image_quality_score(BenchmarkKind variant, std::span<const float> values, Score score,
                                                 Platform platform) {
  if (values.empty() || !reference_value(score, variant, platform)) return std::nullopt;
  if (score != Score::UpscalerImageQuality1 && score != Score::UpscalerImageQuality2) return std::nullopt;
  // The Brenhold image-quality demo shows the measures but does not rank them.
  if (variant == BenchmarkKind::UpscalingBrenholdImageQuality) return 0;

  float scaled = 0.0f;
  if (score == Score::UpscalerImageQuality2) {
    // SSIM: 0.6102 scores 0, 0.777 scores 10000. The divisor is the
    // single-precision difference of the bounds, not 0.1668 itself.
    scaled = (orsane_highscore_api::image_quality_statistic(values, false) - 0.6102f) / 0.16680002f;
  } else {
    // FLIP: lower is better; 0.4255 scores 0, 0.3156 scores 10000.
    scaled = (0.4255f - orsane_highscore_api::image_quality_statistic(values, true)) / 0.1099f;
  }
  // Only the lower end is clamped: a statistic better than the upper bound scores above 10000. NaN
  // passes through `std::max` unchanged here and becomes 0 in the conversion.
  return saturate_to_u32(std::max(scaled, 0.0f) * 10000.0f);
}

// The frame count is required whatever the benchmark kind. On an error the scores gathered so far
// are dropped, so a caller gets either the full result or none.
std::expected<Scores, RunDataError> compute_scores(const RunData& run, BenchmarkKind variant, Platform platform) {
  if (!run.frame_count) return std::unexpected(run.frame_count.error());
  const std::uint64_t frames = *run.frame_count;
  const auto applies = [&](Score score) { return reference_value(score, variant, platform).has_value(); };
  Scores scores;

  // The GPU scope columns are touched only if at least one workload score applies. A Brenhold
  // image-quality run has none, so it can lack "gpu_scopes" without failing.
  if (std::ranges::any_of(kWorkloadScorePairs, [&](const auto& pair) { return applies(pair.second); })) {
    if (auto error = add_workload_scores(run, frames, variant, platform, scores)) return std::unexpected(*error);
  }

  if (applies(Score::Driver)) {
    if (!run.cpu_scope_len_ns) return std::unexpected(run.cpu_scope_len_ns.error());
    // All CPU scopes are summed whatever their name, with null lengths counting as 0.
    if (auto value = time_score(Score::Driver, total_ns(*run.cpu_scope_len_ns), frames, variant, platform)) {
      scores.values[Score::Driver] = *value;
    }
  }

  // Pointers avoid copying whole columns into the list. Below, the first dereference reaches the
  // fetched column or its error, the second its values.
  const std::pair<const Fetched<NullableColumn<float>>*, Score> image_quality[] = {
      {&run.flip, Score::UpscalerImageQuality1}, {&run.ssim, Score::UpscalerImageQuality2}};
  for (const auto& [column, score] : image_quality) {
    if (!applies(score)) continue;
    if (!*column) return std::unexpected(column->error());
    if (auto value = image_quality_score(variant, present_values(**column), score, platform)) {
      scores.values[score] = *value;
    }
  }

  // A kit without a "metrics" table just goes without an energy score, but a table that is present
  // and lacks a needed column is an error.
  if (applies(Score::Energy) && run.metrics) {
    const auto power = average_power_w(*run.metrics);
    if (!power) return std::unexpected(power.error());
    // `power` is an optional inside an expected: its error was handled above, and an empty
    // optional makes `energy_score` give nothing.
    if (auto value = energy_score(variant, *power, platform)) scores.values[Score::Energy] = *value;
  }
  return scores;
}

std::string_view score_display_key(Score score) {
  for (const auto& [category, paired] : kWorkloadScorePairs) {
    // Upscaler performance is in the pair list but has a label of its own instead of its
    // category's, so it is passed over here and handled in the switch.
    if (paired == score && score != Score::UpscalerPerformance) {
      return orsane_frame_bucketing::workload_display_key(category);
    }
  }
  switch (score) {
    case Score::Driver: return "Driver";
    case Score::Energy: return "Energy";
    case Score::UpscalerImageQuality1: return "upscaler_image_quality_1";
    case Score::UpscalerImageQuality2: return "upscaler_image_quality_2";
    case Score::UpscalerPerformance: return "upscaler_performance";
    default: return "";
  }
}

std::string score_display_name(Score score, std::string_view language,
                               const orsane_frame_bucketing::Translate& translate) {
  const std::string_view key = score_display_key(score);
  if (translate) {
    // An empty translation falls through to the key, so a label missing in one language still
    // shows something readable.
    if (auto text = translate(language, key)) return std::move(*text);
  }
  return std::string(key);
}

}  // namespace orsane_datakit_scores
