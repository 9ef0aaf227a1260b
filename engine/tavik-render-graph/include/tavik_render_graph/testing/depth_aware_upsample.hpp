#pragma once
// The CPU's joint-bilateral upsample for GPU tests, as the kernels' shared
// depth_aware_upsample.glsl computes it: frame pixel (x, y) blends the four
// texels of an image at 1 / `ratio` of the frame's resolution around it
// (texel t standing for frame pixel t * ratio) by bilinear weights, each
// scaled down to nothing as the reversed depth of the pixel it stands for
// leaves the pixel's own by a tenth of its distance; where none is near, the
// one closest in depth among those the bilinear weights reach stands alone.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include <glm/glm.hpp>

namespace tavik_render_graph::gpu_testing {

struct UpsampleTap {
  glm::uvec2 texel{0};
  float weight = 0.0f;  // the four sum to 1
};

// `depth` gives the frame's reversed depth at a pixel; the pixel's own is
// above 0. Without `by_depth` the depths are not looked at (a plain bilinear
// blend, which the tests set against the upsample).
inline std::array<UpsampleTap, 4> depth_aware_taps(const std::function<float(std::uint32_t, std::uint32_t)>& depth,
                                                   std::uint32_t x, std::uint32_t y, glm::uvec2 full, glm::uvec2 low,
                                                   std::uint32_t ratio, bool by_depth = true) {
  const float own = depth(x, y);
  const glm::vec2 at = glm::vec2(float(x), float(y)) / float(ratio);
  const glm::uvec2 base{std::uint32_t(std::floor(at.x)), std::uint32_t(std::floor(at.y))};
  const glm::vec2 f = at - glm::vec2(base);
  std::array<UpsampleTap, 4> taps{};
  float total = 0.0f, closest_gap = 1e30f;
  std::size_t closest = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const glm::uvec2 corner{std::uint32_t(i & 1), std::uint32_t(i >> 1)};
    taps[i].texel = glm::min(base + corner, low - 1u);
    const float bilinear = (corner.x ? f.x : 1.0f - f.x) * (corner.y ? f.y : 1.0f - f.y);
    if (bilinear <= 0.0f) continue;
    const glm::uvec2 pixel = glm::min(taps[i].texel * ratio, full - 1u);
    const float texel_depth = depth(pixel.x, pixel.y);
    const float gap = texel_depth > 0.0f ? std::abs(own / texel_depth - 1.0f) : 1e30f;
    if (gap < closest_gap) {
      closest_gap = gap;
      closest = i;
    }
    taps[i].weight = bilinear * (by_depth ? std::clamp(1.0f - gap / 0.1f, 0.0f, 1.0f) : 1.0f);
    total += taps[i].weight;
  }
  for (std::size_t i = 0; i < 4; ++i)
    taps[i].weight = total > 0.0f ? taps[i].weight / total : (i == closest ? 1.0f : 0.0f);
  return taps;
}

}  // namespace tavik_render_graph::gpu_testing
