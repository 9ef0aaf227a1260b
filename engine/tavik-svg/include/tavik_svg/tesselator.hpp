#pragma once
// Turns an `SvgDocument` into one indexed triangle list with draw ranges in
// drawing order: fills by the GLU tessellator (even-odd rule, self-crossings
// resolved), strokes by our own stroker (widths, caps, joins, miter limits,
// dashes), masks as stencil-writing ranges. Built once per drawing on any
// thread; `render` records it into as many frames as wanted.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "tavik_svg/document.hpp"

namespace tavik_svg {

// The element of the vertex buffer (16 bytes): position in document units (z
// is 0) and the colour with alpha in bits 24-31, red 16-23, green 8-15, blue
// 0-7, red, green and blue multiplied by alpha.
struct Vertex {
  float pos[3];
  std::uint32_t color;
};
static_assert(sizeof(Vertex) == 16);

enum class StencilMode : std::uint8_t { Normal = 0, MaskReveal = 1, MaskHide = 2, MaskedContent = 3 };

struct DrawRange {
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  StencilMode stencil_mode = StencilMode::Normal;
  friend bool operator==(const DrawRange&, const DrawRange&) = default;
};

struct TessellatedSvg {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<DrawRange> draw_ranges;
  std::vector<SvgText> texts;
  std::array<float, 4> view_box{};
  std::array<float, 2> size{};
};

// A straight colour as the vertex buffer stores it: channel' = (channel × alpha + 127) ÷ 255.
std::uint32_t premultiplied_vertex_colour(SvgColour colour);

namespace tesselator {

// The tessellator's time grows faster than the number of outline points it
// is given (overlapping stroke pieces cross each other): a document whose
// outlines need more points in all is refused. Far more than the loading
// screen's logo needs; a fraction of a second at most on one core.
inline constexpr std::size_t kMaxOutlinePoints = 1 << 15;
// Each crossing of two outline edges becomes a vertex of the tessellator's
// sweep, costing it more than the points do (some 700 bytes each, and time
// that grows faster than their number): a document whose outlines cross more
// often in all is refused, before they are tessellated. Within both bounds a
// document tessellates in about a second and 100 MB at most, into at most
// two triangles per point and crossing.
inline constexpr std::size_t kMaxOutlineCrossings = 1 << 16;
// A curve is flattened into at most this many pieces, however far its
// control points reach.
inline constexpr int kMaxPiecesPerCurve = 1024;

// `tolerance` bounds the distance of flattened curves from the true ones and
// the error of dash lengths along them. An item the tessellator cannot take
// (non-finite points, a stroke dashed finer than it can hold) is left out; a
// document past `kMaxOutlinePoints` or `kMaxOutlineCrossings` is refused.
std::expected<TessellatedSvg, SvgError> tessellate(SvgDocument document, float tolerance);

}  // namespace tesselator
}  // namespace tavik_svg
