#include "tavik_svg/tesselator.hpp"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "curves.hpp"
#include "tavik_svg/dash.hpp"

namespace tavik_svg {

std::uint32_t premultiplied_vertex_colour(SvgColour colour) {
  const std::uint32_t a = colour.alpha();
  const auto scaled = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | scaled(colour.red()) << 16 | scaled(colour.green()) << 8 | scaled(colour.blue());
}

namespace tesselator {
namespace {

using Contour = std::vector<Point>;

struct Subpath {
  std::vector<Point> points;
  bool closed = false;
};

// The path as polylines within `tolerance` of it; quadratic segments are
// flattened like the cubics they equal. Flattening stops once the points
// number more than `limit`: the caller refuses such a path anyway.
std::vector<Subpath> flatten(const Path& path, double tolerance, std::size_t limit) {
  std::vector<Subpath> subpaths;
  std::size_t count = 0;
  Point current, start;
  for (const PathElement& e : path.elements) {
    if (count > limit) break;
    if (e.verb == PathVerb::MoveTo) {
      subpaths.push_back({{e.points[0]}, false});
      ++count;
      current = start = e.points[0];
      continue;
    }
    if (subpaths.empty() || subpaths.back().closed) {
      // Drawing after a close (or before any move) continues from the current point.
      subpaths.push_back({{current}, false});
      ++count;
      start = current;
    }
    auto& points = subpaths.back().points;
    const std::size_t before = points.size();
    switch (e.verb) {
      case PathVerb::LineTo: points.push_back(e.points[0]); break;
      case PathVerb::QuadTo:
        curves::raise(curves::Segment::quadratic(current, e.points[0], e.points[1]))
            .flatten(tolerance, kMaxPiecesPerCurve, points);
        break;
      case PathVerb::CubicTo:
        curves::Segment::cubic(current, e.points[0], e.points[1], e.points[2])
            .flatten(tolerance, kMaxPiecesPerCurve, points);
        break;
      case PathVerb::Close:
        subpaths.back().closed = true;
        current = start;
        continue;
      case PathVerb::MoveTo: break;
    }
    count += points.size() - before;
    current = e.end_point();
  }
  return subpaths;
}

std::size_t point_count(const std::vector<Contour>& contours) {
  std::size_t count = 0;
  for (const Contour& contour : contours) count += contour.size();
  return count;
}

int circle_steps(double radius, double tolerance) {
  if (!(radius > tolerance)) return 8;
  const double steps = std::numbers::pi / std::acos(1.0 - tolerance / radius);
  return std::isfinite(steps) ? std::clamp(int(std::ceil(steps)), 8, 1024) : 8;
}

Contour ellipse_contour(Point centre, double rx, double ry, double tolerance) {
  const int n = circle_steps(std::max(rx, ry), tolerance);
  Contour contour;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    contour.push_back({centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)});
  }
  return contour;
}

Point add(Point a, Point b, double s = 1.0) { return {a.x + b.x * s, a.y + b.y * s}; }

// Our own stroker: the stroke is the union of one quadrilateral per segment,
// a join piece at each corner and a cap at each open end, each turned to
// positive orientation so that the non-zero rule unites them without overlaps.
class Stroker {
 public:
  Stroker(double width, double miter_limit, LineJoin join, LineCap cap, double tolerance)
      : half_(width / 2), miter_limit_(std::max(miter_limit, 1.0)), join_(join), cap_(cap), tolerance_(tolerance) {}

  std::vector<Contour> stroke(const std::vector<Subpath>& subpaths) {
    for (const Subpath& subpath : subpaths) stroke_one(subpath);
    return std::move(contours_);
  }

 private:
  void add_contour(Contour contour) {
    double area = 0.0;
    for (std::size_t i = 0; i < contour.size(); ++i) {
      const Point a = contour[i], b = contour[(i + 1) % contour.size()];
      area += a.x * b.y - b.x * a.y;
    }
    if (std::abs(area) <= 1e-18) return;
    if (area < 0) std::ranges::reverse(contour);
    contours_.push_back(std::move(contour));
  }

