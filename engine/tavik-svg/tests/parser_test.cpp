// The SVG front end: transform lists, colours and opacity, the element subset,
// masks by reference, strokes and their dash attributes, and what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tavik_svg/lexer.hpp"
#include "tavik_svg/parser.hpp"

namespace tavik_svg {
namespace {

// Feeds small SVG strings to the parser and the lexer and checks the resulting items, numbers and
// error messages. This helper wraps a body in a root element; parsed() expects success and hands
// back the document, and only_fill() and only_stroke() take the single item out of it. Cases that
// should fail call the parser directly and often compare the exact message. Most tests are tables,
// so a new case is usually a new row. The last two tests go below documents to number reading and
// the lexer.
std::string svg(const std::string& body, const std::string& root_attributes = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + root_attributes + ">" + body + "</svg>";
}

// On failure the test is marked as failed but goes on with an empty document, so callers that
// index items must check the count first.
SvgDocument parsed(const std::string& text, double scale = 1.0) {
  auto document = parser::parse(text, scale);
  EXPECT_TRUE(document) << text << ": " << (document ? "" : document.error().message);
  return document ? std::move(*document) : SvgDocument{};
}

// Returns a reference into the document, so the document must outlive it: a temporary is fine
// within one expression, while a kept reference needs a named document. On a wrong count or kind
// the test fails and a static empty fill is returned, which never dangles.
const Fill& only_fill(const SvgDocument& document) {
  EXPECT_EQ(document.items.size(), 1u);
  static const Fill kNone{};
  if (document.items.size() != 1) return kNone;
  const auto* fill = std::get_if<Fill>(&document.items[0].value);
  EXPECT_NE(fill, nullptr);
  return fill ? *fill : kNone;
}

// The counterpart of only_fill, with the same rule: the reference is good only while the document
// lives.
const Stroke& only_stroke(const SvgDocument& document) {
  EXPECT_EQ(document.items.size(), 1u);
  static const Stroke kNone{};
  if (document.items.size() != 1) return kNone;
  const auto* stroke = std::get_if<Stroke>(&document.items[0].value);
  EXPECT_NE(stroke, nullptr);
  return stroke ? *stroke : kNone;
}

TEST(SvgTransform, ListsApplyRightToLeftAndReportTheirErrors) {
  // Each list is applied to (1, 1). In "translate(10) scale(2)" the scale goes first, giving (2,
  // 2) and then (12, 2); the other order gives (11, 1) and then (22, 2). Rotating by 90 about (1,
  // 0) takes the offset (0, 1) to (-1, 0), which lands on (0, 0). skewX(45) adds y to x. Leading
  // spaces and commas are skipped, and exponents are read.
  const struct {
    const char* text;
    Point maps_one_one_to;
  } lists[] = {
      {"translate(10) scale(2)", {12, 2}},
      {"scale(2) translate(10)", {22, 2}},
      {" ,rotate(90)", {-1, 1}},
      {"rotate(90, 1, 0)", {0, 0}},
      {"matrix(1 0 0 1 5 6)", {6, 7}},
      {"scale(2, 3)", {2, 3}},
      {"skewX(45)", {2, 1}},
      {"translate(1e1,-2.5E0)", {11, -1.5}},
  };
  for (const auto& c : lists) {
    const auto t = parser::parse_transform(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message;
    const Point p = t->apply({1, 1});
    // A tolerance is needed because the sine and cosine of 90 degrees do not come out exact in
    // floating point.
    EXPECT_NEAR(p.x, c.maps_one_one_to.x, 1e-12) << c.text;
    EXPECT_NEAR(p.y, c.maps_one_one_to.y, 1e-12) << c.text;
  }

  // rotate takes one or three arguments, so two are refused. With several entries the message
  // quotes only the one that failed, as for `shear(2)` after a valid scale.
  const struct {
    const char* text;
    const char* message;
  } errors[] = {
      {"rotate(1 2)", "unsupported transform `rotate(1 2)`"},
      {"scale(1) shear(2)", "unsupported transform `shear(2)`"},
      {") translate(1)", "unexpected ')' in transform"},
      {"scale 2", "missing '(' in transform"},
      {"scale(2", "missing ')' in transform"},
      {"scale(x)", "invalid float literal"},
  };
  for (const auto& c : errors) {
    const auto t = parser::parse_transform(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message, c.message);
    // A transform error ends the whole parse.
    const auto document = parser::parse(svg(std::string("<g transform=\"") + c.text + "\"/>"), 1.0);
    // The group has no children, yet its bad transform still fails the document: the list is read
    // for the group itself, not when a shape needs it.
    ASSERT_FALSE(document) << c.text;
    EXPECT_EQ(document.error().message, c.message);
  }
}

TEST(SvgColours, FillColourAndOpacityRules) {
  // "#abc" doubles each digit. A colour that cannot be read, which includes names, becomes magenta
  // at alpha 128, and fill-opacity then replaces that alpha instead of multiplying it, hence 255
  // for currentColor. Opacity 50% is 127.5, rounded to 128; 2 and -1 are clamped to 255 and 0, and
  // "half" is ignored. A rectangle with fill "none" still yields a fill, in the default colour.
  const struct {
    const char* attributes;
    SvgColour colour;
  } cases[] = {
      {"fill=\"#abc\"", SvgColour::rgba(0xaa, 0xbb, 0xcc, 255)},
      {"fill=\"#fd663a\"", SvgColour::rgba(0xfd, 0x66, 0x3a, 255)},
      {"fill=\"rgb(1,+2,3)\"", SvgColour::rgba(1, 2, 3, 255)},
      {"fill=\"magenta\"", SvgColour::rgba(255, 0, 255, 128)},
      {"fill=\"currentColor\" fill-opacity=\"1\"", SvgColour::rgba(255, 0, 255, 255)},
      {"fill=\"#000\" fill-opacity=\"50%\"", SvgColour::rgba(0, 0, 0, 128)},
      {"fill=\"#000\" fill-opacity=\"2\"", SvgColour::rgba(0, 0, 0, 255)},
      {"fill=\"#000\" fill-opacity=\"half\"", SvgColour::rgba(0, 0, 0, 255)},
      {"fill=\"#000\" fill-opacity=\"-1\"", SvgColour::rgba(0, 0, 0, 0)},
      {"fill=\"none\"", kDefaultColour},
      {"", kDefaultColour},
  };
  for (const auto& c : cases) {
    const SvgDocument document =
        parsed(svg(std::string("<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" ") + c.attributes + "/>"));
    EXPECT_EQ(only_fill(document).colour, c.colour) << c.attributes;
  }
  // The rgb form takes no spaces after its commas, exactly three components, and values that fit 8
  // bits; the table above shows that a plus sign is allowed.
  for (const char* bad : {"#", "#xyz", "#1234567890", "rgb(1,2)", "rgb(1, 2, 3)", "rgb(1,2,300)", ""}) {
    EXPECT_FALSE(parser::parse_colour(bad)) << bad;
  }
}

TEST(SvgElements, SubsetElementsAndWhatTheyProduce) {
  // A path with neither fill nor stroke yields no item, unlike the rectangles and polylines in
  // this file, which fall back to the default fill.
  EXPECT_TRUE(parsed(svg("<path d=\"M0 0 L1 1\"/>")).items.empty());
  // Elements outside the subset are skipped without an error, and shapes inside defs are not
  // drawn.
  EXPECT_TRUE(parsed(svg("<circle cx=\"1\" cy=\"1\" r=\"1\"/><defs><rect x=\"0\" y=\"0\" width=\"1\" "
                         "height=\"1\"/></defs>"))
                  .items.empty());
  // Filled and stroked: only the fill.
  EXPECT_TRUE(std::holds_alternative<Path>(
      only_fill(parsed(svg("<path d=\"M0 0 L1 1 Z\" fill=\"#000\" stroke=\"#fff\"/>"))).geometry));
  EXPECT_EQ(only_stroke(parsed(svg("<path d=\"M0 0 L1 1\" fill=\"none\" stroke=\"#fff\"/>"))).colour,
            SvgColour::rgba(255, 255, 255, 255));

  // The document has a name because the fill below refers into it.
  const SvgDocument polyline_document = parsed(svg("<polyline points=\"1,2 3 ,4 5\"/>"));
  const Fill& polyline = only_fill(polyline_document);
  // Commas and spaces separate numbers in any mix, and the fifth number, having no partner, is
  // dropped.
  EXPECT_EQ(std::get<Polyline>(polyline.geometry).points, (std::vector<std::array<float, 2>>{{1, 2}, {3, 4}}));

  const SvgDocument text = parsed(svg("<text x=\"3\" y=\"4\" fill=\"#fff\">Score<tspan>x</tspan></text>"));
  ASSERT_EQ(text.items.size(), 1u);
  const SvgText& t = std::get<SvgText>(text.items[0].value);
  // Only the text directly before the child element is kept; the tspan's "x" is lost.
  EXPECT_EQ(t.text, "Score");
  // The font size, line height and layout box are defaults here, since the element gives none of
  // them.
  EXPECT_EQ((std::array{t.x, t.y, t.font_size, t.line_height}), (std::array{3.F, 4.F, 80.F, 88.F}));
  EXPECT_EQ((std::array{t.layout_width, t.layout_height}), (std::array{400u, 800u}));

  // Groups pass their transform on; shapes follow it like paths.
  const SvgDocument group = parsed(
      svg("<g transform=\"translate(5)\"><rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" transform=\"scale(2)\"/>"
          "<ellipse cx=\"1\" cy=\"1\" rx=\"2\" ry=\"3\"/><polyline points=\"1 1 2 2\"/><text x=\"1\" y=\"1\"/></g>"),
      2.0);
  ASSERT_EQ(group.items.size(), 4u);
  // The rectangle's own scale comes first, then the group's move, then the document scale: x goes
  // 1, 2, 7, 14 and y goes 2, 4, 8. The width 3 becomes 6 and then 12, untouched by the move.
  EXPECT_EQ(std::get<Rect>(std::get<Fill>(group.items[0].value).geometry), (Rect{14, 8, 12, 16}));
  // Without a transform of its own the centre is (1 + 5) * 2 = 12 across and 2 down, and the radii
  // only double.
  EXPECT_EQ(std::get<Ellipse>(std::get<Fill>(group.items[1].value).geometry), (Ellipse{12, 2, 4, 6}));
  EXPECT_EQ(std::get<Polyline>(std::get<Fill>(group.items[2].value).geometry).points,
            (std::vector<std::array<float, 2>>{{12, 2}, {14, 4}}));
  EXPECT_EQ((std::array{std::get<SvgText>(group.items[3].value).x, std::get<SvgText>(group.items[3].value).y}),
            (std::array{12.F, 2.F}));
  // A turned rectangle is no longer a box: it becomes a path through the turned corners.
  const SvgDocument turned_document =
      parsed(svg("<rect x=\"0\" y=\"0\" width=\"2\" height=\"1\" transform=\"rotate(90)\"/>"));
  const Fill& turned = only_fill(turned_document);
  const Path& path = std::get<Path>(turned.geometry);
  // The corner (2, 1), third in order, turns to (-1, 2). The count is asserted before the elements
  // are indexed.
  ASSERT_EQ(path.elements.size(), 5u);
  EXPECT_NEAR(path.elements[2].points[0].x, -1, 1e-12);
  EXPECT_NEAR(path.elements[2].points[0].y, 2, 1e-12);
}

TEST(SvgDocumentFrame, ViewBoxScaleAndFlip) {
  // Without a view box the frame is 2000 by 2000, and the scale of 3 leaves it alone.
  const SvgDocument plain = parsed(svg(""), 3.0);
  EXPECT_EQ(plain.view_box, (std::array<float, 4>{0, 0, 2000, 2000}));
  EXPECT_EQ(plain.size, (std::array<float, 2>{2000, 2000}));
  const SvgDocument scaled = parsed(svg("", "viewBox=\"0 0 100 50\""), 2.0);
  // The scale multiplies the view box, origin included, while the size keeps the unscaled width
  // and height.
  EXPECT_EQ(scaled.view_box, (std::array<float, 4>{0, 0, 200, 100}));
  EXPECT_EQ(scaled.size, (std::array<float, 2>{100, 50}));
  EXPECT_EQ(parsed(svg("", "viewBox=\"10 20 100 50\""), 2.0).view_box, (std::array<float, 4>{20, 40, 200, 100}));
  // Two spaces in a row between the numbers are refused, so this reader is stricter than the one
  // for points.
  EXPECT_FALSE(parser::parse(svg("", "viewBox=\"0  0 100 50\""), 1.0));

  // A negative scale flips y within the view box: its top edge lands on its bottom edge.
  const SvgDocument flipped = parsed(svg("<path d=\"M0 0 L0 10\" fill=\"#000\"/>", "viewBox=\"0 0 100 50\""), -2.0);
  // With scale -2 the view box is 100 high, so y = 0 lands on 100 and y = 10 on 100 - 20 = 80.
  // Lengths use the scale's magnitude; the sign only turns the drawing over.
  const Path& path = std::get<Path>(only_fill(flipped).geometry);
  EXPECT_EQ(path.elements[0].points[0], (Point{0, 100}));
  EXPECT_EQ(path.elements[1].points[0], (Point{0, 80}));
}

TEST(SvgMasks, ReferencesResolveToTheLaterIdAndShapesRevealByLuminance) {
  const SvgDocument document =
      parsed(svg("<mask id=\"m\"><rect x=\"0\" y=\"0\" width=\"1\" height=\"1\"/></mask>"
                 "<mask id=\"m\"><rect x=\"0\" y=\"0\" width=\"9\" height=\"9\" fill=\"#fff\"/>"
                 "<path d=\"M0 0 H4 V4 Z\" fill=\"#000\"/><text x=\"0\" y=\"0\">t</text></mask>"
                 "<clipPath id=\"c\"><path d=\"M0 0 H4 V4 Z\" fill=\"#000\"/></clipPath>"
                 "<path d=\"M0 0 H9 V9 Z\" fill=\"#f00\" mask=\" url(#m) \"/>"
                 "<path d=\"M0 0 H9 V9 Z\" fill=\"#f00\" mask=\"url(#nothing)\" clip-path=\"url(#c)\"/>"
                 "<path d=\"M0 0 H9 V9 Z\" fill=\"#f00\" mask=\"url(#nothing)\"/>"));
  // One item per drawn path; the masks and the clip path are definitions and add none of their
  // own.
  ASSERT_EQ(document.items.size(), 3u);
  const Masked& masked = std::get<Masked>(document.items[0].value);
  ASSERT_EQ(masked.mask.size(), 2u);  // the text is dropped
  EXPECT_TRUE(masked.mask[0].reveals);
  EXPECT_FALSE(masked.mask[1].reveals);
  // Width 9 belongs to the second mask "m", so the later of two equal ids wins. The spaces around
  // url(#m) do no harm.
  EXPECT_EQ(std::get<Rect>(std::get<Fill>(masked.mask[0].item).geometry).width, 9.F);
  ASSERT_EQ(masked.content.size(), 1u);
  // The mask names an id that does not exist, and the clip path is used in its place.
  const Masked& clipped = std::get<Masked>(document.items[1].value);
  ASSERT_EQ(clipped.mask.size(), 1u);
  EXPECT_TRUE(clipped.mask[0].reveals);  // a clip path reveals whatever its colour
  // With no clip path to fall back on, an unknown mask leaves the path as a plain fill instead of
  // hiding it or failing the document.
  EXPECT_TRUE(std::holds_alternative<Fill>(document.items[2].value));

  // Reveal threshold: luminance × alpha against half of 255 × 255.
  const struct {
    const char* fill;
    bool reveals;
  } shades[] = {{"#fff", true}, {"#808080", true}, {"#7f7f7f", false}, {"#0f0", true}, {"#f00", false}};
  for (const auto& s : shades) {
    const SvgDocument one = parsed(svg(std::string("<mask id=\"m\"><path d=\"M0 0 H1 V1 Z\" fill=\"") + s.fill +
                                       "\"/></mask><path d=\"M0 0 H1 V1 Z\" fill=\"#000\" mask=\"url(#m)\"/>"));
    ASSERT_EQ(one.items.size(), 1u);
    // at() throws when the mask is empty, where plain indexing would be undefined.
    EXPECT_EQ(std::get<Masked>(one.items[0].value).mask.at(0).reveals, s.reveals) << s.fill;
  }
}

TEST(SvgStrokes, WidthJoinCapAndDashAttributes) {
  // Returns a copy, because the document it comes from is a temporary that ends with this
  // statement.
  const auto stroke = [](const std::string& attributes) -> Stroke {
    return only_stroke(parsed(svg("<path d=\"M0 0 H10\" stroke=\"#000\" " + attributes + "/>")));
  };
  EXPECT_EQ(stroke("transform=\"scale(2)\" stroke-width=\"3\"").width, 6.0);
  // Unequal scales widen the stroke by the square root of their product: sqrt(2 * 8) = 4, and 3 *
  // 4 = 12. A plain average would give 15.
  EXPECT_EQ(stroke("transform=\"scale(2, 8)\" stroke-width=\"3\"").width, 12.0);
  EXPECT_EQ(stroke("").width, 1.0);
  EXPECT_EQ(stroke("").miter_limit, 4.0);
  // Keywords are matched with their case, and an unknown one falls back to the default join
  // without an error.
  EXPECT_EQ(stroke("stroke-linejoin=\"Round\"").join, LineJoin::Miter);
  EXPECT_EQ(stroke("stroke-linejoin=\"bevel\"").join, LineJoin::Bevel);
  EXPECT_EQ(stroke("stroke-linecap=\"square\"").cap, LineCap::Square);
  // A fully transparent stroke is still an item; the parser does not drop it.
  EXPECT_EQ(stroke("stroke-opacity=\"0\"").colour.alpha(), 0);

  // A negative length, all zeros or "none" means a solid line, and then even an unreadable offset
  // is not an error. Otherwise lengths and offset are scaled together: 10, 5 and -3 become 20, 10
  // and -6. With pathLength 60 on a path 30 long after scaling, the factor is 30 / 60 = 0.5, so 10
  // becomes 5. A pathLength of 0 is ignored and the scale of 3 applies.
  const struct {
    const char* attributes;
    std::optional<DashPattern> dash;
  } dashes[] = {
      {"stroke-dasharray=\"5\"", DashPattern{{5}, 0}},
      {"stroke-dasharray=\"5 -1\" stroke-dashoffset=\"x\"", std::nullopt},
      {"stroke-dasharray=\"0,0\"", std::nullopt},
      {"stroke-dasharray=\" none \"", std::nullopt},
      {"stroke-dasharray=\"10 5\" stroke-dashoffset=\"-3\" transform=\"scale(2)\"", DashPattern{{20, 10}, -6}},
      // pathLength replaces the transform's scale: the path is 30 long whatever the scale.
      {"stroke-dasharray=\"10 10\" pathLength=\"60\" transform=\"scale(3)\"", DashPattern{{5, 5}, 0}},
      {"stroke-dasharray=\"10 10\" pathLength=\"0\" transform=\"scale(3)\"", DashPattern{{30, 30}, 0}},
  };
  for (const auto& c : dashes) {
    const Stroke s = stroke(c.attributes);
    // Checked before either pattern is dereferenced below; where both are absent the row is done.
    ASSERT_EQ(s.dash.has_value(), c.dash.has_value()) << c.attributes;
    if (!c.dash) continue;
    ASSERT_EQ(s.dash->lengths.size(), c.dash->lengths.size()) << c.attributes;
    for (std::size_t i = 0; i < c.dash->lengths.size(); ++i) {
      EXPECT_NEAR(s.dash->lengths[i], c.dash->lengths[i], 1e-3) << c.attributes;
    }
    EXPECT_NEAR(s.dash->offset, c.dash->offset, 1e-3) << c.attributes;
  }

  // A bad number in these attributes fails the document, unlike an unknown join. The offset "x" is
  // an error here because its dash list is valid; next to the negative length above the same text
  // went unnoticed.
  const struct {
    const char* attributes;
    const char* message;
  } errors[] = {
      {"stroke-width=\"thin\"", "invalid float literal"},
      {"stroke-miterlimit=\"\"", "cannot parse float from empty string"},
      {"stroke-dasharray=\"1 x\"", "invalid float literal"},
      {"stroke-dasharray=\"1\" stroke-dashoffset=\"x\"", "invalid float literal"},
      {"stroke-dasharray=\"1\" pathLength=\"long\"", "invalid float literal"},
  };
  for (const auto& c : errors) {
    const auto document =
        parser::parse(svg(std::string("<path d=\"M0 0 H1\" stroke=\"#000\" ") + c.attributes + "/>"), 1);
    ASSERT_FALSE(document) << c.attributes;
    EXPECT_EQ(document.error().message, c.message);
  }
}

TEST(SvgPathData, CommandsAndErrors) {
  // Reads the data under an identity transform, so expected points are the ones written in the
  // string. A failure is reported and continues with an empty path.
  const auto path = [](const char* d) {
    auto p = parser::parse_path_data(d, Transform{});
    EXPECT_TRUE(p) << d;
    return p ? *p : Path{};
  };
  using E = PathElement;
  // After z the current point is back at the subpath's start (1, 2), so m1 1 moves to (2, 3). The
  // spare pair 2 2 then counts as a relative line to (4, 5). The absolute V0 keeps x at 5.
  EXPECT_EQ(path("M1 2 l3 4 h1 V0 z m1 1 2 2").elements,
            (std::vector{E::move_to({1, 2}), E::line_to({4, 6}), E::line_to({5, 6}), E::line_to({5, 0}), E::close(),
                         E::move_to({2, 3}), E::line_to({4, 5})}));
  // T mirrors the last control point in the current point: (1, 1) in (2, 0) gives (3, -1).
  EXPECT_EQ(path("M0 0 Q1 1 2 0 T4 0").elements,
            (std::vector{E::move_to({0, 0}), E::quad_to({1, 1}, {2, 0}), E::quad_to({3, -1}, {4, 0})}));
  // S mirrors the second control point, (1, 1) in (1, 0), to (1, -1). The minus sign in "2-1"
  // starts a new number without a separator.
  EXPECT_EQ(
      path("M0 0 C0 1 1 1 1 0 S2-1 2 0").elements,
      (std::vector{E::move_to({0, 0}), E::cubic_to({0, 1}, {1, 1}, {1, 0}), E::cubic_to({1, -1}, {2, -1}, {2, 0})}));
  // A half circle of radius 1 arrives as two quarter cubics ending on the circle.
  const Path arc = path("M0 0 A1 1 0 0 1 2 0");
  ASSERT_EQ(arc.elements.size(), 3u);
  EXPECT_EQ(arc.elements[1].verb, PathVerb::CubicTo);
  EXPECT_NEAR(arc.elements[1].points[2].x, 1, 1e-9);
  // Only the distance from the axis is checked at the middle of the arc, not the side it bulges
  // to.
  EXPECT_NEAR(std::abs(arc.elements[1].points[2].y), 1, 1e-9);
  EXPECT_NEAR(arc.elements[2].points[2].x, 2, 1e-12);
  // Flags need no separators.
  EXPECT_EQ(path("M0 0a1 1 0 012 0").elements.size(), 3u);
  // An arc to a point so far that its ellipse overflows is a line there.
  EXPECT_EQ(path("M0 0 A5 5 0 0 1 1e300 1e300").elements,
            (std::vector{E::move_to({0, 0}), E::line_to({1e300, 1e300})}));

  // Running out of input and meeting something other than a number are told apart: "M 10" ends
  // early, while "M 1 a" has a letter in the way. An arc flag must be 0 or 1, so the 2 fails as a
  // number would.
  const struct {
    const char* d;
    const char* message;
  } errors[] = {{"M 10", "Unexpected EOF"},
                {"M 1 a", "Unable to parse a number"},
                {"M 1 1 X 2", "Unknown command, \"X\""},
                {"M0 0 A1 1 0 2 0 1 1", "Unable to parse a number"}};
  for (const auto& c : errors) {
    const auto document = parser::parse(svg(std::string("<path fill=\"#000\" d=\"") + c.d + "\"/>"), 1);
    ASSERT_FALSE(document) << c.d;
    EXPECT_EQ(document.error().message, c.message);
  }
  const auto missing = parser::parse(svg("<path fill=\"#000\"/>"), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing 'd' attribute");
}

TEST(SvgRefusals, DocumentTypesEntitiesAndMalformedInputEndInErrors) {
  // Covers entity and external document types, a tag cut off in the middle, empty input, missing
  // required attributes (height, ry, points, y) and a number with an unfinished exponent.
  const char* refused[] = {
      "<!DOCTYPE svg [<!ENTITY big \"xxxxxxxx\">]><svg><text x=\"0\" y=\"0\">&big;</text></svg>",
      "<!DOCTYPE svg SYSTEM \"file:///etc/passwd\"><svg/>",
      "<svg><rect x=\"0\" y=\"0\" width=\"1\"",
      "",
      "<svg><rect x=\"0\" y=\"0\" width=\"1\"/></svg>",
      "<svg><rect x=\"0\" y=\"0\" width=\"1\" height=\"1e\"/></svg>",
      "<svg><ellipse cx=\"0\" cy=\"0\" rx=\"1\"/></svg>",
      "<svg><polyline/></svg>",
      "<svg><text x=\"1\"/></svg>",
  };
  for (const char* text : refused) EXPECT_FALSE(parser::parse(text, 1.0)) << text;
  std::string deep;
  // 100000 open groups, enough to exhaust the stack of a reader that recursed for each one without
  // a limit.
  for (int i = 0; i < 100000; ++i) deep += "<g>";
  const auto nested = parser::parse("<svg>" + deep + "</svg>", 1.0);
  ASSERT_FALSE(nested);
  // The groups are never closed, so the mismatch at the closing svg tag is reported and not the
  // depth.
  EXPECT_EQ(nested.error().message, "malformed XML: Start-end tags mismatch");
  // Continues the same string: a shape at the bottom and the matching closing tags make it well
  // formed, so now the depth itself must be what is refused.
  deep += "<rect x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>";
  for (int i = 0; i < 100000; ++i) deep += "</g>";
  const auto closed = parser::parse("<svg>" + deep + "</svg>", 1.0);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "elements are nested too deeply");
  // Even a bare document type with no entities is refused, and with its own message rather than as
  // malformed XML.
  const auto doctype = parser::parse("<!DOCTYPE svg><svg/>", 1.0);
  ASSERT_FALSE(doctype);
  EXPECT_EQ(doctype.error().message, "document type declarations are not accepted");
}

TEST(SvgNumbers, OutOfRangeRoundsLikeTheStandardReader) {
  // Too large gives infinity with its sign, too small gives zero, and neither is an error. "inf"
  // is accepted as a number as well.
  const struct {
    const char* text;
    double value;
  } cases[] = {{"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0.0}, {"+2.5", 2.5}, {"inf", HUGE_VAL}};
  for (const auto& c : cases) {
    const auto n = parser::parse_number(c.text);
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(*n, c.value) << c.text;
  }
  // One plus sign is allowed but needs a number after it, and the whole text must be the number:
  // leading spaces, commas and hexadecimal forms are refused.
  for (const char* bad : {"+", "++1", "1,5", " 1", "0x10"}) EXPECT_FALSE(parser::parse_number(bad)) << bad;
  // The lexer reads floats: the first number is far below the smallest float and becomes 0, and
  // the second, 1e60, is above the largest, about 3.4e38, and becomes infinity.
  const std::string extremes = "0.000000000000000000000000000000000000000000000000001 1" + std::string(60, '0');
  Lexer lexer(extremes);
  EXPECT_EQ(lexer.next_number().value(), 0.F);
  EXPECT_EQ(lexer.next_number().value(), HUGE_VALF);
}

TEST(SvgLexer, PointsOfPlainNumbersWithoutExponents) {
  // Signs, a missing leading zero, tabs and commas are all accepted. The third pair fails: the
  // lexer takes the 1 of "1e5" but stops at the "e", as it knows no exponents, and so the loop
  // ends after two points.
  Lexer lexer(" -1.5,+2 .5\t3 1e5");
  std::vector<std::pair<float, float>> points;
  while (const auto p = lexer.next_point()) points.push_back(*p);
  EXPECT_EQ(points, (std::vector<std::pair<float, float>>{{-1.5F, 2.F}, {0.5F, 3.F}}));
  EXPECT_FALSE(lexer.next_number().error().end_of_input);  // stopped at the "e" of 1e5
  Lexer empty("  ");
  // Only spaces left counts as the end of the input, which callers can tell from bad input by this
  // flag.
  EXPECT_TRUE(empty.next_number().error().end_of_input);
  Lexer comma(",1");
  // A comma with no number before it is bad input, not a separator to skip.
  EXPECT_FALSE(comma.next_number().error().end_of_input);
}

}  // namespace
}  // namespace tavik_svg
