/*
 * Turns SVG text into a flat list of fills, strokes, texts and masked groups whose coordinates are
 * already in output space. parse loads the XML, builds the root transform from the scale and the
 * view box, and hands the root's children to a DocumentReader, which multiplies transforms on the
 * way down and resolves mask references by id. The remaining functions read single attribute
 * values: numbers, colours, opacities, transforms and dashes. The first error travels up through
 * TAVIK_SVG_TRY and ends the whole parse. Attribute views and the id table point into the XML
 * document, so it has to outlive the reading.
 */
#include "tavik_svg/parser.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <span>
#include <unordered_map>

#include "tavik_svg/dash.hpp"
#include "tavik_svg/lexer.hpp"

namespace tavik_svg::parser {
namespace {

constexpr double kDegrees = 0.017453292519943295;
// Half of 255 × 255: a mask shape reveals when luminance × alpha reaches it.
constexpr double kRevealThreshold = 32512.5;

// Declares `name` as the std::expected itself, so the value is read as *name, and returns its
// error from the enclosing function on failure. It expands to two statements and therefore cannot
// be the unbraced body of an if. The variable is not const, which lets callers move the value out.
#define TAVIK_SVG_TRY(name, expression) \
  auto name = (expression);             \
  if (!name) return std::unexpected(std::move(name.error()))

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Leading white space (ASCII and the no-break space U+00A0) and commas.
std::string_view strip_separators(std::string_view text) {
  while (!text.empty()) {
    if (is_ascii_space(text.front()) || text.front() == ',') {
      text.remove_prefix(1);
    } else if (text.starts_with("\xC2\xA0")) {
      text.remove_prefix(2);
    } else {
      break;
    }
  }
  return text;
}

// Empty pieces are dropped, so "1, 2,,3" gives three pieces. The pieces are views into the
// argument, which must outlive them.
std::vector<std::string_view> split_list(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Runs one step past the last character so that a piece reaching the end of the text is stored
  // too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_ascii_space(text[i]) || text[i] == ',') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// Keeps an absent attribute (nullopt) apart from an empty one (an empty view). The view points
// into the XML document's own memory.
std::optional<std::string_view> attribute(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) return std::nullopt;
  return std::string_view(a.value());
}

std::expected<float, SvgError> required_float(const pugi::xml_node& node, const char* name) {
  const auto value = attribute(node, name);
  if (!value) return std::unexpected(SvgError{std::string("missing '") + name + "' attribute"});
  TAVIK_SVG_TRY(number, parse_number(*value));
  return float(*number);
}

// The fallback stands in for an absent attribute only; a value that is present but malformed is an
// error.
std::expected<double, SvgError> optional_number(const pugi::xml_node& node, const char* name, double fallback) {
  const auto value = attribute(node, name);
  if (!value) return fallback;
  return parse_number(*value);
}

std::expected<std::uint8_t, SvgError> parse_channel(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reading into an unsigned makes from_chars refuse a minus sign, and the pointer check refuses
  // trailing characters, so "-1", "12x" and "256" all fail.
  if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size() || value > 255) {
    return std::unexpected(SvgError{"invalid colour channel `" + std::string(text) + "`"});
  }
  return std::uint8_t(value);
}

// Fill colour of `rect`, `ellipse`, `polyline` and `text`: absent or "none" is opaque black.
std::expected<SvgColour, SvgError> shape_fill(const pugi::xml_node& node) {
  SvgColour colour = kDefaultColour;
  const auto fill = attribute(node, "fill");
  if (fill && *fill != "none") {
    TAVIK_SVG_TRY(parsed, parse_colour(*fill));
    colour = *parsed;
  }
  // Opacity is applied to the default colour as well, so a shape with only fill-opacity="0.5"
  // becomes half-transparent.
  if (const auto opacity = attribute(node, "fill-opacity")) colour = apply_opacity(colour, *opacity);
  return colour;
}

// Takes the id out of a local reference: "url(#a)" has 7 characters, 5 before the id and 1 after,
// which leaves "a". Other forms, including a quoted "url('#a')", count as no reference.
std::optional<std::string_view> reference_id(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string_view text = trim(*value);
  if (!text.starts_with("url(#") || !text.ends_with(')') || text.size() < 6) return std::nullopt;
  return text.substr(5, text.size() - 6);
}

// Both factors run from 0 to 255. An opaque grey of 128 gives about 32640 and reaches
// kRevealThreshold, while 127 gives about 32385 and does not.
double luminance_times_alpha(SvgColour c) {
  const double y = 0.2125 * c.red() + 0.7154 * c.green() + 0.0721 * c.blue();
  return y * c.alpha();
}

bool is_axis_aligned(const Transform& t) { return t.b == 0.0 && t.c == 0.0; }

// An ellipse as four quarter cubics.
Path ellipse_path(const Ellipse& e, const Transform& z) {
  // Sets how far each control point lies along the tangent, as a share of the radius: with ry = 10
  // the first one sits about 5.52 from the starting point. Mapping only the control points through
  // z is enough, because an affine map of a cubic is the cubic of the mapped points.
  constexpr double k = 0.5522847498307936;
  const double cx = e.cx, cy = e.cy, rx = e.rx, ry = e.ry;
  const auto p = [&](double x, double y) { return z.apply({x, y}); };
  Path path;
  path.elements = {
      PathElement::move_to(p(cx + rx, cy)),
      PathElement::cubic_to(p(cx + rx, cy + k * ry), p(cx + k * rx, cy + ry), p(cx, cy + ry)),
      PathElement::cubic_to(p(cx - k * rx, cy + ry), p(cx - rx, cy + k * ry), p(cx - rx, cy)),
      PathElement::cubic_to(p(cx - rx, cy - k * ry), p(cx - k * rx, cy - ry), p(cx, cy - ry)),
      PathElement::cubic_to(p(cx + k * rx, cy - ry), p(cx + rx, cy - k * ry), p(cx + rx, cy)),
      PathElement::close(),
  };
  return path;
}

// Walks the elements of one document and appends what they draw to a caller's list. It carries the
// nesting depth and the shape totals across the whole walk, so one reader serves exactly one
// document.
class DocumentReader {
 public:
  explicit DocumentReader(pugi::xml_document& xml) {
    // The tree walker visits without recursion, however deep the document.
    struct IdCollector : pugi::xml_tree_walker {
      std::unordered_map<std::string, pugi::xml_node>* ids = nullptr;
      bool for_each(pugi::xml_node& node) override {
        // Where an id occurs twice, the later element in document order replaces the earlier one.
        if (const pugi::xml_attribute id = node.attribute("id")) (*ids)[id.value()] = node;
        return true;
      }
    } collector;
    collector.ids = &ids_;
    xml.traverse(collector);
  }

