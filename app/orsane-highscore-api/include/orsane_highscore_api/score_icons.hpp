#pragma once
// Shared helpers of the score screens and the score computation: the icon of
// each score kind as SVG text drawn in the colour of the surrounding text, and
// the statistic from which the two upscaling image-quality scores are derived.
// Pure functions over constant data; safe from any thread.

#include <span>
#include <string>

#include "orsane_highscore_api/score_kind.hpp"

namespace orsane_highscore_api {

// The icon of `kind`, every fill recoloured to "currentColor". A new text per call.
std::string score_icon_svg(Score kind);

// Half the mean of `values` plus half the mean of their worst tenth (at least
// one value): the highest values when `worst_is_highest` (an error measure such
// as FLIP), the lowest otherwise (a similarity measure such as SSIM). All sums
// in single precision. `values` must not be empty.
float image_quality_statistic(std::span<const float> values, bool worst_is_highest);

}  // namespace orsane_highscore_api
