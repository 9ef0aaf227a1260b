#pragma once
// Curve maths of the vector renderer: one drawable segment (line, quadratic or
// cubic Bézier), its arc length, the parameter at an arc length, the part
// between two parameters and its flattening into points.

#include <cstdint>
#include <vector>

#include "tavik_svg/document.hpp"

namespace tavik_svg::curves {

struct Segment {
  enum class Kind : std::uint8_t { Line, Quadratic, Cubic };
  Kind kind = Kind::Line;
  Point p[4]{};  // start, controls, end (p[1] is the end of a line, p[2] of a quadratic)

  static Segment line(Point a, Point b) { return {Kind::Line, {a, b}}; }
  static Segment quadratic(Point a, Point c, Point b) { return {Kind::Quadratic, {a, c, b}}; }
  static Segment cubic(Point a, Point c1, Point c2, Point b) { return {Kind::Cubic, {a, c1, c2, b}}; }

  Point start() const { return p[0]; }
  Point end() const;
  Point at(double t) const;
  // The same curve between parameters t0 and t1.
  Segment part(double t0, double t1) const;
  double arc_length(double accuracy) const;
  // The parameter whose arc length from the start is `length`.
  double parameter_at_length(double length, double accuracy) const;
  // Points after the start, within `tolerance` of the curve (or as close as
  // `max_pieces` pieces come), ending at the end.
  void flatten(double tolerance, int max_pieces, std::vector<Point>& out) const;
};

// A quadratic as the equal cubic: controls p0 + 2/3 (p1 - p0) and p2 + 2/3 (p1 - p2).
Segment raise(const Segment& quadratic);

}  // namespace tavik_svg::curves
