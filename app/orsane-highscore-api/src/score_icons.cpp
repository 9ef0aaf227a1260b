/*
 * Supplies the SVG icon for a score kind and condenses image-quality samples into one number.
 * Icons are constant documents picked by the numeric value of the kind, then recoloured in a copy,
 * so the constants stay untouched. The statistic averages the overall mean with the mean of the
 * worst tenth, which makes a few bad samples count for more than they would in a plain mean. Its
 * arithmetic stays in single precision, and its sort uses a total order so that NaNs cannot upset
 * it.
 */
#include "orsane_highscore_api/score_icons.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace orsane_highscore_api {
namespace {

// The artwork, drawn in the one icon colour; positions 0, 4 and 5 share a document.
constexpr std::string_view kIconA =
    R"svg(<svg width="100%" height="100%" viewBox="0 0 16.5 16.5" preserveAspectRatio="none" overflow="visible" style="display: block;" fill="none" xmlns="http://www.w3.org/2000/svg">
<g id="ray-tracing-0">
<path id="ray-tracing-0-0" d="M1 3.5A2.5 2.5 0 1 0 6 3.5A2.5 2.5 0 1 0 1 3.5Z" fill="#94C191"/>
<path id="ray-tracing-0-1" d="M5 5.2L11.8 11L11 11.8Z" fill="#94C191"/>
<path id="ray-tracing-0-2" d="M6 3L15.5 4.5L15.2 5.2Z" fill="#94C191"/>
</g>
<g id="ray-tracing-1">
<path id="ray-tracing-1-0" d="M10 13H16V15.5H10Z" fill="#94C191"/>
<path id="ray-tracing-1-1" d="M11.5 8.5A1.5 1.5 0 1 0 14.5 8.5A1.5 1.5 0 1 0 11.5 8.5Z" fill="#94C191"/>
</g>
</svg>)svg";

// This document holds the colour both bare and inside the CSS var() form, so score_icon_svg needs
// both of its replacements.
constexpr std::string_view kIconB =
    R"svg(<svg width="100%" height="100%" viewBox="0 0 16.5 16.5" preserveAspectRatio="none" overflow="visible" style="display: block;" fill="none" xmlns="http://www.w3.org/2000/svg">
<g id="acceleration-structures-0">
<path id="acceleration-structures-0-0" d="M6.25 0.5H10.25V4.5H6.25Z" fill="#94C191"/>
<path id="acceleration-structures-0-1" d="M0.5 12H4.5V16H0.5Z" fill="#94C191"/>
<path id="acceleration-structures-0-2" d="M6.25 12H10.25V16H6.25Z" fill="#94C191"/>
<path id="acceleration-structures-0-3" d="M12 12H16V16H12Z" fill="#94C191"/>
<path id="acceleration-structures-0-4" d="M2 7H14.5V8.5H2Z" fill="var(--fill-0, #94C191)"/>
</g>
</svg>)svg";

constexpr std::string_view kIconC =
    R"svg(<svg width="100%" height="100%" viewBox="0 0 16.5022 16.5003" preserveAspectRatio="none" overflow="visible" style="display: block;" fill="none" xmlns="http://www.w3.org/2000/svg">
<g id="rasterization-0">
<path id="rasterization-0-0" d="M0.25 0.25H3.75V3.75H0.25Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-1" d="M8.37 0.25H11.87V3.75H8.37Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-2" d="M4.31 4.31H7.81V7.81H4.31Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-3" d="M12.43 4.31H15.93V7.81H12.43Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-4" d="M0.25 8.37H3.75V11.87H0.25Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-5" d="M8.37 8.37H11.87V11.87H8.37Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-6" d="M4.31 12.43H7.81V15.93H4.31Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-7" d="M12.43 12.43H15.93V15.93H12.43Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-8" d="M4.31 0.25H7.81V3.75H4.31Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-9" d="M12.43 0.25H15.93V3.75H12.43Z" fill="var(--fill-0, #94C191)"/>
<path id="rasterization-0-10" d="M0.25 4.31H3.75V7.81H0.25Z" fill="var(--fill-0, #94C191)"/>
</g>
</svg>)svg";

