#include "curves.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavik_svg::curves {
namespace {

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }
double second_difference(Point a, Point b, Point c) { return std::hypot(a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y); }

// Splits a cubic at t: the first half in `left`, the second in `right`.
void split_cubic(const Segment& s, double t, Segment& left, Segment& right) {
  const Point ab = lerp(s.p[0], s.p[1], t), bc = lerp(s.p[1], s.p[2], t), cd = lerp(s.p[2], s.p[3], t);
  const Point abc = lerp(ab, bc, t), bcd = lerp(bc, cd, t);
  const Point mid = lerp(abc, bcd, t);
  left = Segment::cubic(s.p[0], ab, abc, mid);
  right = Segment::cubic(mid, bcd, cd, s.p[3]);
}

double control_polygon(const Segment& s) {
  return distance(s.p[0], s.p[1]) + distance(s.p[1], s.p[2]) + distance(s.p[2], s.p[3]);
}

// Halving depth of a length: the estimate's error falls sixteenfold a level on
// a smooth curve, so twelve levels are far more than any length needs, and
// they bound one length to 4,096 pieces where a crafted curve never converges
// (dashing measures lengths thousands of times over).
constexpr int kMaxLengthDepth = 12;

// Gravesen's estimate: the mean of chord and control polygon, exact as they meet.
double cubic_length(const Segment& s, double accuracy, int depth) {
  const double chord = distance(s.p[0], s.p[3]);
  const double polygon = control_polygon(s);
  if (polygon - chord <= accuracy || depth >= kMaxLengthDepth) return (chord + polygon) / 2;
  Segment left, right;
  split_cubic(s, 0.5, left, right);
  return cubic_length(left, accuracy / 2, depth + 1) + cubic_length(right, accuracy / 2, depth + 1);
}

// The accuracy asked for is absolute; on a curve millions of units long it
// would split down to the depth limit everywhere. Polygon and chord meet
// within a millionth of the curve's size after seven or eight halvings of a
// quarter circle, where the estimate between them is closer still; a
// billionth took all twelve, and a dashed path of such curves, measured
// three times over, took seconds. No length is needed closer.
constexpr double kRelativeAccuracy = 1e-6;

// A curve with an infinite or undefined point has no length to refine.
double cubic_length(const Segment& s, double accuracy) {
  const double polygon = control_polygon(s);
  if (!std::isfinite(polygon)) return polygon;
  return cubic_length(s, std::max(accuracy, polygon * kRelativeAccuracy), 0);
}

}  // namespace

Segment raise(const Segment& q) {
  constexpr double kTwoThirds = 0.6666666666666666;
  return Segment::cubic(q.p[0], lerp(q.p[0], q.p[1], kTwoThirds), lerp(q.p[2], q.p[1], kTwoThirds), q.p[2]);
}

Point Segment::end() const {
  switch (kind) {
    case Kind::Line: return p[1];
    case Kind::Quadratic: return p[2];
    case Kind::Cubic: return p[3];
  }
  return p[1];
}

Point Segment::at(double t) const {
  switch (kind) {
    case Kind::Line: return lerp(p[0], p[1], t);
    case Kind::Quadratic: return lerp(lerp(p[0], p[1], t), lerp(p[1], p[2], t), t);
    case Kind::Cubic: {
      Segment left, right;
      split_cubic(*this, t, left, right);
      return left.p[3];
    }
  }
  return p[0];
}

Segment Segment::part(double t0, double t1) const {
  switch (kind) {
    case Kind::Line: return line(at(t0), at(t1));
    case Kind::Quadratic: {
      // The control point of the part is where the tangents at t0 and t1 meet:
      // the blossom B(t0, t1).
      const Point control = lerp(lerp(p[0], p[1], t0), lerp(p[1], p[2], t0), t1);
      return quadratic(at(t0), control, at(t1));
    }
    case Kind::Cubic: {
      Segment left, right, discard;
      split_cubic(*this, t0, discard, right);
      if (t0 >= 1.0) return cubic(p[3], p[3], p[3], p[3]);
      split_cubic(right, (t1 - t0) / (1.0 - t0), left, discard);
      return left;
    }
  }
  return *this;
}

