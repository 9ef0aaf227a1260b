// Dashing along arc length, the curve maths under it, and tessellation into
// triangles and draw ranges, checked by the covered area.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "curves.hpp"
#include "tavik_svg/dash.hpp"
#include "tavik_svg/parser.hpp"
#include "tavik_svg/render.hpp"
#include "tavik_svg/tesselator.hpp"

namespace tavik_svg {
namespace {

using E = PathElement;

Path path_of(const char* d) {
  auto p = parser::parse_path_data(d, Transform{});
  EXPECT_TRUE(p) << d;
  return p ? *p : Path{};
}

void expect_path_near(const Path& actual, const std::vector<PathElement>& expected, const char* what) {
  ASSERT_EQ(actual.elements.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual.elements[i].verb, expected[i].verb) << what << " element " << i;
    for (std::size_t k = 0; k < expected[i].point_count(); ++k) {
      EXPECT_NEAR(actual.elements[i].points[k].x, expected[i].points[k].x, 1e-3) << what << " element " << i;
      EXPECT_NEAR(actual.elements[i].points[k].y, expected[i].points[k].y, 1e-3) << what << " element " << i;
    }
  }
}

TEST(SvgDash, PatternsLaidAlongThePath) {
  const struct {
    const char* what;
    const char* d;
    DashPattern pattern;
    std::vector<PathElement> dashes;
  } cases[] = {
      {"offset -3 becomes 12",
       "M0 0 H30",
       {{10, 5}, -3},
       {E::move_to({3, 0}), E::line_to({13, 0}), E::move_to({18, 0}), E::line_to({28, 0})}},
      {"an odd list repeats",
       "M0 0 H20",
       {{5}, 0},
       {E::move_to({0, 0}), E::line_to({5, 0}), E::move_to({10, 0}), E::line_to({15, 0})}},
      {"the first dash turns the corner as one piece",
       "M0 0 H10 V10 H0 Z",
       {{15, 5}, 0},
       {E::move_to({0, 0}), E::line_to({10, 0}), E::line_to({10, 5}), E::move_to({10, 10}), E::line_to({0, 10}),
        E::line_to({0, 5})}},
      {"every sub-path restarts the pattern",
       "M0 0 H6 M0 5 H6",
       {{4, 2}, 1},
       {E::move_to({0, 0}), E::line_to({3, 0}), E::move_to({5, 0}), E::line_to({6, 0}), E::move_to({0, 5}),
        E::line_to({3, 5}), E::move_to({5, 5}), E::line_to({6, 5})}},
      {"a zero gap keeps the dash open",
       "M0 0 H10",
       {{3, 0, 3, 4}, 0},
       {E::move_to({0, 0}), E::line_to({3, 0}), E::line_to({6, 0})}},
  };
  for (const auto& c : cases) {
    expect_path_near(dash::dash(path_of(c.d), c.pattern, 0.01), c.dashes, c.what);
  }

  // A dashed quadratic comes out as cubics on the same curve.
  const Path quadratic = dash::dash(path_of("M0 0 Q10 10 20 0"), {{5, 5}, 0}, 0.001);
  ASSERT_FALSE(quadratic.elements.empty());
  for (const PathElement& e : quadratic.elements) {
    EXPECT_TRUE(e.verb == PathVerb::MoveTo || e.verb == PathVerb::CubicTo);
  }
  const curves::Segment curve = curves::Segment::quadratic({0, 0}, {10, 10}, {20, 0});
  for (const PathElement& e : quadratic.elements) {
    const Point p = e.end_point();
    const double t = p.x / 20;  // x is linear in t on this curve
    EXPECT_NEAR(p.y, curve.at(t).y, 1e-6);
  }
  // Patterns that cannot dash leave the path as it is.
  const Path line = path_of("M0 0 H10");
  for (const DashPattern& p : {DashPattern{{0, 0}, 0}, DashPattern{{1, std::numeric_limits<double>::infinity()}, 0},
                               DashPattern{{1, -1}, 0}}) {
    EXPECT_EQ(dash::dash(line, p, 0.01), line);
  }
}

TEST(SvgCurves, ArcLengthsAndTheirInverse) {
  // A quarter circle of radius 10 as one cubic is 15.7 long to within the cubic's own error.
  const Path quarter = path_of("M10 0 A10 10 0 0 1 0 10");
  EXPECT_NEAR(path_length(quarter), 5 * std::numbers::pi, 0.01);
  EXPECT_NEAR(path_length(path_of("M0 0 H3 V4 Z")), 12.0, 1e-9);
  const curves::Segment cubic = curves::Segment::cubic({0, 0}, {0, 10}, {10, 10}, {10, 0});
  const double total = cubic.arc_length(1e-4);
  for (const double fraction : {0.1, 0.5, 0.9}) {
    const double t = cubic.parameter_at_length(fraction * total, 1e-4);
    EXPECT_NEAR(cubic.part(0, t).arc_length(1e-4), fraction * total, 1e-3);
  }
  // Lengths scale with the curve, also far past where the absolute accuracy
  // means anything; a curve through infinity has no finite length.
  for (const double scale : {1e6, 1e12, 1e30}) {
    const auto far = curves::Segment::cubic({0, 0}, {0, 10 * scale}, {10 * scale, 10 * scale}, {10 * scale, 0});
    EXPECT_NEAR(far.arc_length(1e-4) / scale, total, total * 1e-6) << scale;
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(std::isfinite(curves::Segment::cubic({0, 0}, {0, inf}, {10, 10}, {10, 0}).arc_length(1e-4)));
  const curves::Segment middle = cubic.part(0.25, 0.75);
  EXPECT_NEAR(middle.start().x, cubic.at(0.25).x, 1e-12);
  EXPECT_NEAR(middle.at(0.5).y, cubic.at(0.5).y, 1e-12);
  EXPECT_NEAR(middle.end().x, cubic.at(0.75).x, 1e-12);
}

double covered_area(const TessellatedSvg& t) {
  double area = 0.0;
  for (std::size_t i = 0; i + 3 <= t.indices.size(); i += 3) {
    const auto& a = t.vertices[t.indices[i]].pos;
    const auto& b = t.vertices[t.indices[i + 1]].pos;
    const auto& c = t.vertices[t.indices[i + 2]].pos;
    area += std::abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
  }
  return area;
}

TessellatedSvg tessellated(const std::string& body) {
  auto document = parser::parse("<svg>" + body + "</svg>", 1.0);
  EXPECT_TRUE(document) << body;
  auto tessellated = tesselator::tessellate(document ? std::move(*document) : SvgDocument{}, 0.01F);
  EXPECT_TRUE(tessellated) << body << ": " << (tessellated ? "" : tessellated.error().message);
  return tessellated ? std::move(*tessellated) : TessellatedSvg{};
}

TEST(SvgTessellation, CoveredAreasOfFillsAndStrokes) {
  const struct {
    const char* body;
    double area;
    double tolerance;
  } cases[] = {
      {"<rect x=\"1\" y=\"1\" width=\"10\" height=\"20\"/>", 200, 1e-3},
      // Even-odd: the inner square is a hole whatever its direction.
      {"<path fill=\"#000\" d=\"M0 0 H10 V10 H0 Z M2 2 H8 V8 H2 Z\"/>", 64, 1e-3},
      {"<path fill=\"#000\" d=\"M0 0 H10 V10 H0 Z M2 2 V8 H8 V2 Z\"/>", 64, 1e-3},
      {"<ellipse cx=\"0\" cy=\"0\" rx=\"10\" ry=\"5\"/>", 50 * std::numbers::pi, 0.5},
      {"<polyline points=\"0 0 4 0 4 3\"/>", 6, 1e-3},
      // A quadratic fill: the area under y = x(20 - x)/20 from 0 to 20 is 2/3 × 20 × 5.
      {"<path fill=\"#000\" d=\"M0 0 Q10 10 20 0 Z\"/>", 20 * 10 / 3.0, 0.25},
      {"<path stroke=\"#000\" stroke-width=\"2\" d=\"M0 0 H10\"/>", 20, 1e-3},
      {"<path stroke=\"#000\" stroke-width=\"2\" stroke-linecap=\"square\" d=\"M0 0 H10\"/>", 24, 1e-3},
      {"<path stroke=\"#000\" stroke-width=\"2\" stroke-linecap=\"round\" d=\"M0 0 H10\"/>", 20 + std::numbers::pi,
       0.05},
      // Pieces overlap at the corners; the union counts them once.
      {"<path stroke=\"#000\" stroke-width=\"2\" d=\"M0 0 H10 V10 H0 Z\"/>", 144 - 64, 1e-3},
      {"<path stroke=\"#000\" stroke-width=\"2\" stroke-linejoin=\"bevel\" d=\"M0 0 H10 V10 H0 Z\"/>", 144 - 64 - 2,
       1e-3},
      // A miter beyond the limit falls back to a bevel.
      {"<path stroke=\"#000\" stroke-width=\"2\" stroke-miterlimit=\"1\" d=\"M0 0 H10 V10\"/>", 39.5, 1e-3},
      {"<path stroke=\"#000\" stroke-width=\"2\" d=\"M0 0 H10 V10\"/>", 40, 1e-3},
      {"<path stroke=\"#000\" stroke-width=\"2\" stroke-linejoin=\"round\" d=\"M0 0 H10 V10\"/>",
       39 + std::numbers::pi / 4, 0.02},
      // Dashes [3, 13] and [18, 28] of width 2.
      {"<path stroke=\"#000\" stroke-width=\"2\" stroke-dasharray=\"10 5\" stroke-dashoffset=\"-3\" d=\"M0 0 H30\"/>",
       40, 1e-3},
  };
  // Flattening stays within the tolerance (0.01) of the curve, so an area is
  // off by at most the curve's length × 0.01.
  for (const auto& c : cases) {
    EXPECT_NEAR(covered_area(tessellated(c.body)), c.area, c.tolerance) << c.body;
  }
}

TEST(SvgTessellation, DrawRangesFollowStencilModes) {
  const TessellatedSvg plain = tessellated(
      "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\"/><path fill=\"#f00\" d=\"M0 0 H1 V1 Z\"/>"
      "<path stroke=\"#000\" d=\"M0 0 H10\"/>");
  ASSERT_EQ(plain.draw_ranges.size(), 1u);
  EXPECT_EQ(plain.draw_ranges[0], (DrawRange{0, std::uint32_t(plain.indices.size()), StencilMode::Normal}));
  EXPECT_GT(plain.indices.size(), 9u);

  const TessellatedSvg masked = tessellated(
      "<mask id=\"m\"><path fill=\"#fff\" d=\"M0 0 H4 V4 Z\"/><path fill=\"#000\" d=\"M0 0 H2 V2 Z\"/></mask>"
      "<path fill=\"#f00\" d=\"M0 0 H9 V9 Z\" mask=\"url(#m)\"/>");
  ASSERT_EQ(masked.draw_ranges.size(), 4u);
  const auto& r = masked.draw_ranges;
  EXPECT_EQ(r[0].stencil_mode, StencilMode::MaskReveal);
  EXPECT_EQ(r[1].stencil_mode, StencilMode::MaskHide);
  EXPECT_EQ(r[2].stencil_mode, StencilMode::MaskedContent);
  // The two clearing draws are contiguous and merge into one.
  EXPECT_EQ(r[3], (DrawRange{0, r[0].index_count + r[1].index_count, StencilMode::MaskHide}));
  EXPECT_EQ(r[2].first_index, r[0].index_count + r[1].index_count);

  const TessellatedSvg empty_mask = tessellated(
      "<mask id=\"m\"><text x=\"0\" y=\"0\">t</text></mask><path fill=\"#f00\" d=\"M0 0 H9 V9 Z\" "
      "mask=\"url(#m)\"/>");
  ASSERT_EQ(empty_mask.draw_ranges.size(), 1u);
  EXPECT_EQ(empty_mask.draw_ranges[0].stencil_mode, StencilMode::MaskedContent);
  EXPECT_TRUE(empty_mask.texts.empty());

  const TessellatedSvg text = tessellated("<text x=\"3.9\" y=\"2\" fill=\"#0f0\">Go</text>");
  EXPECT_TRUE(text.indices.empty());
  EXPECT_TRUE(text.draw_ranges.empty());
  ASSERT_EQ(text.texts.size(), 1u);
  EXPECT_EQ(text.texts[0].text, "Go");
}

TEST(SvgTessellation, AStrokeDashedFinerThanItCanHoldIsLeftOutAlone) {
  const TessellatedSvg t = tessellated(
      "<path stroke=\"#000\" stroke-dasharray=\"1e-6 1e-6\" d=\"M0 0 H100000\"/>"
      // A curve through infinity has no length, which hides how long the rest is.
      "<path stroke=\"#000\" stroke-dasharray=\"1 1\" d=\"M0 0 H100000 Q1e999 0 2e5 0\"/>"
      "<path stroke=\"#000\" stroke-width=\"2\" stroke-dasharray=\"1 1\" d=\"M0 0 H10\"/>");
  EXPECT_NEAR(covered_area(t), 10, 1e-3);
  ASSERT_EQ(t.draw_ranges.size(), 1u);
}

// The bounds that keep crafted drawings from taking minutes or gigabytes: a
// short path whose curves reach far out flattens and strokes into more
// outline points than the tessellator is given, and a mask copied into every
// element that references it makes more shapes than a document may hold.
TEST(SvgBounds, CraftedDocumentsAreRefusedWithTheBoundTheyPass) {
  std::string far_curves = "M0 0";
  for (int i = 1; i < 9; ++i) {
    far_curves += fmt::format(" C9e4 9e4 -9e4 9e4 {0} 0 C-9e4 -9e4 9e4 -9e4 0 {0}", i);
  }
  std::string mask_shapes, mask_uses;
  for (int i = 0; i < 300; ++i) mask_shapes += "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" fill=\"#fff\"/>";
  for (int i = 0; i < 250; ++i) mask_uses += "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" mask=\"url(#m)\"/>";
  std::string long_path = "M0 0";
  for (int i = 0; i < 40000; ++i) long_path += " L1 1";
  std::string long_path_uses;
  for (int i = 0; i < 40; ++i) long_path_uses += "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" mask=\"url(#m)\"/>";
  const struct {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"a stroke of far-reaching curves",
       "<path fill=\"none\" stroke=\"#000\" stroke-width=\"40\" stroke-linejoin=\"round\" d=\"" + far_curves + "\"/>",
       fmt::format("the drawing needs more than {} outline points to tessellate", tesselator::kMaxOutlinePoints)},
      {"the same curves filled", "<path fill=\"#000\" d=\"" + far_curves + "\"/>", ""},
      {"a mask referenced often", "<mask id=\"m\">" + mask_shapes + "</mask>" + mask_uses,
       fmt::format("the document has more than {} shapes", parser::kMaxShapes)},
      {"a long mask path referenced often",
       "<mask id=\"m\"><path fill=\"#fff\" d=\"" + long_path + "\"/></mask>" + long_path_uses,
       fmt::format("the document's shapes take more than {} MiB", parser::kMaxShapeBytes >> 20)},
  };
  for (const auto& c : cases) {
    auto document = parser::parse("<svg>" + c.body + "</svg>", 1.0);
    std::string outcome = document ? "" : document.error().message;
    if (document) {
      const auto drawn = tesselator::tessellate(std::move(*document), 0.01F);
      if (!drawn) outcome = drawn.error().message;
    }
    EXPECT_EQ(outcome, c.error) << c.what;
  }
}

// A star polygon {n/k}, as a filled polyline: every edge crosses most of the
// others.
std::string star_polygon(int points) {
  std::string text;
  const int step = points / 2 - 1;
  for (int i = 0; i < points; ++i) {
    const double angle = 2.0 * std::numbers::pi * double(std::int64_t{i} * step % points) / points;
    text += fmt::format("{:.2f},{:.2f} ", 1000.0 * std::cos(angle), 1000.0 * std::sin(angle));
  }
  return "<polyline fill=\"#000\" points=\"" + text + "\"/>";
}

// One stroke of `lines` horizontal and as many vertical lines: the outlines
// of every pair cross four times.
std::string stroked_grid(int lines) {
  std::string d;
  for (int i = 0; i < lines; ++i) d += fmt::format("M0 {0} H{1} M{0} 0 V{1} ", i * 10 + 5, lines * 10);
  return "<path fill=\"none\" stroke=\"#000\" stroke-width=\"2\" d=\"" + d + "\"/>";
}

// Outlines that cross each other more often than the tessellator is given
// are refused before it runs; its time and memory would grow faster than
// the crossings (a 66 KB star took minutes and gigabytes).
TEST(SvgBounds, OutlinesThatCrossTooOftenAreRefused) {
  const std::string refusal =
      fmt::format("the drawing's outlines cross more than {} times to tessellate", tesselator::kMaxOutlineCrossings);
  const struct {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"a star of 101 points, some 5,000 crossings", star_polygon(101), ""},
      {"a star of 401 points, some 80,000 crossings", star_polygon(401), refusal},
      {"a 66 KB star of 4,999 points", star_polygon(4999), refusal},
      {"a grid of 20 by 20 stroked lines", stroked_grid(20), ""},
      {"a grid of 140 by 140 stroked lines", stroked_grid(140), refusal},
      {"two stars, each within the bound, together past it", star_polygon(301) + star_polygon(301), refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto document = parser::parse("<svg>" + c.body + "</svg>", 1.0);
    ASSERT_TRUE(document) << document.error().message;
    const auto drawn = tesselator::tessellate(std::move(*document), 0.01F);
    EXPECT_EQ(drawn ? "" : drawn.error().message, c.error);
    if (drawn) {
      EXPECT_FALSE(drawn->indices.empty());
    }
  }
}

TEST(SvgBounds, ACurveFlattensIntoABoundedNumberOfPieces) {
  for (const double reach : {10.0, 1e5, 1e300}) {
    std::vector<Point> points;
    curves::Segment::cubic({0, 0}, {reach, reach}, {-reach, reach}, {1, 0}).flatten(0.01, 1024, points);
    EXPECT_LE(points.size(), 1024u) << reach;
    EXPECT_EQ(points.back(), (Point{1, 0})) << reach;
  }
  std::vector<Point> fine;
  curves::Segment::cubic({0, 0}, {10, 10}, {-10, 10}, {1, 0}).flatten(0.01, 4, fine);
  EXPECT_EQ(fine.size(), 4u);
}

TEST(SvgTessellation, VertexColoursArePremultiplied) {
  EXPECT_EQ(premultiplied_vertex_colour(SvgColour::rgba(255, 0, 0, 128)), 0x80800000u);
  EXPECT_EQ(premultiplied_vertex_colour(SvgColour::rgba(0x12, 0x34, 0x56, 255)), 0xFF123456u);
  EXPECT_EQ(premultiplied_vertex_colour(SvgColour::rgba(200, 100, 1, 0)), 0u);
  const TessellatedSvg t =
      tessellated("<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" fill=\"#f00\" fill-opacity=\"50%\"/>");
  ASSERT_FALSE(t.vertices.empty());
  for (const Vertex& v : t.vertices) EXPECT_EQ(v.color, 0x80800000u);
}

TEST(SvgPlacement, ViewBoxOriginAndTextPixels) {
  // Both view-box minima shift the drawing the same way.
  const SvgBindings b = bindings_for({10, 20, 100, 50}, 400, 300);
  EXPECT_EQ((std::array{b.viewbox_half_size[0], b.viewbox_half_size[1]}), (std::array{50.F, 25.F}));
  EXPECT_EQ((std::array{b.origin_in_screen[0], b.origin_in_screen[1]}), (std::array{210.F, 170.F}));
  EXPECT_EQ((std::array{b.screen_size[0], b.screen_size[1]}), (std::array{400.F, 300.F}));

  const struct {
    float x;
    std::int32_t pixel;
  } pixels[] = {{3.9F, 3},
                {-3.9F, -3},
                {-1e30F, std::numeric_limits<std::int32_t>::min()},
                {1e30F, std::numeric_limits<std::int32_t>::max()},
                {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& p : pixels) EXPECT_EQ(text_pixel(p.x), p.pixel) << p.x;
}

}  // namespace
}  // namespace tavik_svg
