#pragma once
// The vocabularies the score screen names over and over: its scores (their
// names, dial labels and descriptions), the categories its plots draw with
// their colours, the descriptions of the bucket passes of its breakdown, and
// the result line of a challenge's win condition. Every text goes through the
// translation look-up, so a key without a translation reads as itself.
// Stateless; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "orsane_frame_bucketing/categories.hpp"
#include "orsane_highscore_api/score_kind.hpp"

namespace orsane_ui {

using orsane_highscore_api::Score;

// The categories the frame-time and power plots draw: the frame-time series
// of the six workloads, then the energy series they overlay.
enum class SeriesCategory : std::uint8_t {
  Raytracing,
  AccelerationStructureBuilds,
  Rasterization,
  Compute,
  Workgraphs,
  Nrc,
  EnergyUsage,
};
inline constexpr std::size_t kSeriesCategories = 7;

std::string series_display_name(SeriesCategory category);
// The short name the hover readouts use ("AS Builds").
std::string series_short_name(SeriesCategory category);
// The category whose translated name is exactly `text`; the first in value order wins.
std::optional<SeriesCategory> series_from_display_name(std::string_view text);
ImU32 series_colour(SeriesCategory category);

// The score's translated name ("Raytracing Score").
std::string score_display_name(Score score);
// What the score's dial reads under its value: the shorter image-quality and
// upscaler names, else the display name.
std::string score_dial_label(Score score);
// The score's translated description ("score.nrc" and so on).
std::string score_description(Score score);

// The workload category a score measures; Driver, Energy and the two
// image-quality scores have none.
std::expected<orsane_frame_bucketing::WorkloadCategory, std::string> workload_category_of_score(Score score);

// The translated description of bucket pass `bucket`; empty for 20 to 25 and past 26.
std::string bucket_pass_label(std::uint8_t bucket);

// The translated result line of a challenge's win condition: 0 to 10 a
// single-category battle on that score, 11 to 15 the other conditions; empty
// past them.
std::string win_condition_line(std::uint8_t win_condition);

}  // namespace orsane_ui