  void stroke_one(const Subpath& subpath) {
    std::vector<Point> p;
    for (const Point q : subpath.points) {
      if (p.empty() || std::hypot(q.x - p.back().x, q.y - p.back().y) > 1e-12) p.push_back(q);
    }
    bool closed = subpath.closed;
    if (closed && p.size() > 1 && std::hypot(p.front().x - p.back().x, p.front().y - p.back().y) <= 1e-12) p.pop_back();
    if (p.empty()) return;
    if (p.size() == 1) {
      // A sub-path of no length shows only its caps.
      if (cap_ == LineCap::Round) add_contour(ellipse_contour(p[0], half_, half_, tolerance_));
      if (cap_ == LineCap::Square) {
        add_contour({add(p[0], {-half_, -half_}), add(p[0], {half_, -half_}), add(p[0], {half_, half_}),
                     add(p[0], {-half_, half_})});
      }
      return;
    }
    if (p.size() == 2) closed = false;
    const std::size_t segments = closed ? p.size() : p.size() - 1;
    for (std::size_t i = 0; i < segments; ++i) {
      const Point a = p[i], b = p[(i + 1) % p.size()];
      const Point n = normal(a, b);
      add_contour({add(a, n, half_), add(b, n, half_), add(b, n, -half_), add(a, n, -half_)});
    }
    const std::size_t first_join = closed ? 0 : 1;
    const std::size_t last_join = closed ? p.size() : p.size() - 1;
    for (std::size_t i = first_join; i < last_join; ++i) {
      join(p[(i + p.size() - 1) % p.size()], p[i], p[(i + 1) % p.size()]);
    }
    if (!closed) {
      cap(p[1], p[0]);
      cap(p[p.size() - 2], p.back());
    }
  }

  static Point normal(Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    return {-dy / length, dx / length};
  }

  void join(Point previous, Point at, Point next) {
    const Point n0 = normal(previous, at), n1 = normal(at, next);
    const double cross = n0.x * n1.y - n0.y * n1.x;
    if (std::abs(cross) < 1e-12 && n0.x * n1.x + n0.y * n1.y > 0) return;
    // The outer side of the corner is away from the turn.
    const double side = cross > 0 ? -1.0 : 1.0;
    const Point a = add(at, n0, side * half_), b = add(at, n1, side * half_);
    if (join_ == LineJoin::Round) {
      round_wedge(at, {side * n0.x, side * n0.y}, {side * n1.x, side * n1.y});
      return;
    }
    if (join_ == LineJoin::Miter) {
      const Point sum{n0.x + n1.x, n0.y + n1.y};
      const double sum_length = std::hypot(sum.x, sum.y);
      if (sum_length > 1e-12) {
        const Point m{sum.x / sum_length, sum.y / sum_length};
        const double ratio = 1.0 / (m.x * n0.x + m.y * n0.y);
        if (ratio <= miter_limit_) {
          add_contour({at, a, add(at, m, side * half_ * ratio), b});
          return;
        }
      }
    }
    add_contour({at, a, b});
  }

  // The pie slice of radius half the width from direction u to direction v
  // (unit vectors) around `at`, turning the short way.
  void round_wedge(Point at, Point u, Point v) {
    const double start = std::atan2(u.y, u.x);
    double sweep = std::atan2(u.x * v.y - u.y * v.x, u.x * v.x + u.y * v.y);
    const double step_angle = 2 * std::numbers::pi / circle_steps(half_, tolerance_);
    const int steps = std::max(1, int(std::ceil(std::abs(sweep) / step_angle)));
    Contour contour{at};
    for (int i = 0; i <= steps; ++i) {
      const double angle = start + sweep * i / steps;
      contour.push_back({at.x + half_ * std::cos(angle), at.y + half_ * std::sin(angle)});
    }
    add_contour(std::move(contour));
  }

  // The cap at `end` of the segment coming from `from`.
  void cap(Point from, Point end) {
    if (cap_ == LineCap::Round) {
      add_contour(ellipse_contour(end, half_, half_, tolerance_));
    } else if (cap_ == LineCap::Square) {
      const Point n = normal(from, end);
      const Point d{n.y, -n.x};  // along the segment, pointing out of the end
      const Point out = add(end, d, half_);
      add_contour({add(end, n, half_), add(out, n, half_), add(out, n, -half_), add(end, n, -half_)});
    }
  }

