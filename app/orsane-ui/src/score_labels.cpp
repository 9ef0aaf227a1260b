/*
 * Turns the numeric enums and ids of benchmark results into translated text for the UI, plus a
 * colour for each series. Constant tables hold translation keys rather than finished text, and a
 * value's position in its table is its id. Text lookups pass the key to `orsane_i18n::translate`
 * on every call, so nothing translated is cached here. Enum lookups throw `std::out_of_range` for
 * a value beyond the table, while the raw `std::uint8_t` lookups return an empty string.
 */
#include "orsane_ui/score_labels.hpp"

#include <array>

#include "orsane_benchmark/run_data.hpp"
#include "orsane_i18n/translations.hpp"

namespace orsane_ui {

namespace {

struct SeriesRow {
  std::string_view name;
  std::string_view short_name;
  ImU32 colour;
};
// Rows must follow the numeric order of `SeriesCategory`, because lookups cast the enum to an
// index. Too many rows fail to compile, but a missing one would compile as an empty name with
// colour 0.
constexpr std::array<SeriesRow, kSeriesCategories> kSeries = {{
    {"Raytracing", "Raytracing", IM_COL32(204, 50, 50, 255)},
    {"Acceleration Structure Builds", "AS Builds", IM_COL32(155, 141, 81, 255)},
    {"Rasterization", "Rasterization", IM_COL32(247, 244, 231, 255)},
    {"Compute", "Compute", IM_COL32(255, 189, 174, 255)},
    {"Workgraphs", "Workgraphs", IM_COL32(204, 50, 50, 255)},
    {"NRC", "NRC", IM_COL32(253, 102, 58, 255)},
    {"Energy Usage", "Energy Usage", IM_COL32(173, 216, 230, 255)},
}};

// The display and dial keys differ only for the two image quality scores, whose dial key drops the
// `upscaler_` prefix.
struct ScoreRow {
  std::string_view display_key;
  std::string_view dial_key;
  std::string_view description_key;
};
// Row order must match `Score`. The row count also matters outside score lookups:
// `win_condition_line` uses it as the offset of its second range, so adding a score shifts those
// ids.
constexpr std::array<ScoreRow, 11> kScores = {{
    {"Raytracing Score", "Raytracing Score", "score.raytracing"},
    {"Acceleration Structure Build Score", "Acceleration Structure Build Score", "score.acceleration_structure_builds"},
    {"Rasterization Score", "Rasterization Score", "score.rasterization"},
    {"Compute Score", "Compute Score", "score.compute"},
    {"Workgraphs Score", "Workgraphs Score", "score.workgraphs"},
    {"Nrc Score", "Nrc Score", "score.nrc"},
    {"Driver Score", "Driver Score", "score.driver"},
    {"Energy Score", "Energy Score", "score.energy"},
    {"upscaler_image_quality_1_score", "image_quality_1_score", "score.upscaler_image_quality_1"},
    {"upscaler_image_quality_2_score", "image_quality_2_score", "score.upscaler_image_quality_2"},
    {"upscaler_performance_score", "upscaler_performance_score", "score.upscaler_performance"},
}};

// Indexed directly by bucket number, so reordering entries relabels existing buckets.
constexpr std::array<std::string_view, 20> kBucketPassKeys = {
    "bucket_pass.rasterization_culling",
    "bucket_pass.rasterization",
    "bucket_pass.deferred",
    "bucket_pass.global_illumination_tracing",
    "bucket_pass.global_illumination_resolve",
    "bucket_pass.water_tracing",
    "bucket_pass.water_resolve",
    "bucket_pass.reflections_tracing",
    "bucket_pass.reflections_resolve",
    "bucket_pass.shadows_tracing",
    "bucket_pass.shadows_resolve",
    "bucket_pass.post",
    "bucket_pass.world_update",
    "bucket_pass.wavefront_pathtracing",
    "bucket_pass.build_tlas",
    "bucket_pass.build_blas",
    "bucket_pass.refit_blas",
    "bucket_pass.compact_blas",
    "bucket_pass.forward_pass",
    "bucket_pass.backward_pass",
};

constexpr std::array<std::string_view, 5> kWinConditionKeys = {
    "win_condition.most_categories_won", "win_condition.lowest_energy", "win_condition.highest_total",
    "win_condition.lowest_total", "win_condition.beat_all_categories"};

const ScoreRow& score_row(Score score) { return kScores.at(static_cast<std::size_t>(score)); }

}  // namespace

std::string series_display_name(SeriesCategory category) {
  return orsane_i18n::translate(kSeries.at(static_cast<std::size_t>(category)).name);
}

std::string series_short_name(SeriesCategory category) {
  return orsane_i18n::translate(kSeries.at(static_cast<std::size_t>(category)).short_name);
}

// Inverse of `series_display_name`. It translates each name and compares exactly, so the text must
// come from the same active translation; a short name such as "AS Builds" does not match.
std::optional<SeriesCategory> series_from_display_name(std::string_view text) {
  for (std::size_t i = 0; i < kSeries.size(); ++i) {
    const auto category = static_cast<SeriesCategory>(i);
    if (series_display_name(category) == text) return category;
  }
  return std::nullopt;
}

ImU32 series_colour(SeriesCategory category) { return kSeries.at(static_cast<std::size_t>(category)).colour; }

std::string score_display_name(Score score) { return orsane_i18n::translate(score_row(score).display_key); }

std::string score_dial_label(Score score) { return orsane_i18n::translate(score_row(score).dial_key); }

std::string score_description(Score score) { return orsane_i18n::translate(score_row(score).description_key); }

// An empty lookup result becomes an error string, which is not translated.
std::expected<orsane_frame_bucketing::WorkloadCategory, std::string> workload_category_of_score(Score score) {
  if (auto category = orsane_benchmark::workload_category_of(score)) return *category;
  return std::unexpected(std::string("Score has no `WorkloadCategory`"));
}

std::string bucket_pass_label(std::uint8_t bucket) {
  if (bucket < kBucketPassKeys.size()) return orsane_i18n::translate(kBucketPassKeys[bucket]);
  // Checked after the table, so the uncategorized id takes effect only if it lies outside 0 to 19.
  if (bucket == orsane_benchmark::kUncategorizedBucket)
    return orsane_i18n::translate("Any passes that may not fit the other categories.");
  return {};
}

std::string win_condition_line(std::uint8_t win_condition) {
  // Ids 0 to 10 line up with the score rows and share one line of text, whichever score it is.
  if (win_condition < kScores.size()) return orsane_i18n::translate("challenge_result_category_battle");
  // The check above keeps this unsigned subtraction from wrapping. For example, 13 gives 13 - 11 =
  // 2, the highest total key, while 16 gives 5, past the last entry, and yields an empty string.
  const std::size_t other = win_condition - kScores.size();
  if (other < kWinConditionKeys.size()) return orsane_i18n::translate(kWinConditionKeys[other]);
  return {};
}

}  // namespace orsane_ui