constexpr std::string_view kIconD =
    R"svg(<svg width="100%" height="100%" viewBox="0 0 16.5 16.3962" preserveAspectRatio="none" overflow="visible" style="display: block;" fill="none" xmlns="http://www.w3.org/2000/svg">
<g id="compute-0">
<path id="compute-0-0" d="M3 3H13.5V13.3962H3Z" fill="var(--fill-0, #94C191)"/>
</g>
<g id="compute-1">
<path id="compute-1-0" d="M0 7.2H16.5V9.2H0Z" fill="var(--fill-0, #94C191)"/>
</g>
</svg>)svg";

constexpr std::string_view kIconE =
    R"svg(<svg width="100%" height="100%" viewBox="0 0 16.5 16.5" preserveAspectRatio="none" overflow="visible" style="display: block;" fill="none" xmlns="http://www.w3.org/2000/svg">
<g id="driver-0">
<path id="driver-0-0" d="M3.25 8.25A5 5 0 1 0 13.25 8.25A5 5 0 1 0 3.25 8.25Z" fill="#94C191"/>
<path id="driver-0-1" d="M7.25 0H9.25V16.5H7.25Z" fill="#94C191"/>
<path id="driver-0-2" d="M0 7.25H16.5V9.25H0Z" fill="#94C191"/>
</g>
</svg>)svg";

constexpr std::string_view kIconF =
    R"svg(<svg width="100%" height="100%" viewBox="0 0 16.5 16.5003" preserveAspectRatio="none" overflow="visible" style="display: block;" fill="none" xmlns="http://www.w3.org/2000/svg">
<g id="energy-0">
<path id="energy-0-0" d="M9.5 0L2 9.5H7.5L6 16.5003L14.5 6.5H9Z" fill="var(--fill-0, #94C191)"/>
</g>
</svg>)svg";

// This icon and the two after it use "xMidYMid meet" and keep their proportions, where the earlier
// ones use "none" and stretch. The viewBox starts at y = -5 because the large square begins at y =
// -4 and would otherwise lie partly outside it.
constexpr std::string_view kIconG =
    R"svg(<svg width="100%" height="100%" viewBox="0 -5 20.5 21.5" preserveAspectRatio="xMidYMid meet" overflow="visible" style="display: block;" fill="none" xmlns="http://www.w3.org/2000/svg">
<g id="upscaler-quality-flip-0">
<path id="upscaler-quality-flip-0-0" d="M0 6H6V12H0Z" fill="#94C191"/>
<path id="upscaler-quality-flip-0-1" d="M9 -4H20V7H9Z" fill="#94C191"/>
</g>
</svg>)svg";

constexpr std::string_view kIconH =
    R"svg(<svg width="100%" height="100%" viewBox="0 -5 20.5 21.5" preserveAspectRatio="xMidYMid meet" overflow="visible" style="display: block;" fill="none" xmlns="http://www.w3.org/2000/svg">
<g id="upscaler-quality-ssim-0">
<path id="upscaler-quality-ssim-0-0" d="M0 6H6V12H0Z" fill="#94C191"/>
<path id="upscaler-quality-ssim-0-1" d="M9 1.5A5.5 5.5 0 1 0 20 1.5A5.5 5.5 0 1 0 9 1.5Z" fill="#94C191"/>
</g>
</svg>)svg";

constexpr std::string_view kIconI =
    R"svg(<svg width="100%" height="100%" viewBox="0 -5 20.5 21.5" preserveAspectRatio="xMidYMid meet" overflow="visible" style="display: block;" fill="none" xmlns="http://www.w3.org/2000/svg">
<g id="upscaler-performance-0">
<path id="upscaler-performance-0-0" d="M0 6H6V12H0Z" fill="#94C191"/>
<path id="upscaler-performance-0-1" d="M9 12L20 1.5L20 12Z" fill="#94C191"/>
</g>
</svg>)svg";

// Indexed by the position of the score kind.
constexpr std::array<std::string_view, 11> kScoreIcons{
    kIconA, kIconB, kIconC, kIconD, kIconA, kIconA, kIconE, kIconF, kIconG, kIconH, kIconI,
};

