#pragma once
// The SVG front end: the small subset the loading screen's logo uses (`g`,
// `path`, `rect`, `ellipse`, `polyline`, `text`, masks and clip paths by
// reference) read into an `SvgDocument`. Everything outside the subset is
// ignored; malformed input ends in an `SvgError`, never a crash. Document
// type declarations (and with them entity declarations) are refused, and so
// is a document of more than `kMaxShapes` shapes or `kMaxShapeBytes` bytes of
// shapes (a mask copies its shapes into every element that references it).
// Pure functions; any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_svg/document.hpp"

namespace pugi {
class xml_node;
}

namespace tavik_svg::parser {

inline constexpr std::size_t kMaxShapes = 1 << 16;
inline constexpr std::size_t kMaxShapeBytes = std::size_t{64} << 20;

// `scale` multiplies every coordinate; a negative scale flips y inside the view box.
std::expected<SvgDocument, SvgError> parse(std::string_view text, double scale);

// The dash pattern of a stroke element, none for a solid stroke. `path` is the
// transformed path, `scale` the transform's scale factor.
std::expected<std::optional<DashPattern>, SvgError> parse_dash(const pugi::xml_node& element, const Path& path,
                                                               double scale);

// The transform list of a `transform` attribute (identity for an empty text).
std::expected<Transform, SvgError> parse_transform(std::string_view text);

// `fill`/`stroke` colour values; an unknown syntax gives `kFallbackColour`.
std::expected<SvgColour, SvgError> parse_colour(std::string_view text);

// Applies an opacity value (number or percentage) by replacing the alpha.
SvgColour apply_opacity(SvgColour colour, std::string_view value);

// The number reader for attribute values: the whole text must be a decimal
// number (exponent allowed); the error texts are "invalid float literal" and
// "cannot parse float from empty string".
std::expected<double, SvgError> parse_number(std::string_view text);

// SVG path data with every point mapped through `transform`; elliptical arcs
// arrive as cubic segments.
std::expected<Path, SvgError> parse_path_data(std::string_view text, const Transform& transform);

}  // namespace tavik_svg::parser