  double half_, miter_limit_;
  LineJoin join_;
  LineCap cap_;
  double tolerance_;
  std::vector<Contour> contours_;
};

// How many times the edges of `contours` (each closed, as GLU closes it) cross
// one another, counted up to `limit` + 1. Each crossing becomes a new vertex
// in GLU's sweep, whose time and memory grow faster than their number; the
// count runs first, in a sweep over the edges sorted by their left end.
std::size_t count_crossings(const std::vector<Contour>& contours, std::size_t limit) {
  struct Edge {
    Point a, b;
    double left, right, low, high;
  };
  std::vector<Edge> edges;
  for (const Contour& contour : contours) {
    if (contour.size() < 3) continue;
    for (std::size_t i = 0; i < contour.size(); ++i) {
      const Point a = contour[i], b = contour[(i + 1) % contour.size()];
      edges.push_back({a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
    }
  }
  std::ranges::sort(edges, {}, &Edge::left);
  const auto side = [](Point a, Point b, Point c) {
    const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return (cross > 0.0) - (cross < 0.0);
  };
  std::size_t crossings = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    for (std::size_t j = i + 1; j < edges.size() && edges[j].left <= e.right; ++j) {
      const Edge& f = edges[j];
      if (f.high < e.low || f.low > e.high) continue;
      // Proper crossings only: edges that meet at a shared end do not count.
      if (side(e.a, e.b, f.a) * side(e.a, e.b, f.b) < 0 && side(f.a, f.b, e.a) * side(f.a, f.b, e.b) < 0) {
        if (++crossings > limit) return crossings;
      }
    }
  }
  return crossings;
}

// One GLU tessellation writing into the shared buffers for one item.
struct GluOutput {
  struct Entry {
    GLdouble xyz[3];
    std::uint32_t index = std::numeric_limits<std::uint32_t>::max();
  };
  TessellatedSvg* out = nullptr;
  std::uint32_t colour = 0;
  std::deque<Entry> entries;
  std::array<std::uint32_t, 3> triangle{};
  int corner = 0;
  bool failed = false;
};

extern "C" {
static void glu_begin(GLenum, void*) {}
static void glu_edge_flag(GLboolean, void*) {}
static void glu_vertex(void* vertex, void* data) {
  auto& o = *static_cast<GluOutput*>(data);
  auto& entry = *static_cast<GluOutput::Entry*>(vertex);
  if (o.failed) return;
  if (entry.index == std::numeric_limits<std::uint32_t>::max()) {
    if (o.out->vertices.size() >= std::numeric_limits<std::uint32_t>::max()) {
      o.failed = true;  // more vertices than 32-bit indices address
      return;
    }
    entry.index = std::uint32_t(o.out->vertices.size());
    o.out->vertices.push_back({{float(entry.xyz[0]), float(entry.xyz[1]), 0.0F}, o.colour});
  }
  o.triangle[o.corner++] = entry.index;
  if (o.corner == 3) {
    o.out->indices.insert(o.out->indices.end(), o.triangle.begin(), o.triangle.end());
    o.corner = 0;
  }
}
static void glu_combine(GLdouble coords[3], void* [4], GLfloat[4], void** result, void* data) {
  auto& o = *static_cast<GluOutput*>(data);
  o.entries.push_back({{coords[0], coords[1], 0.0}});
  *result = &o.entries.back();
}
static void glu_error(GLenum, void* data) { static_cast<GluOutput*>(data)->failed = true; }
}

class GluTessellator {
 public:
  GluTessellator() : tess_(gluNewTess()) {
    using Callback = void (*)();
    gluTessCallback(tess_, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&glu_begin));
    // With an edge-flag callback GLU emits separate triangles only.
    gluTessCallback(tess_, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(&glu_edge_flag));
    gluTessCallback(tess_, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&glu_vertex));
    gluTessCallback(tess_, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&glu_combine));
    gluTessCallback(tess_, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&glu_error));
    gluTessNormal(tess_, 0, 0, 1);
  }
  ~GluTessellator() { gluDeleteTess(tess_); }
  GluTessellator(const GluTessellator&) = delete;
  GluTessellator& operator=(const GluTessellator&) = delete;

  // Appends the triangles of the contours; false (and nothing appended) on failure.
  bool fill(const std::vector<Contour>& contours, GLdouble winding, std::uint32_t colour, TessellatedSvg& out) {
    const std::size_t vertices_before = out.vertices.size(), indices_before = out.indices.size();
    GluOutput o{&out, colour, {}, {}, 0, false};
    for (const Contour& contour : contours) {
      for (const Point p : contour) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) o.failed = true;
      }
    }
    if (!o.failed) {
      gluTessProperty(tess_, GLU_TESS_WINDING_RULE, winding);
      gluTessBeginPolygon(tess_, &o);
      for (const Contour& contour : contours) {
        if (contour.size() < 3) continue;
        gluTessBeginContour(tess_);
        for (const Point p : contour) {
          o.entries.push_back({{p.x, p.y, 0.0}});
          gluTessVertex(tess_, o.entries.back().xyz, &o.entries.back());
        }
        gluTessEndContour(tess_);
      }
      gluTessEndPolygon(tess_);
    }
    if (o.failed || o.corner != 0) {
      out.vertices.resize(vertices_before);
      out.indices.resize(indices_before);
      return false;
    }
    return true;
  }

 private:
  GLUtesselator* tess_;
};