  std::expected<void, SvgError> node(const pugi::xml_node& node, const Transform& parent, bool in_mask,
                                     std::vector<SvgItem>& out) {
    if (node.type() != pugi::node_element) return {};
    // Groups are read recursively: a bound on their depth keeps the stack bounded.
    if (depth_ >= kMaxDepth) return std::unexpected(SvgError{"elements are nested too deeply"});
    ++depth_;
    // The result is held until the depth has been lowered again; returning straight from the call
    // would leave depth_ one too high for the siblings that follow.
    auto result = read_node(node, parent, in_mask, out);
    --depth_;
    return result;
  }

 private:
  static constexpr int kMaxDepth = 256;

  // Running totals for the whole document. They are not reset between elements or masks, since the
  // limits in count_shapes apply to the sum.
  std::size_t shapes_ = 0;
  std::size_t shape_bytes_ = 0;

  std::expected<void, SvgError> read_node(const pugi::xml_node& node, const Transform& parent, bool in_mask,
                                          std::vector<SvgItem>& out) {
    Transform local;
    if (const auto value = attribute(node, "transform")) {
      TAVIK_SVG_TRY(parsed, parse_transform(*value));
      local = *parsed;
    }
    // The element's own transform acts first and the parent's after it, so the order of the
    // factors matters.
    const Transform z = parent * local;
    // Inside a mask or masked content further references are ignored. This also ends cycles: a
    // mask whose own shapes refer back to it is read just once per use.
    if (!in_mask && !ids_.empty()) {
      if (const auto mask = find_reference(node)) return masked(node, *mask, z, out);
    }
    return element(node, z, in_mask, out);
  }

