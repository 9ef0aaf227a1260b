#pragma once
// A run's scores from its recorded columns: one per workload category from the
// GPU time per frame, a driver score from the CPU scopes, two image-quality
// scores from the per-frame FLIP and SSIM values, and an energy score from the
// power samples, each against the reference of the run's benchmark kind and
// platform. Used at the end of a run and by the run storage for stored runs.
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <orsane_frame_bucketing/categories.hpp>
#include <orsane_frame_bucketing/display_names.hpp>
#include <orsane_highscore_api/graphics_settings.hpp>
#include <orsane_highscore_api/names.hpp>
#include <orsane_highscore_api/score_kind.hpp>

#include "orsane_datakit_scores/run_data.hpp"

namespace orsane_datakit_scores {

using orsane_frame_bucketing::WorkloadCategory;
using orsane_highscore_api::BenchmarkKind;
using orsane_highscore_api::Platform;
using orsane_highscore_api::Score;
using orsane_highscore_api::Scores;

// The scores that sum GPU pass time per workload category; the position is
// the bit of the category in a pass's mask.
inline constexpr std::array<std::pair<WorkloadCategory, Score>, 7> kWorkloadScorePairs = {{
    {WorkloadCategory::Raytracing, Score::RayTracing},
    {WorkloadCategory::AccelerationStructureBuilds, Score::AccelerationStructureBuilds},
    {WorkloadCategory::Rasterization, Score::Rasterization},
    {WorkloadCategory::Compute, Score::Compute},
    {WorkloadCategory::Workgraphs, Score::Workgraphs},
    {WorkloadCategory::Nrc, Score::Nrc},
    {WorkloadCategory::Upscaling, Score::UpscalerPerformance},
}};

// The reference a score is measured against; nothing when the score does not
// apply to such a run. Phone has its own references; Desktop and Handheld
// share theirs. For the image-quality scores only the presence counts.
std::optional<double> reference_value(Score score, BenchmarkKind variant, Platform platform);

// reference / seconds per frame, saturated to 32 bits; nothing when the total
// is 0, the frame count is 0 or the score has no reference.
std::optional<std::uint32_t> time_score(Score score, std::uint64_t total_ns, std::uint64_t frame_count,
                                        BenchmarkKind variant, Platform platform);

// The GPU's mean power over the run, in watts: from the energy counter when
// its first and last samples are there, else from the per-sample readings
// (the board's where both exist); nothing when neither measures a power.
std::expected<std::optional<float>, RunDataError> average_power_w(const MetricsColumns& metrics);

// 10600 × e^(−reference × watts); nothing without a reference or a power.
std::optional<std::uint32_t> energy_score(BenchmarkKind variant, std::optional<float> average_power_w,
                                          Platform platform);

// `UpscalerImageQuality1` from FLIP values or `UpscalerImageQuality2` from
// SSIM values, in frame order, through the score service's image-quality
// statistic; nothing for other scores, for no values or without a reference.
std::optional<std::uint32_t> image_quality_score(BenchmarkKind variant, std::span<const float> values, Score score,
                                                 Platform platform);

// Every score that applies to the run and could be computed. The first column
// a needed score cannot have ends the computation with its error.
std::expected<Scores, RunDataError> compute_scores(const RunData& run, BenchmarkKind variant, Platform platform);

// The label's translation key: the workload category's key for the six
// workload scores, else "Driver", "Energy", "upscaler_image_quality_1",
// "upscaler_image_quality_2" or "upscaler_performance".
std::string_view score_display_key(Score score);

// The translation of the key, or the key itself.
std::string score_display_name(Score score, std::string_view language,
                               const orsane_frame_bucketing::Translate& translate);

}  // namespace orsane_datakit_scores