class Emitter {
 public:
  Emitter(TessellatedSvg& out, double tolerance) : out_(out), tolerance_(tolerance) {}

  struct Range {
    std::uint32_t first = 0, count = 0;
  };

  bool over_budget() const { return over_budget_; }
  // Which budget the document went past, as the refusal says it.
  std::string over_budget_text() const {
    return crossings_over_
               ? fmt::format("the drawing's outlines cross more than {} times to tessellate", kMaxOutlineCrossings)
               : fmt::format("the drawing needs more than {} outline points to tessellate", kMaxOutlinePoints);
  }

  Range emit(const SvgItem& item, StencilMode mode) {
    return std::visit(
        [&](const auto& value) -> Range {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, Fill> || std::is_same_v<T, Stroke>) {
            return shape(value, mode);
          } else if constexpr (std::is_same_v<T, SvgText>) {
            out_.texts.push_back(value);
            return {std::uint32_t(out_.indices.size()), 0};
          } else {
            return masked(value);
          }
        },
        item.value);
  }

 private:
  Range shape(const Fill& fill, StencilMode mode) {
    const std::size_t before = out_.indices.size();
    draw(fill);
    return ranged(before, mode);
  }
  Range shape(const Stroke& stroke, StencilMode mode) {
    const std::size_t before = out_.indices.size();
    draw(stroke);
    return ranged(before, mode);
  }
  // The range of the indices added since `before`, with its draw range.
  Range ranged(std::size_t before, StencilMode mode) {
    const std::uint32_t count = std::uint32_t(out_.indices.size() - before);
    if (count > 0) add_range(std::uint32_t(before), count, mode);
    return {std::uint32_t(before), count};
  }

  Range masked(const Masked& masked) {
    std::vector<Range> mask_ranges;
    for (const MaskShape& shape : masked.mask) {
      const StencilMode mode = shape.reveals ? StencilMode::MaskReveal : StencilMode::MaskHide;
      mask_ranges.push_back(std::visit([&](const auto& s) { return this->shape(s, mode); }, shape.item));
    }
    for (const SvgItem& item : masked.content) emit(item, StencilMode::MaskedContent);
    // Drawing the mask's triangles once more clears the stencil for the next mask.
    for (const Range& range : mask_ranges) {
      if (range.count > 0) add_range(range.first, range.count, StencilMode::MaskHide);
    }
    return {std::uint32_t(out_.indices.size()), 0};
  }

  void add_range(std::uint32_t first, std::uint32_t count, StencilMode mode) {
    if (!out_.draw_ranges.empty()) {
      DrawRange& last = out_.draw_ranges.back();
      if (last.stencil_mode == mode && last.first_index + last.index_count == first) {
        last.index_count += count;
        return;
      }
    }
    out_.draw_ranges.push_back({first, count, mode});
  }

  // Points the tessellator may still be given, and whether the document went
  // past them.
  std::size_t points_left() const { return kMaxOutlinePoints - outline_points_; }
  bool spend(std::size_t points) {
    if (over_budget_ || points > points_left()) {
      over_budget_ = true;
      return false;
    }
    outline_points_ += points;
    return true;
  }
  bool spend_crossings(const std::vector<Contour>& contours) {
    const std::size_t left = kMaxOutlineCrossings - outline_crossings_;
    const std::size_t crossings = count_crossings(contours, left);
    if (crossings > left) {
      over_budget_ = crossings_over_ = true;
      return false;
    }
    outline_crossings_ += crossings;
    return true;
  }

  void draw(const Fill& fill) {
    if (over_budget_) return;
    std::vector<Contour> contours;
    std::visit(
        [&](const auto& g) {
          using T = std::decay_t<decltype(g)>;
          if constexpr (std::is_same_v<T, Path>) {
            for (Subpath& s : flatten(g, tolerance_, points_left())) contours.push_back(std::move(s.points));
          } else if constexpr (std::is_same_v<T, Ellipse>) {
            contours.push_back(ellipse_contour({g.cx, g.cy}, g.rx, g.ry, tolerance_));
          } else if constexpr (std::is_same_v<T, Rect>) {
            const double x0 = g.x, y0 = g.y, x1 = x0 + g.width, y1 = y0 + g.height;
            contours.push_back({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
          } else {
            Contour c;
            for (const auto& p : g.points) c.push_back({p[0], p[1]});
            contours.push_back(std::move(c));
          }
        },
        fill.geometry);
    if (!spend(point_count(contours)) || !spend_crossings(contours)) return;
    glu_.fill(contours, GLU_TESS_WINDING_ODD, premultiplied_vertex_colour(fill.colour), out_);
  }

  void draw(const Stroke& stroke) {
    if (over_budget_) return;
    Stroker stroker(float(stroke.width), stroke.miter_limit, stroke.join, stroke.cap, tolerance_);
    std::vector<Subpath> subpaths;
    std::visit(
        [&](const auto& g) {
          using T = std::decay_t<decltype(g)>;
          if constexpr (std::is_same_v<T, Path>) {
            if (stroke.dash && too_many_dashes(g, *stroke.dash)) return;
            subpaths = flatten(stroke.dash ? dash::dash(g, *stroke.dash, tolerance_) : g, tolerance_, points_left());
          } else if constexpr (std::is_same_v<T, Ellipse>) {
            subpaths.push_back({ellipse_contour({g.cx, g.cy}, g.rx, g.ry, tolerance_), true});
          } else if constexpr (std::is_same_v<T, Rect>) {
            const double x0 = g.x, y0 = g.y, x1 = x0 + g.width, y1 = y0 + g.height;
            subpaths.push_back({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true});
          } else {
            Subpath s{{}, g.closed};
            for (const auto& p : g.points) s.points.push_back({p[0], p[1]});
            subpaths.push_back(std::move(s));
          }
        },
        stroke.geometry);
    std::size_t flattened = 0;
    for (const Subpath& s : subpaths) flattened += s.points.size();
    // Every flattened point becomes at least one point of the stroke's outline.
    if (flattened > points_left()) {
      over_budget_ = true;
      return;
    }
    const std::vector<Contour> outline = stroker.stroke(subpaths);
    if (!spend(point_count(outline)) || !spend_crossings(outline)) return;
    glu_.fill(outline, GLU_TESS_WINDING_NONZERO, premultiplied_vertex_colour(stroke.colour), out_);
  }

  // A pattern far finer than its path would make pieces without bound; such
  // a stroke fails like any item the tessellator cannot take. Each piece has
  // an outline of four points at least, so more pieces than a quarter of the
  // outline points could never be drawn; and each costs two searches along
  // its curve's arc length. A path with a curve through infinity has no
  // length to count by, while dashing still lays its pattern along the rest;
  // such a stroke has points no outline can hold, so it is left out too.
  static bool too_many_dashes(const Path& path, const DashPattern& pattern) {
    constexpr double kMaxDashPieces = kMaxOutlinePoints / 4;
    double total = 0.0;
    for (const double l : pattern.lengths) total += l;
    if (!(total > 0.0) || !std::isfinite(total)) return false;  // dashing leaves such paths as they are
    return !(path_length(path) / total * double(pattern.lengths.size()) <= kMaxDashPieces);
  }

  TessellatedSvg& out_;
  double tolerance_;
  GluTessellator glu_;
  std::size_t outline_points_ = 0;
  std::size_t outline_crossings_ = 0;
  bool over_budget_ = false;
  bool crossings_over_ = false;
};

}  // namespace

std::expected<TessellatedSvg, SvgError> tessellate(SvgDocument document, float tolerance) {
  TessellatedSvg out;
  out.vertices.reserve(512);
  out.indices.reserve(1024);
  // A tolerance of zero or less would flatten without end.
  const double effective = tolerance > 0.0F && std::isfinite(tolerance) ? tolerance : 0.01;
  Emitter emitter(out, effective);
  for (const SvgItem& item : document.items) {
    emitter.emit(item, StencilMode::Normal);
    if (emitter.over_budget()) return std::unexpected(SvgError{emitter.over_budget_text()});
  }
  out.view_box = document.view_box;
  out.size = document.size;
  return out;
}

}  // namespace tesselator
}  // namespace tavik_svg