  // The mask attribute is tried before clip-path, and the first id that exists wins. An unknown id
  // is no error: with neither found, the element is drawn unmasked.
  std::optional<pugi::xml_node> find_reference(const pugi::xml_node& node) const {
    for (const char* name : {"mask", "clip-path"}) {
      if (const auto id = reference_id(attribute(node, name))) {
        const auto found = ids_.find(std::string(*id));
        if (found != ids_.end()) return found->second;
      }
    }
    return std::nullopt;
  }

  // Collects the element's own shapes as content and the referenced element's shapes as the mask,
  // then emits both as a single item.
  std::expected<void, SvgError> masked(const pugi::xml_node& node, const pugi::xml_node& reference, const Transform& z,
                                       std::vector<SvgItem>& out) {
    Masked result;
    TAVIK_SVG_TRY(content, element(node, z, true, result.content));
    std::vector<SvgItem> shapes;
    // The mask's children are placed with the transform of the element that uses the mask, so they
    // are read afresh for every use and cannot be shared between uses.
    for (const pugi::xml_node& child : reference.children()) {
      TAVIK_SVG_TRY(done, this->node(child, z, true, shapes));
    }
    const bool clip = std::string_view(reference.name()) == "clipPath";
    for (SvgItem& shape : shapes) {
      // Fills and strokes become mask shapes in document order; text in a mask contributes
      // nothing. Under a clipPath each shape reveals whatever its colour, while otherwise the
      // brightness and alpha decide.
      if (auto* fill = std::get_if<Fill>(&shape.value)) {
        const bool reveals = clip || luminance_times_alpha(fill->colour) >= kRevealThreshold;
        result.mask.push_back({std::move(*fill), reveals});
      } else if (auto* stroke = std::get_if<Stroke>(&shape.value)) {
        const bool reveals = clip || luminance_times_alpha(stroke->colour) >= kRevealThreshold;
        result.mask.push_back({std::move(*stroke), reveals});
      }
    }
    out.push_back({std::move(result)});
    return {};
  }

  std::expected<void, SvgError> element(const pugi::xml_node& node, const Transform& z, bool in_mask,
                                        std::vector<SvgItem>& out) {
    const std::string_view name = node.name();
    // A group adds no item of its own and returns before the counting below, because its children
    // have been counted when they were read.
    if (name == "g") {
      for (const pugi::xml_node& child : node.children()) {
        TAVIK_SVG_TRY(done, this->node(child, z, in_mask, out));
      }
      return {};
    }
    // Marks where this element's items begin, so that only the new ones are counted. A name
    // matched by none of the branches adds nothing and its children are not visited, which is why
    // shapes in a mask or clipPath element appear only through a reference.
    const std::size_t before = out.size();
    std::expected<void, SvgError> read;
    if (name == "path") {
      read = path(node, z, out);
    } else if (name == "rect") {
      read = rect(node, z, out);
    } else if (name == "ellipse") {
      read = ellipse(node, z, out);
    } else if (name == "polyline") {
      read = polyline(node, z, out);
    } else if (name == "text") {
      read = text(node, z, out);
    }
    if (!read) return read;
    return count_shapes(std::span(out).subspan(before));
  }

