#pragma once
// Resolution helpers of the frame set-up: where the upscaled image sits in the
// output when their aspect ratios differ (pillar-box or letter-box), and the
// sizes of a hierarchical prefix sum's upper levels. Pure functions.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "tavik_gpu_shared/resolutions.hpp"

namespace tavik_gpu_shared {

using resolutions::Resolution;

inline constexpr std::string_view kLogTarget = "tavik_gpu_shared";

struct Viewport {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend constexpr bool operator==(const Viewport&, const Viewport&) = default;
};

struct RenderResolutions {
  Resolution render_resolution{};
  Resolution upscaled_resolution{};
  Resolution output_resolution{};
  // The part of the output the upscaled image is shown in; absent when their
  // aspect ratios agree.
  std::optional<Viewport> viewport;
};

// Logs at trace level when render and upscaled aspect ratios disagree. An
// upscaled or output resolution with a zero side has no aspect ratio: the
// image then covers the whole output.
RenderResolutions check_render_aspect_ratio(Resolution render_resolution, Resolution upscaled_resolution,
                                            Resolution output_resolution);

// (total, levels): the summed sizes of the levels from the second one up to the
// last one larger than one element, and their count; (1, 1) when the second
// level already holds one element. Stops the program for `branching` < 2 or
// `count` 0, where no level of one element is ever reached.
std::pair<std::uint64_t, std::uint32_t> prefix_sum_hierarchy_size(std::uint64_t count, std::uint64_t branching);

}  // namespace tavik_gpu_shared