double Segment::arc_length(double accuracy) const {
  switch (kind) {
    case Kind::Line: return distance(p[0], p[1]);
    case Kind::Quadratic: return cubic_length(raise(*this), accuracy);
    case Kind::Cubic: return cubic_length(*this, accuracy);
  }
  return 0.0;
}

double Segment::parameter_at_length(double length, double accuracy) const {
  return LengthTable(*this, accuracy).parameter_at(length);
}

LengthTable::LengthTable(const Segment& segment, double accuracy)
    : segment_(segment.kind == Segment::Kind::Quadratic ? raise(segment) : segment), accuracy_(accuracy) {
  if (segment_.kind == Segment::Kind::Line) {
    length_ = distance(segment_.p[0], segment_.p[1]);
    return;
  }
  // The same pieces, in the same order, as Segment::arc_length sums.
  const double polygon = control_polygon(segment_);
  if (!std::isfinite(polygon)) {
    length_ = polygon;
    return;
  }
  measure(segment_, 0.0, 1.0, std::max(accuracy, polygon * kRelativeAccuracy), 0);
}

void LengthTable::measure(const Segment& part, double t0, double t1, double accuracy, int depth) {
  const double chord = distance(part.p[0], part.p[3]);
  const double polygon = control_polygon(part);
  if (polygon - chord <= accuracy || depth >= kMaxLengthDepth) {
    const double length = (chord + polygon) / 2;
    pieces_.push_back({t0, t1, length_, length, accuracy});
    length_ += length;
    return;
  }
  Segment left, right;
  split_cubic(part, 0.5, left, right);
  const double mid = (t0 + t1) / 2;
  measure(left, t0, mid, accuracy / 2, depth + 1);
  measure(right, mid, t1, accuracy / 2, depth + 1);
}

double LengthTable::parameter_at(double length) const {
  if (!(length > 0.0)) return 0.0;
  if (segment_.kind == Segment::Kind::Line) return length_ > 0.0 ? std::min(1.0, length / length_) : 0.0;
  if (pieces_.empty() || !(length < length_)) return 1.0;
  // The last piece starting at or before the length.
  const auto piece = std::prev(
      std::upper_bound(pieces_.begin(), pieces_.end(), length, [](double l, const Piece& p) { return l < p.start; }));
  // Inside the piece a part's length needs no halving: it is flatter than
  // the piece, whose polygon and chord already meet within its accuracy.
  const double wanted = length - piece->start;
  const double reach = std::max(accuracy_ / 2, piece->accuracy);
  double low = piece->t0, high = piece->t1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2;
    if (mid <= low || mid >= high) break;  // no parameter between them
    const double measured = cubic_length(segment_.part(piece->t0, mid), piece->accuracy, kMaxLengthDepth);
    if (std::abs(measured - wanted) <= reach) return mid;
    (measured < wanted ? low : high) = mid;
  }
  return (low + high) / 2;
}

void Segment::flatten(double tolerance, int max_pieces, std::vector<Point>& out) const {
  double steps = 1.0;
  // A uniform step h keeps the chord within M h^2 / 8 of the curve, M the
  // largest second derivative.
  if (kind == Kind::Quadratic) {
    steps = std::sqrt(second_difference(p[0], p[1], p[2]) / (4 * tolerance));
  } else if (kind == Kind::Cubic) {
    const double dd = std::max(second_difference(p[0], p[1], p[2]), second_difference(p[1], p[2], p[3]));
    steps = std::sqrt(3 * dd / (4 * tolerance));
  }
  const int n = std::isfinite(steps) ? int(std::clamp(std::ceil(steps), 1.0, double(std::max(max_pieces, 1)))) : 1;
  for (int i = 1; i < n; ++i) out.push_back(at(double(i) / n));
  out.push_back(end());
}

}  // namespace tavik_svg::curves
