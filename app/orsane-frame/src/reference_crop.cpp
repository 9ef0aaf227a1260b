#include "orsane_frame/reference_crop.hpp"

#include <algorithm>

namespace orsane_frame {

namespace {
bool even_margins(std::uint32_t width, std::uint32_t height, std::uint32_t divisor) {
  return (width - width / divisor) % 2 == 0 && (height - height / divisor) % 2 == 0;
}

bool common_divisor(std::uint32_t width, std::uint32_t height, std::uint32_t divisor) {
  return width % divisor == 0 && height % divisor == 0;
}

std::uint32_t smallest_side(std::uint32_t width, std::uint32_t height) { return std::max(std::min(width, height), 1u); }
}  // namespace

std::uint32_t crop_divisor(std::uint32_t width, std::uint32_t height, std::uint32_t min_divisor) {
  for (std::uint32_t divisor = std::max(min_divisor, 1u); divisor <= smallest_side(width, height); ++divisor) {
    if (common_divisor(width, height, divisor)) return divisor;
  }
  return 1;
}

ReferenceRect reference_rect(std::uint32_t width, std::uint32_t height, std::uint32_t min_divisor) {
  ReferenceRect rect;
  rect.divisor = crop_divisor(width, height, min_divisor);
  if (!even_margins(width, height, rect.divisor)) {
    // Odd margins would put the rectangle half a pixel off the reference's
    // centred view; the next common divisor that centres exactly is taken.
    std::uint32_t next = rect.divisor + 1;
    while (next <= smallest_side(width, height) &&
           !(common_divisor(width, height, next) && even_margins(width, height, next))) {
      ++next;
    }
    rect.divisor = next <= smallest_side(width, height) ? next : 1;
  }
  rect.width = width / rect.divisor;
  rect.height = height / rect.divisor;
  rect.origin_x = (width - rect.width) / 2;
  rect.origin_y = (height - rect.height) / 2;
  return rect;
}

std::array<std::uint32_t, 2> reference_render_size(const ReferenceRect& rect, std::uint32_t supersampling) {
  return {rect.width * supersampling, rect.height * supersampling};
}

}  // namespace orsane_frame