// Precondition: `from` is not empty, since an empty pattern matches at every position and the loop
// would keep inserting.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// IEEE 754 total order: negative NaNs first, then -inf .. -0, +0 .. +inf, positive NaNs.
std::int32_t total_order_key(float value) {
  auto bits = std::bit_cast<std::int32_t>(value);
  // For a negative value the shift yields 0x7FFFFFFF, which flips every bit but the sign; for
  // others it yields 0. Larger magnitudes then sort lower: -2.0 (0xC0000000) becomes 0xBFFFFFFF
  // and -1.0 (0xBF800000) becomes 0xC07FFFFF, while -0.0 becomes -1, just under the 0 of +0.0.
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

float single_precision_sum(std::span<const float> values) {
  // Negative zero is the exact identity of IEEE addition. Starting at +0.0 would turn a sum made
  // up only of -0.0 values into +0.0.
  float sum = -0.0F;
  for (const float value : values) sum += value;
  return sum;
}

// The count of the worst tenth: ceil(0.1 n) in single precision, at least 1.
std::size_t tail_count(std::size_t n) {
  // Worked values: n = 3 gives ceil(0.3) = 1, n = 10 gives 1, n = 11 gives ceil(1.1) = 2, n = 25
  // gives 3.
  const float tenth = std::ceil(0.1F * static_cast<float>(n));
  std::size_t count = 0;
  // Converting a NaN or out-of-range float to an integer is undefined in C++, so these branches
  // saturate before the cast is reached.
  if (std::isnan(tenth) || tenth <= 0.0F) {
    count = 0;
  } else if (tenth >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
    count = std::numeric_limits<std::size_t>::max();
  } else {
    count = static_cast<std::size_t>(tenth);
  }
  // std::clamp requires its lower bound not to exceed the upper one, so n must be at least 1;
  // image_quality_statistic asserts that before calling.
  return std::clamp<std::size_t>(count, 1, n);
}

}  // namespace

std::string score_icon_svg(Score kind) {
  const auto position = static_cast<std::size_t>(kind);
  // Guards the array access against a Score whose numeric value has no entry in kScoreIcons. A new
  // kind needs an icon at the matching position.
  TAVIK_ASSERT(position < kScoreIcons.size(), "score kind {} has no icon", position);
  std::string svg(kScoreIcons[position]);
  // The CSS form first: replacing the bare colour first would leave
  // "var(--fill-0, currentColor)" behind.
  replace_all(svg, "var(--fill-0, #94C191)", "currentColor");
  replace_all(svg, "#94C191", "currentColor");
  return svg;
}

// Example with worst_is_highest set: nine values of 1 and one of 5 have the mean 1.4; the tail is
// the single 5, so the result is 0.7 + 2.5 = 3.2.
float image_quality_statistic(std::span<const float> values, bool worst_is_highest) {
  TAVIK_ASSERT(!values.empty(), "the image-quality statistic needs at least one value");
  const std::size_t n = values.size();
  // Summed in the caller's order, before sorting. Float addition depends on order, so summing the
  // sorted copy could change the last bits.
  const float mean = single_precision_sum(values) / static_cast<float>(n);

  std::vector<float> sorted(values.begin(), values.end());
  // A plain < is no strict weak ordering once a NaN is present, which std::sort requires;
  // comparing integer keys is.
  std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  const std::size_t k = tail_count(n);
  // The sort is ascending, so the worst values sit at the end when high is bad and at the start
  // when low is bad.
  const std::span<const float> tail =
      worst_is_highest ? std::span<const float>(sorted).last(k) : std::span<const float>(sorted).first(k);
  const float tail_mean = single_precision_sum(tail) / static_cast<float>(k);

  // Each mean is halved before the addition because the sum of two very large means could overflow
  // to infinity.
  const float half_mean = mean * 0.5F;
  const float half_tail = tail_mean * 0.5F;
  return half_mean + half_tail;
}

}  // namespace orsane_highscore_api
