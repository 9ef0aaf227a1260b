/*
 * Lays a dash pattern along a path by arc length. The path is first split into segments per
 * sub-path. Each sub-path then gets its own cursor, advanced by the pattern offset, and the walk
 * takes steps that end at whichever comes first, the end of the pattern entry or of the segment.
 * Steps inside a dash are cut from the segment and appended to the result, while steps inside a
 * gap only move the cursor.
 */
#include "tavik_svg/dash.hpp"

#include <cmath>

#include "curves.hpp"

namespace tavik_svg {
namespace {

using curves::Segment;

constexpr double kEpsilon = 1e-9;
constexpr double kLengthAccuracy = 0.001;

// The path's segments, one list per sub-path; a close adds the closing line
// when it has length.
std::vector<std::vector<Segment>> segments_of(const Path& path) {
  std::vector<std::vector<Segment>> subpaths;
  Point current, start;
  bool started = false;
  for (const PathElement& e : path.elements) {
    if (e.verb == PathVerb::MoveTo) {
      subpaths.emplace_back();
      current = start = e.points[0];
      started = true;
      continue;
    }
    // Elements ahead of the first move-to are dropped, as they have no starting point.
    if (!started) continue;
    switch (e.verb) {
      case PathVerb::LineTo: subpaths.back().push_back(Segment::line(current, e.points[0])); break;
      case PathVerb::QuadTo: subpaths.back().push_back(Segment::quadratic(current, e.points[0], e.points[1])); break;
      case PathVerb::CubicTo:
        subpaths.back().push_back(Segment::cubic(current, e.points[0], e.points[1], e.points[2]));
        break;
      case PathVerb::Close: {
        const Segment closing = Segment::line(current, start);
        if (closing.arc_length(kLengthAccuracy) > kEpsilon) subpaths.back().push_back(closing);
        current = start;
        // Skips the update below: a close has no points, so `end_point()` would index out of
        // range. Elements after a close go on from the sub-path's start, in the same list.
        continue;
      }
      case PathVerb::MoveTo: break;
    }
    current = e.end_point();
  }
  return subpaths;
}

// The position in the pattern: the entry and what is left of it.
class PatternCursor {
 public:
  explicit PatternCursor(const std::vector<double>& lengths) : lengths_(lengths) { set_index(0); }

  bool in_dash() const { return index_ % 2 == 0; }
  double remaining() const { return remaining_; }
  // Consumes `amount`; returns true when the cursor moved onto a gap.
  bool consume(double amount) {
    remaining_ -= amount;
    bool entered_gap = false;
    while (remaining_ <= kEpsilon) {
      // With lengths 5, 0 the empty gap is skipped and the cursor lands on the dash again; no gap
      // is reported, so the two dashes join into one.
      set_index(index_ + 1);
      if (!in_dash()) entered_gap = true;
    }
    return entered_gap;
  }

 private:
  // Skips entries of no length; the pattern's total is positive, so one exists.
  void set_index(std::size_t index) {
    index_ = index % lengths_.size();
    while (lengths_[index_] <= kEpsilon) index_ = (index_ + 1) % lengths_.size();
    remaining_ = lengths_[index_];
  }

  // A reference: the list must outlive the cursor.
  const std::vector<double>& lengths_;
  std::size_t index_ = 0;
  double remaining_ = 0.0;
};

// `open` tells whether the previous part belongs to the same dash. A dash running over a segment
// boundary then gets no second move-to and stays one connected line.
void append_part(const Segment& part, bool& open, Path& out) {
  if (!open) out.elements.push_back(PathElement::move_to(part.start()));
  open = true;
  switch (part.kind) {
    case Segment::Kind::Line: out.elements.push_back(PathElement::line_to(part.p[1])); break;
    case Segment::Kind::Quadratic: {
      const Segment cubic = curves::raise(part);
      out.elements.push_back(PathElement::cubic_to(cubic.p[1], cubic.p[2], cubic.p[3]));
      break;
    }
    case Segment::Kind::Cubic: out.elements.push_back(PathElement::cubic_to(part.p[1], part.p[2], part.p[3])); break;
  }
}

}  // namespace

double path_length(const Path& path) {
  double total = 0.0;
  for (const auto& subpath : segments_of(path)) {
    for (const Segment& s : subpath) total += s.arc_length(kLengthAccuracy);
  }
  return total;
}

namespace dash {

Path dash(const Path& path, const DashPattern& pattern, double accuracy) {
  std::vector<double> lengths = pattern.lengths;
  // An odd list is repeated so that dashes keep the even indices: 1, 2, 3 becomes 1, 2, 3, 1, 2,
  // 3.
  if (lengths.size() % 2 == 1) lengths.insert(lengths.end(), pattern.lengths.begin(), pattern.lengths.end());
  double total = 0.0;
  for (const double l : lengths) {
    // An unusable pattern returns the path undashed.
    if (!std::isfinite(l) || l < 0.0) return path;
    total += l;
  }
  if (lengths.empty() || total <= kEpsilon || !std::isfinite(pattern.offset)) return path;

  Path out;
  for (const auto& subpath : segments_of(path)) {
    PatternCursor cursor(lengths);
    double offset = std::fmod(pattern.offset, total);
    // `fmod` keeps the sign, so a negative offset is moved into the pattern's range. With lengths
    // 5, 5 and offset -3 it becomes 7, which uses up the dash and 2 of the gap; the first dash
    // then starts 3 along the path.
    if (offset < 0) offset += total;
    while (offset > kEpsilon) {
      const double step = std::min(cursor.remaining(), offset);
      offset -= step;
      cursor.consume(step);
    }
    bool open = false;
    for (const Segment& segment : subpath) {
      const curves::LengthTable lengths(segment, accuracy);
      const double length = lengths.length();
      double along = 0.0;
      while (length - along > kEpsilon) {
        const double step = std::min(cursor.remaining(), length - along);
        if (cursor.in_dash()) {
          const double t0 = lengths.parameter_at(along);
          const double t1 = lengths.parameter_at(along + step);
          append_part(segment.part(t0, t1), open, out);
        }
        along += step;
        if (cursor.consume(step)) open = false;
      }
    }
  }
  return out;
}

}  // namespace dash
}  // namespace tavik_svg
