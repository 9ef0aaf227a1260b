#pragma once
// Flattening of a rendered RGBA bitmap onto white paper. cairo and librsvg
// store premultiplied colour, so a pixel's colour already carries its alpha:
// over white it is c + (255 − a), not c·α + (1 − α)·255, which would darken
// every anti-aliased edge. Pure function; any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace orsane_pdf_report {

// Pixels in cairo's ARGB32 layout (native-endian 0xAARRGGBB words,
// premultiplied), `stride` bytes per row; result packed 8-bit RGB.
std::vector<std::uint8_t> composite_over_white(std::span<const std::uint8_t> argb32, int width, int height, int stride);

}  // namespace orsane_pdf_report