  // Every shape read, also each copy a mask reference makes of the mask's
  // shapes, counts towards the document's bounds.
  std::expected<void, SvgError> count_shapes(std::span<const SvgItem> added) {
    // Copies add up quickly: 100 single shapes that each use a mask of 50 shapes count as 100 +
    // 5000 = 5100.
    for (const SvgItem& item : added) {
      ++shapes_;
      shape_bytes_ += shape_bytes(item);
    }
    if (shapes_ > kMaxShapes) {
      return std::unexpected(SvgError{fmt::format("the document has more than {} shapes", kMaxShapes)});
    }
    if (shape_bytes_ > kMaxShapeBytes) {
      return std::unexpected(
          SvgError{fmt::format("the document's shapes take more than {} MiB", kMaxShapeBytes >> 20)});
    }
    return {};
  }

  // Bytes held outside the item itself. Rectangles and ellipses return 0 because they are stored
  // inside the variant, which sizeof(SvgItem) already covers.
  static std::size_t geometry_bytes(const SvgGeometry& geometry) {
    if (const auto* path = std::get_if<Path>(&geometry)) return path->elements.size() * sizeof(PathElement);
    if (const auto* polyline = std::get_if<Polyline>(&geometry)) {
      // The operand of sizeof is not evaluated, so points[0] is fine here even when the list is
      // empty.
      return polyline->points.size() * sizeof(polyline->points[0]);
    }
    return 0;
  }

  static std::size_t shape_bytes(const SvgItem& item) {
    std::size_t bytes = sizeof(SvgItem);
    if (const auto* fill = std::get_if<Fill>(&item.value)) bytes += geometry_bytes(fill->geometry);
    if (const auto* stroke = std::get_if<Stroke>(&item.value)) {
      bytes += geometry_bytes(stroke->geometry);
      if (stroke->dash) bytes += stroke->dash->lengths.size() * sizeof(double);
    }
    if (const auto* text = std::get_if<SvgText>(&item.value)) bytes += text->text.size();
    return bytes;
  }

  static std::expected<void, SvgError> path(const pugi::xml_node& node, const Transform& z, std::vector<SvgItem>& out) {
    const auto d = attribute(node, "d");
    if (!d) return std::unexpected(SvgError{"missing 'd' attribute"});
    TAVIK_SVG_TRY(path, parse_path_data(*d, z));
    const auto fill = attribute(node, "fill");
    // A path gives either a fill or a stroke. The stroke attributes are looked at only when fill
    // is absent or "none"; unlike the other shapes, a path without a fill attribute is not painted
    // black.
    if (fill && *fill != "none") {
      TAVIK_SVG_TRY(colour, parse_colour(*fill));
      SvgColour c = *colour;
      if (const auto opacity = attribute(node, "fill-opacity")) c = apply_opacity(c, *opacity);
      out.push_back({Fill{std::move(*path), c}});
      return {};
    }
    const auto stroke_value = attribute(node, "stroke");
    if (!stroke_value || *stroke_value == "none") return {};
    Stroke stroke;
    // The square root of the area scale gives one factor for the stroke width even when x and y
    // are scaled differently: scales 2 and 8 have determinant 16, so s is 4 and a width of 2
    // becomes 8.
    const double s = std::sqrt(std::abs(z.a * z.d - z.b * z.c));
    TAVIK_SVG_TRY(width, optional_number(node, "stroke-width", 1.0));
    stroke.width = s * *width;
    TAVIK_SVG_TRY(colour, parse_colour(*stroke_value));
    stroke.colour = *colour;
    if (const auto opacity = attribute(node, "stroke-opacity")) stroke.colour = apply_opacity(stroke.colour, *opacity);
    TAVIK_SVG_TRY(miter, optional_number(node, "stroke-miterlimit", 4.0));
    stroke.miter_limit = *miter;
    const auto join = attribute(node, "stroke-linejoin");
    // An absent attribute compares unequal to each keyword, so it ends at Miter just as an unknown
    // value does; the cap below falls back to Butt in the same way.
    stroke.join = join == "round" ? LineJoin::Round : join == "bevel" ? LineJoin::Bevel : LineJoin::Miter;
    const auto cap = attribute(node, "stroke-linecap");
    stroke.cap = cap == "round" ? LineCap::Round : cap == "square" ? LineCap::Square : LineCap::Butt;
    // Has to come before the path is moved into the stroke, because pathLength is measured against
    // its elements.
    TAVIK_SVG_TRY(dash, parse_dash(node, *path, s));
    stroke.dash = std::move(*dash);
    stroke.geometry = std::move(*path);
    out.push_back({std::move(stroke)});
    return {};
  }

