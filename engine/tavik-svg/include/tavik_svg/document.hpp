#pragma once
// The drawing model of the vector renderer: a flat list of fills, strokes,
// texts and masked groups in document coordinates, as `parser::parse` makes it
// from SVG text and `tesselator::tessellate` consumes it. Plain values; no
// thread affinity.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavik_svg {

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A 2D affine transform mapping (x, y) to (a·x + c·y + e, b·x + d·y + f).
// The product A * B applies B first.
struct Transform {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;

  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  friend Transform operator*(const Transform& l, const Transform& r) {
    return {l.a * r.a + l.c * r.b, l.b * r.a + l.d * r.b,       l.a * r.c + l.c * r.d,
            l.b * r.c + l.d * r.d, l.a * r.e + l.c * r.f + l.e, l.b * r.e + l.d * r.f + l.f};
  }
  friend bool operator==(const Transform&, const Transform&) = default;
};

// Four straight 8-bit channels: alpha in bits 0-7, red 8-15, green 16-23, blue 24-31.
struct SvgColour {
  std::uint32_t value = 0x000000FFu;

  static constexpr SvgColour rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {std::uint32_t(a) | std::uint32_t(r) << 8 | std::uint32_t(g) << 16 | std::uint32_t(b) << 24};
  }
  constexpr std::uint8_t alpha() const { return std::uint8_t(value); }
  constexpr std::uint8_t red() const { return std::uint8_t(value >> 8); }
  constexpr std::uint8_t green() const { return std::uint8_t(value >> 16); }
  constexpr std::uint8_t blue() const { return std::uint8_t(value >> 24); }
  constexpr SvgColour with_alpha(std::uint8_t a) const { return {(value & 0xFFFFFF00u) | a}; }
  friend bool operator==(const SvgColour&, const SvgColour&) = default;
};

inline constexpr SvgColour kDefaultColour = SvgColour::rgba(0, 0, 0, 255);
// What a colour the parser cannot read becomes.
inline constexpr SvgColour kFallbackColour = SvgColour::rgba(255, 0, 255, 128);

enum class PathVerb : std::uint8_t { MoveTo, LineTo, QuadTo, CubicTo, Close };

// One path element; `points` holds 1 (move, line), 2 (quadratic: control, end)
// or 3 (cubic: two controls, end) points, none for close.
struct PathElement {
  PathVerb verb = PathVerb::MoveTo;
  std::array<Point, 3> points{};

  static PathElement move_to(Point p) { return {PathVerb::MoveTo, {p}}; }
  static PathElement line_to(Point p) { return {PathVerb::LineTo, {p}}; }
  static PathElement quad_to(Point c, Point p) { return {PathVerb::QuadTo, {c, p}}; }
  static PathElement cubic_to(Point c1, Point c2, Point p) { return {PathVerb::CubicTo, {c1, c2, p}}; }
  static PathElement close() { return {PathVerb::Close, {}}; }
  std::size_t point_count() const {
    switch (verb) {
      case PathVerb::QuadTo: return 2;
      case PathVerb::CubicTo: return 3;
      case PathVerb::Close: return 0;
      default: return 1;
    }
  }
  Point end_point() const { return points[point_count() - 1]; }
  friend bool operator==(const PathElement&, const PathElement&) = default;
};

struct Path {
  std::vector<PathElement> elements;
  friend bool operator==(const Path&, const Path&) = default;
};

struct Ellipse {
  float cx = 0, cy = 0, rx = 0, ry = 0;
  friend bool operator==(const Ellipse&, const Ellipse&) = default;
};
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
struct Polyline {
  std::vector<std::array<float, 2>> points;
  bool closed = true;
  friend bool operator==(const Polyline&, const Polyline&) = default;
};

using SvgGeometry = std::variant<Path, Ellipse, Rect, Polyline>;

enum class LineJoin : std::uint8_t { Miter = 0, Round = 1, Bevel = 2 };
enum class LineCap : std::uint8_t { Butt = 0, Round = 1, Square = 2 };

// Dash and gap lengths alternately, starting with a dash, in document units.
struct DashPattern {
  std::vector<double> lengths;
  double offset = 0.0;
  friend bool operator==(const DashPattern&, const DashPattern&) = default;
};

struct Fill {
  SvgGeometry geometry;
  SvgColour colour;
};

struct Stroke {
  std::optional<DashPattern> dash;
  SvgGeometry geometry;  // a Path
  double width = 1.0;    // document units
  double miter_limit = 4.0;
  SvgColour colour;
  LineJoin join = LineJoin::Miter;
  LineCap cap = LineCap::Butt;
};

// A text handed to the GPU text renderer with the parser's fixed layout.
struct SvgText {
  std::string text;
  std::uint32_t layout_width = 400;
  std::uint32_t layout_height = 800;
  float font_size = 80.0F;
  float line_height = 88.0F;
  float x = 0, y = 0;
  SvgColour colour;
};

struct MaskShape {
  std::variant<Fill, Stroke> item;
  bool reveals = false;
};

struct SvgItem;

struct Masked {
  std::vector<MaskShape> mask;
  std::vector<SvgItem> content;
};

struct SvgItem {
  std::variant<Fill, Stroke, SvgText, Masked> value;
};

// Why a document could not be read or drawn.
struct SvgError {
  std::string message;
  friend bool operator==(const SvgError&, const SvgError&) = default;
};

struct SvgDocument {
  std::vector<SvgItem> items;
  std::array<float, 4> view_box{0, 0, 2000, 2000};  // min x, min y, width, height (scaled)
  std::array<float, 2> size{2000, 2000};            // width, height as written
};

}  // namespace tavik_svg
