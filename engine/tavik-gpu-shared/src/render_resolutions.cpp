/*
 * Computes two sizing results for rendering: the viewport that fits an upscaled image into an
 * output of another shape, and the buffer space a prefix-sum hierarchy takes. The viewport code
 * compares aspect ratios as floats and goes back to integers through a saturating conversion, so
 * odd inputs end in clamped values. The hierarchy code is pure integer arithmetic and shares no
 * state with it.
 */
#include "tavik_gpu_shared/render_resolutions.hpp"

#include <cmath>
#include <limits>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_gpu_shared {

namespace {

constexpr float kAspectTolerance = 0.001F;

float aspect(Resolution resolution) { return static_cast<float>(resolution[0]) / static_cast<float>(resolution[1]); }

// Negative values and NaN give 0, values past the range its maximum.
std::uint32_t saturate(float value) {
  // The negated comparison is what catches NaN, which compares false with everything.
  if (!(value > 0.0F)) return 0;
  // The bound is 2^32, which a float holds exactly, unlike the 32-bit maximum; converting a value
  // at or above it would be undefined.
  if (value >= 4294967296.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

bool has_zero_side(Resolution resolution) { return resolution[0] == 0 || resolution[1] == 0; }

}  // namespace

// The viewport stays empty when the upscaled and output aspects agree within the tolerance. A
// render aspect that differs is merely traced and does not change the result.
RenderResolutions check_render_aspect_ratio(Resolution render_resolution, Resolution upscaled_resolution,
                                            Resolution output_resolution) {
  RenderResolutions result{render_resolution, upscaled_resolution, output_resolution, std::nullopt};
  const float upscaled = aspect(upscaled_resolution);
  if (tavik_foundation::log::enabled(tavik_foundation::log::Level::Trace, kLogTarget)) {
    const float render = aspect(render_resolution);
    if (!(std::fabs(render - upscaled) < kAspectTolerance)) {
      TAVIK_TRACE(kLogTarget,
                  "We expect render and upscaled aspect ratios to be almost identical! Render resolution: [{}, {}], "
                  "Render aspect ratio: {} - Upscale Resolution: [{}, {}], Upcale aspect ratio: {}",
                  render_resolution[0], render_resolution[1], render, upscaled_resolution[0], upscaled_resolution[1],
                  upscaled);
    }
  }
  const auto [output_width, output_height] = output_resolution;
  // A zero side would make an aspect infinite, zero or NaN, so the whole output becomes the
  // viewport before any of them is used for sizing.
  if (has_zero_side(upscaled_resolution) || has_zero_side(output_resolution)) {
    result.viewport = Viewport{0, 0, output_width, output_height};
    return result;
  }
  const float output = aspect(output_resolution);
  if (std::fabs(upscaled - output) < kAspectTolerance) return result;
  if (output > upscaled) {
    // The output is wider, so the height is kept and bars go left and right: a 1000x1000 image on
    // 1920x1080 gets width 1080 and x = (1920 - 1080) / 2 = 420.
    const std::uint32_t width = saturate(std::floor(upscaled * static_cast<float>(output_height)));
    const std::uint32_t x = saturate(std::floor((static_cast<float>(output_width) - static_cast<float>(width)) * 0.5F));
    result.viewport = Viewport{x, 0, width, output_height};
  } else {
    // The output is narrower, so the width is kept and bars go above and below: 1000x1000 on
    // 1080x1920 gets height 1080 and y = 420.
    const std::uint32_t height = saturate(std::floor(static_cast<float>(output_width) / upscaled));
    const std::uint32_t y =
        saturate(std::floor((static_cast<float>(output_height) - static_cast<float>(height)) * 0.5F));
    result.viewport = Viewport{0, y, output_width, height};
  }
  return result;
}

// Returns the summed size of the stored levels and their number. With count 10000 and branching 10
// the first level has 100 entries and the next 10; the final single entry ends the loop uncounted,
// giving {110, 2}.
std::pair<std::uint64_t, std::uint32_t> prefix_sum_hierarchy_size(std::uint64_t count, std::uint64_t branching) {
  TAVIK_ASSERT(branching != 0, "attempt to divide by zero");
  TAVIK_ASSERT(branching >= 2 && count >= 1, "a prefix-sum hierarchy needs branching >= 2 and count >= 1");
  const auto ceil_div = [branching](std::uint64_t value) {
    return value / branching + (value % branching != 0 ? 1 : 0);
  };
  std::uint64_t level = ceil_div(ceil_div(count));
  std::uint64_t total = 0;
  std::uint32_t levels = 0;
  // The body runs at least once, so a count up to branching squared still gets one level of one
  // entry.
  do {
    total += level;
    ++levels;
    level = ceil_div(level);
  } while (level != 1);
  return {total, levels};
}

}  // namespace tavik_gpu_shared