  // Shapes are placed by the element's full transform like paths: an
  // axis-aligned transform keeps the shape's own form, any other turns it
  // into a path.
  static std::expected<void, SvgError> rect(const pugi::xml_node& node, const Transform& z, std::vector<SvgItem>& out) {
    TAVIK_SVG_TRY(colour, shape_fill(node));
    TAVIK_SVG_TRY(x, required_float(node, "x"));
    TAVIK_SVG_TRY(y, required_float(node, "y"));
    TAVIK_SVG_TRY(width, required_float(node, "width"));
    TAVIK_SVG_TRY(height, required_float(node, "height"));
    if (is_axis_aligned(z)) {
      // The sum is formed in double, so the far corner is not rounded to float before the
      // transform is applied.
      const Point a = z.apply({*x, *y}), b = z.apply({double(*x) + *width, double(*y) + *height});
      // A negative scale swaps the corners, hence the minimum and the absolute difference. With y
      // mapped to 100 - y, a rectangle at y = 10 with height 20 has corners at 90 and 70 and is
      // stored as y = 70, height 20.
      const Rect r{float(std::min(a.x, b.x)), float(std::min(a.y, b.y)), float(std::abs(b.x - a.x)),
                   float(std::abs(b.y - a.y))};
      out.push_back({Fill{r, *colour}});
      return {};
    }
    Path path;
    const double x0 = *x, y0 = *y, x1 = x0 + *width, y1 = y0 + *height;
    path.elements = {PathElement::move_to(z.apply({x0, y0})), PathElement::line_to(z.apply({x1, y0})),
                     PathElement::line_to(z.apply({x1, y1})), PathElement::line_to(z.apply({x0, y1})),
                     PathElement::close()};
    out.push_back({Fill{std::move(path), *colour}});
    return {};
  }

  static std::expected<void, SvgError> ellipse(const pugi::xml_node& node, const Transform& z,
                                               std::vector<SvgItem>& out) {
    TAVIK_SVG_TRY(colour, shape_fill(node));
    TAVIK_SVG_TRY(cx, required_float(node, "cx"));
    TAVIK_SVG_TRY(cy, required_float(node, "cy"));
    TAVIK_SVG_TRY(rx, required_float(node, "rx"));
    TAVIK_SVG_TRY(ry, required_float(node, "ry"));
    const Ellipse e{*cx, *cy, *rx, *ry};
    if (is_axis_aligned(z)) {
      const Point c = z.apply({*cx, *cy});
      // The radii take absolute values because a mirrored axis makes z.a or z.d negative.
      out.push_back(
          {Fill{Ellipse{float(c.x), float(c.y), float(std::abs(z.a * *rx)), float(std::abs(z.d * *ry))}, *colour}});
      return {};
    }
    out.push_back({Fill{ellipse_path(e, z), *colour}});
    return {};
  }

  static std::expected<void, SvgError> polyline(const pugi::xml_node& node, const Transform& z,
                                                std::vector<SvgItem>& out) {
    TAVIK_SVG_TRY(colour, shape_fill(node));
    const auto points = attribute(node, "points");
    if (!points) return std::unexpected(SvgError{"missing 'points' attribute"});
    Lexer lexer(*points);
    Polyline polyline;
    // Ends at the first point that cannot be read, whether the text is finished or malformed, and
    // keeps the points before it: "0,0 10,0 5" gives two.
    while (const auto point = lexer.next_point()) {
      const Point p = z.apply({point->first, point->second});
      polyline.points.push_back({float(p.x), float(p.y)});
    }
    out.push_back({Fill{std::move(polyline), *colour}});
    return {};
  }

