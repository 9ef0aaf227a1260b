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

// Arc lengths along one segment, measured once: the pieces the measurement
// split the curve into, each with its parameter range and length. Finding the
// parameter at a length then searches one piece, which is flat to within the
// accuracy, instead of measuring the curve again at every step of the search
// (dashing finds two parameters a dash).
class LengthTable {
 public:
  LengthTable(const Segment& segment, double accuracy);
  double length() const { return length_; }
  // The parameter whose arc length from the start is `length`.
  double parameter_at(double length) const;

 private:
  struct Piece {
    double t0, t1;
    double start;   // arc length from the segment's start to t0
    double length;  // the piece's own
    double accuracy;
  };
  void measure(const Segment& part, double t0, double t1, double accuracy, int depth);

  Segment segment_;  // a quadratic as its cubic
  double accuracy_;
  std::vector<Piece> pieces_;
  double length_ = 0.0;
};

// A quadratic as the equal cubic: controls p0 + 2/3 (p1 - p0) and p2 + 2/3 (p1 - p2).
Segment raise(const Segment& quadratic);

}  // namespace tavik_svg::curves