  static std::expected<void, SvgError> text(const pugi::xml_node& node, const Transform& z, std::vector<SvgItem>& out) {
    TAVIK_SVG_TRY(colour, shape_fill(node));
    TAVIK_SVG_TRY(x, required_float(node, "x"));
    TAVIK_SVG_TRY(y, required_float(node, "y"));
    SvgText text;
    // Only the first child is considered. When it is not character data the text keeps its
    // default, yet the item is still added.
    const pugi::xml_node first = node.first_child();
    if (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata) text.text = first.value();
    const Point p = z.apply({*x, *y});
    text.x = float(p.x);
    text.y = float(p.y);
    text.colour = *colour;
    out.push_back({std::move(text)});
    return {};
  }

  // The nodes are handles that own nothing; they stay valid only as long as the pugi::xml_document
  // given to the constructor.
  std::unordered_map<std::string, pugi::xml_node> ids_;
  // Number of node() calls now in progress, including those that read a mask's children.
  int depth_ = 0;
};

// The root's `viewBox`: up to four numbers separated by single spaces.
std::expected<std::array<float, 4>, SvgError> read_view_box(std::string_view value) {
  // Numbers that are not given stay 0, so "0 0 100" has height 0. Whatever follows the fourth
  // number is not read.
  std::array<float, 4> parts{0, 0, 0, 0};
  std::size_t index = 0, start = 0;
  for (std::size_t i = 0; i <= value.size() && index < 4; ++i) {
    if (i == value.size() || value[i] == ' ') {
      // Two spaces in a row make an empty piece, which parse_number refuses, and so does an empty
      // attribute.
      TAVIK_SVG_TRY(number, parse_number(value.substr(start, i - start)));
      parts[index++] = float(*number);
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

// The whole text has to be one number: "12px" and " 12" are errors. An exponent is accepted, and
// so are the words "inf" and "nan", which from_chars reads; callers therefore have to expect
// values that are not finite.
std::expected<double, SvgError> parse_number(std::string_view text) {
  if (text.empty()) return std::unexpected(SvgError{"cannot parse float from empty string"});
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0.0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The range error is let through here because from_chars has still consumed the whole number but
  // left the value unset; the branch below fills it in.
  if (result.ptr != digits.data() + digits.size() || digits.empty() || digits.starts_with('+') ||
      (result.ec != std::errc{} && result.ec != std::errc::result_out_of_range)) {
    return std::unexpected(SvgError{"invalid float literal"});
  }
  if (result.ec == std::errc::result_out_of_range) {
    // Too large becomes infinite and too small zero, as the standard reader
    // rounds; strtod does that (the program keeps the "C" locale).
    value = std::strtod(std::string(digits).c_str(), nullptr);
  }
  return value;
}

// Reads "#" followed by hexadecimal digits, or "rgb(r,g,b)" with decimal channels. The word "none"
// is dealt with by the callers before they get here.
std::expected<SvgColour, SvgError> parse_colour(std::string_view text) {
  if (text.empty()) return std::unexpected(SvgError{"empty colour"});
  const auto invalid = [&] { return std::unexpected(SvgError{"invalid colour `" + std::string(text) + "`"}); };
  if (text.starts_with('#')) {
    std::string digits(text.substr(1));
    // The short form doubles each digit: "#1af" is read as "11aaff".
    if (text.size() == 4) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    std::string_view hex = digits;
    if (hex.starts_with('+')) hex.remove_prefix(1);
    std::uint32_t value = 0;
    const auto result = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (hex.empty() || result.ec != std::errc{} || result.ptr != hex.data() + hex.size()) return invalid();
    return SvgColour::rgba(std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value), 255);
  }
  if (text.starts_with("rgb(")) {
    const std::string_view inner = text.substr(4, text.size() - 5);
    std::array<std::uint8_t, 3> channels{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t comma = inner.find(',', start);
      // The first two channels must end in a comma; the third runs to the next comma or to the
      // end.
      if (comma == std::string_view::npos && i < 2) return invalid();
      const std::string_view piece = inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start);
      TAVIK_SVG_TRY(channel, parse_channel(piece));
      channels[i] = *channel;
      start = comma + 1;
    }
    return SvgColour::rgba(channels[0], channels[1], channels[2], 255);
  }
  // Text in neither form, such as a colour name, is not an error but yields kFallbackColour.
  return kFallbackColour;
}

// Replaces the alpha and cannot fail: a value that does not parse leaves the opacity at 1. "50%"
// becomes 0.5, then 127.5, which rounds to an alpha of 128.
SvgColour apply_opacity(SvgColour colour, std::string_view value) {
  double opacity = 1.0;
  if (value.ends_with('%')) {
    if (const auto number = parse_number(value.substr(0, value.size() - 1))) opacity = *number * 0.01;
  } else if (const auto number = parse_number(value)) {
    opacity = *number;
  }
  // parse_number can return NaN, which std::clamp would pass on, and converting NaN to an integer
  // is undefined; it is therefore settled as transparent beforehand.
  if (std::isnan(opacity)) return colour.with_alpha(0);
  opacity = std::clamp(opacity, 0.0, 1.0);
  return colour.with_alpha(std::uint8_t(std::clamp(std::round(opacity * 255.0), 0.0, 255.0)));
}

// Reads a list of functions from left to right, each with a fixed number of arguments. Empty text
// gives the default Transform, and one unknown name or wrong argument count fails the entire list.
std::expected<Transform, SvgError> parse_transform(std::string_view text) {
  Transform result;
  text = strip_separators(text);
  while (!text.empty()) {
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) return std::unexpected(SvgError{"missing '(' in transform"});
    const std::size_t close = text.find(')');
    if (close == std::string_view::npos) return std::unexpected(SvgError{"missing ')' in transform"});
    if (close < open) return std::unexpected(SvgError{"unexpected ')' in transform"});
    const std::string_view name = trim(text.substr(0, open));
    std::vector<double> args;
    for (const std::string_view piece : split_list(text.substr(open + 1, close - open - 1))) {
      TAVIK_SVG_TRY(number, parse_number(piece));
      args.push_back(*number);
    }
    const std::size_t n = args.size();
    Transform m;
    if (name == "matrix" && n == 6) {
      m = {args[0], args[1], args[2], args[3], args[4], args[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      m = {1, 0, 0, 1, args[0], n == 2 ? args[1] : 0.0};
    } else if (name == "scale" && (n == 1 || n == 2)) {
      m = {args[0], 0, 0, n == 2 ? args[1] : args[0], 0, 0};
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      const double a = args[0] * kDegrees, cos_a = std::cos(a), sin_a = std::sin(a);
      m = {cos_a, sin_a, -sin_a, cos_a, 0, 0};
      if (n == 3) {
        const double cx = args[1], cy = args[2];
        // Moves the centre back to where it was before the turn. For rotate(90 10 0) the cosine is
        // about 0 and the sine 1, so e = 10 and f = -10, and the point (10, 0) maps to itself.
        m.e = cx - cx * cos_a + cy * sin_a;
        m.f = cy - cx * sin_a - cy * cos_a;
      }
    } else if (name == "skewX" && n == 1) {
      m = {1, 0, std::tan(args[0] * kDegrees), 1, 0, 0};
    } else if (name == "skewY" && n == 1) {
      m = {1, std::tan(args[0] * kDegrees), 0, 1, 0, 0};
    } else {
      return std::unexpected(SvgError{"unsupported transform `" + std::string(text.substr(0, close + 1)) + "`"});
    }
    // Multiplying on the right makes the last function in the text act first on a point:
    // "translate(10) scale(2)" takes x = 1 to 2 and then to 12.
    result = result * m;
    text = strip_separators(text.substr(close + 1));
  }
  return result;
}

// Returns nullopt for a solid line. The path must already be transformed, as the dash lengths are
// returned in its units.
std::expected<std::optional<DashPattern>, SvgError> parse_dash(const pugi::xml_node& element, const Path& path,
                                                               double scale) {
  const auto value = attribute(element, "stroke-dasharray");
  if (!value || trim(*value) == "none") return std::nullopt;
  std::vector<double> lengths;
  for (const std::string_view piece : split_list(*value)) {
    TAVIK_SVG_TRY(number, parse_number(piece));
    lengths.push_back(*number);
  }
  double sum = 0.0;
  for (const double l : lengths) sum += l;
  // Written as !(sum > 0.0) so that a NaN sum is caught too. An empty list, one of zeros only or
  // one with a negative length means a solid line, not an error.
  if (lengths.empty() || !(sum > 0.0) || std::ranges::any_of(lengths, [](double l) { return l < 0.0; })) {
    return std::nullopt;
  }
  TAVIK_SVG_TRY(offset, optional_number(element, "stroke-dashoffset", 0.0));
  double factor = scale;
  if (const auto declared = attribute(element, "pathLength")) {
    TAVIK_SVG_TRY(length, parse_number(*declared));
    // A positive pathLength replaces the scale, since path_length measures the transformed path.
    // If that measures 250 and pathLength is 100, the factor is 2.5 and a dash of 10 becomes 25;
    // the offset is scaled alike.
    if (*length > 0.0) factor = path_length(path) / *length;
  }
  for (double& l : lengths) l *= factor;
  return DashPattern{std::move(lengths), *offset * factor};
}

std::expected<SvgDocument, SvgError> parse(std::string_view text, double scale) {
  pugi::xml_document xml;
  // The default flags leave document types out of the tree; parse_doctype keeps them as nodes so
  // that the loop below can find them.
  const pugi::xml_parse_result parsed =
      xml.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) return std::unexpected(SvgError{std::string("malformed XML: ") + parsed.description()});
  // Entities can only be declared in a document type, so refusing it refuses them.
  for (const pugi::xml_node& child : xml.children()) {
    if (child.type() == pugi::node_doctype) {
      return std::unexpected(SvgError{"document type declarations are not accepted"});
    }
  }
  const pugi::xml_node root = xml.document_element();
  if (!root) return std::unexpected(SvgError{"the document has no root element"});

  SvgDocument document;
  const double magnitude = std::abs(scale);
  std::optional<std::array<float, 4>> view_box;
  if (const auto value = attribute(root, "viewBox")) {
    TAVIK_SVG_TRY(parts, read_view_box(*value));
    view_box = *parts;
  }
  // A negative scale flips y within the view box: its top edge maps to its bottom.
  double flip = 0.0;
  if (scale < 0) {
    const std::array<float, 4> box = view_box.value_or(std::array<float, 4>{0, 0, 2000, 2000});
    // With scale -2 and a box from y = 10 to 60, flip is 2 * (20 + 50) = 140. Then y = 10 maps to
    // 120 and y = 60 to 20, the two edges of the scaled box exchanged.
    flip = magnitude * (2.0 * box[1] + box[3]);
  }
  const Transform root_transform{magnitude, 0, 0, scale, 0, flip};
  DocumentReader reader(xml);
  for (const pugi::xml_node& child : root.children()) {
    TAVIK_SVG_TRY(done, reader.node(child, root_transform, false, document.items));
  }
  if (view_box) {
    const auto& b = *view_box;
    // The view box is stored scaled by the magnitude, to match the items, while size keeps the
    // numbers as written. Without a viewBox attribute both keep their defaults.
    document.view_box = {float(b[0] * magnitude), float(b[1] * magnitude), float(b[2] * magnitude),
                         float(b[3] * magnitude)};
    document.size = {b[2], b[3]};
  }
  return document;
}

}  // namespace tavik_svg::parser

#undef TAVIK_SVG_TRY
