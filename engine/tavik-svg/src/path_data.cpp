// The path-data grammar of SVG 1.1: move, line, horizontal and vertical line,
// cubic and smooth cubic, quadratic and smooth quadratic, elliptical arc and
// close, absolute and relative, implicit repetition of a command.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "tavik_svg/parser.hpp"

namespace tavik_svg::parser {
namespace {

constexpr std::string_view kCommands = "MmZzLlHhVvCcSsQqTtAa";

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the path text. Numbers and flags skip the separators before them, so callers need
// not do so between arguments.
class PathDataReader {
 public:
  explicit PathDataReader(std::string_view text) : text_(text) {}

  void skip_separators() {
    while (at_ < text_.size() && (is_white_space(text_[at_]) || text_[at_] == ',')) ++at_;
  }
  bool at_end() {
    skip_separators();
    return at_ >= text_.size();
  }
  // Needs a character to be left: peek and take do not check the bounds, so at_end has to return
  // false first.
  char peek() const { return text_[at_]; }
  char take() { return text_[at_++]; }
  // Whether the next token starts a number (an implicit repetition of the command).
  bool number_follows() {
    if (at_end()) return false;
    const char c = peek();
    return is_digit(c) || c == '-' || c == '+' || c == '.';
  }

  // Reads the longest number at the cursor, so separators may be missing: "10-5.5.5" gives 10,
  // -5.5 and .5. When no digits are found the cursor stays at the token.
  std::expected<double, SvgError> number() {
    if (at_end()) return std::unexpected(SvgError{"Unexpected EOF"});
    const std::size_t start = at_;
    std::size_t i = at_;
    if (text_[i] == '+' || text_[i] == '-') ++i;
    const std::size_t digits_start = i;
    while (i < text_.size() && is_digit(text_[i])) ++i;
    // Digits on either side of the point are enough: "5." and ".5" are numbers, a lone "." is not.
    bool digits = i > digits_start;
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      const std::size_t fraction = i;
      while (i < text_.size() && is_digit(text_[i])) ++i;
      digits = digits || i > fraction;
    }
    if (!digits) return std::unexpected(SvgError{"Unable to parse a number"});
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      std::size_t j = i + 1;
      if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
      const std::size_t exponent = j;
      while (j < text_.size() && is_digit(text_[j])) ++j;
      // An "e" without digits belongs to what follows, not to the number.
      if (j > exponent) i = j;
    }
    at_ = i;
    // from_chars does not accept a leading plus sign, so it is left out of the range.
    const std::size_t first = text_[start] == '+' ? start + 1 : start;
    double value = 0.0;
    const auto result = std::from_chars(text_.data() + first, text_.data() + i, value);
    if (result.ec == std::errc::result_out_of_range) {
      return std::strtod(std::string(text_.substr(first, i - first)).c_str(), nullptr);
    }
    if (result.ec != std::errc{}) return std::unexpected(SvgError{"Unable to parse a number"});
    return value;
  }

  // An arc flag: a single "0" or "1", which needs no separator after it.
  std::expected<bool, SvgError> flag() {
    if (at_end()) return std::unexpected(SvgError{"Unexpected EOF"});
    // Takes one character instead of calling number(), which would read the flags in "0110" as one
    // value; here they become 0 and 1 and leave 10 for the x coordinate.
    const char c = take();
    if (c == '0' || c == '1') return c == '1';
    return std::unexpected(SvgError{"Unable to parse a number"});
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Builds the path in user space, mapping each point through the transform.
class PathWriter {
 public:
  explicit PathWriter(const Transform& transform) : transform_(transform) {}

  void move_to(Point p) {
    path_.elements.push_back(PathElement::move_to(transform_.apply(p)));
    // Current point and start stay untransformed, because relative coordinates and arc radii are
    // given in user space. The start is remembered for close().
    current_ = start_ = p;
    last_control_.reset();
  }
  void line_to(Point p) {
    path_.elements.push_back(PathElement::line_to(transform_.apply(p)));
    current_ = p;
    last_control_.reset();
  }
  // The control point is kept even when it was itself reflected, so a run of smooth quadratics
  // reflects each one from the last.
  void quad_to(Point c, Point p) {
    path_.elements.push_back(PathElement::quad_to(transform_.apply(c), transform_.apply(p)));
    current_ = p;
    last_control_ = c;
    last_was_quadratic_ = true;
  }
  void cubic_to(Point c1, Point c2, Point p) {
    path_.elements.push_back(PathElement::cubic_to(transform_.apply(c1), transform_.apply(c2), transform_.apply(p)));
    current_ = p;
    last_control_ = c2;
    last_was_quadratic_ = false;
  }
  void close() {
    path_.elements.push_back(PathElement::close());
    // A command after a close starts from the beginning of the subpath, not from the last point
    // drawn.
    current_ = start_;
    last_control_.reset();
  }
  // The reflection of the previous command's control point, for smooth curves.
  Point reflected(bool quadratic) const {
    if (!last_control_ || last_was_quadratic_ != quadratic) return current_;
    return {2 * current_.x - last_control_->x, 2 * current_.y - last_control_->y};
  }
  void arc_to(double rx, double ry, double x_rotation, bool large_arc, bool sweep, Point to);

  Point current_, start_;
  Path path_;

 private:
  Transform transform_;
  // In user space; moves, lines and closes clear it.
  std::optional<Point> last_control_;
  bool last_was_quadratic_ = false;
};

// Endpoint to centre parameterisation (SVG 1.1, appendix F.6), then one cubic
// per quarter turn at most.
void PathWriter::arc_to(double rx, double ry, double x_rotation, bool large_arc, bool sweep, Point to) {
  const Point from = current_;
  rx = std::abs(rx);
  ry = std::abs(ry);
  // An arc that ends where it starts adds no element.
  if ((from.x == to.x && from.y == to.y)) return;
  if (rx == 0.0 || ry == 0.0 || !std::isfinite(rx) || !std::isfinite(ry)) {
    line_to(to);
    return;
  }
  const double phi = x_rotation * std::numbers::pi / 180.0;
  const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
  const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
  const double x1 = cos_phi * dx + sin_phi * dy, y1 = -sin_phi * dx + cos_phi * dy;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // The radii are too small to span the endpoints, so both grow by the same factor until they just
  // do. From (0, 0) to (20, 0) with radius 5, lambda is 4 and the radius becomes 10, a half circle
  // around (10, 0).
  if (lambda > 1.0) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After such growth the numerator is 0 in theory and may round to slightly below; the maximum
  // keeps the square root from giving NaN.
  double root = denominator > 0 ? std::sqrt(std::max(0.0, numerator / denominator)) : 0.0;
  // Two ellipses pass through both points, and the sign chooses between their centres.
  if (large_arc == sweep) root = -root;
  const double cx1 = root * rx * y1 / ry, cy1 = -root * ry * x1 / rx;
  const double cx = cos_phi * cx1 - sin_phi * cy1 + (from.x + to.x) / 2;
  const double cy = sin_phi * cx1 + cos_phi * cy1 + (from.y + to.y) / 2;
  const auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // atan2 gives the shorter way round, from -pi to pi. The sweep flag sets the direction, so a
  // delta of -pi/2 with sweep set becomes 3 * pi/2.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  // Endpoints or radii beyond what a double squares leave no ellipse to follow.
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta) || !std::isfinite(delta)) {
    line_to(to);
    return;
  }
  // The small subtraction keeps a quarter turn that rounding made slightly too long from being
  // split in two. At least one piece is needed, as the count is the divisor below.
  const int pieces = std::max(1, int(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const double step = delta / pieces;
  // Length of the control arms relative to the derivative; for a quarter turn it is about 0.5523.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  const auto on_ellipse = [&](double t) {
    return Point{cx + rx * std::cos(t) * cos_phi - ry * std::sin(t) * sin_phi,
                 cy + rx * std::cos(t) * sin_phi + ry * std::sin(t) * cos_phi};
  };
  const auto derivative = [&](double t) {
    return Point{-rx * std::sin(t) * cos_phi - ry * std::cos(t) * sin_phi,
                 -rx * std::sin(t) * sin_phi + ry * std::cos(t) * cos_phi};
  };
  double t = theta;
  for (int i = 0; i < pieces; ++i) {
    const double next = t + step;
    const Point p0 = on_ellipse(t), d0 = derivative(t), d1 = derivative(next);
    // The last piece ends on the given endpoint itself, so rounding in the sines and cosines does
    // not carry over into the next command.
    const Point p1 = i + 1 == pieces ? to : on_ellipse(next);
    cubic_to({p0.x + k * d0.x, p0.y + k * d0.y}, {p1.x - k * d1.x, p1.y - k * d1.y}, p1);
    t = next;
  }
}

}  // namespace

// Runs one command per turn of the loop, reading its arguments and passing user-space points to
// the writer. Any error discards the whole path; empty text gives an empty one.
std::expected<Path, SvgError> parse_path_data(std::string_view text, const Transform& transform) {
  PathDataReader reader(text);
  PathWriter writer(transform);
  char command = 0;
  while (!reader.at_end()) {
    // A number after other commands repeats them, but a close takes no arguments: repeating it
    // would consume nothing and never end. A number after "z", or at the very start, is thus taken
    // as a command letter and refused.
    if (command == 0 || !reader.number_follows() || command == 'Z' || command == 'z') {
      const char c = reader.take();
      if (kCommands.find(c) == std::string_view::npos) {
        return std::unexpected(SvgError{std::string("Unknown command, \"") + c + "\""});
      }
      command = c;
    }
    const bool relative = command >= 'a';
    // Fixed for the whole command, so all points of a relative curve count from its start: at (10,
    // 10), "c1 1 2 2 3 3" ends at (13, 13).
    const Point base = relative ? writer.current_ : Point{};
    // Reads x and y in separate statements, since the order in which function arguments are
    // evaluated is not specified.
    auto point = [&]() -> std::expected<Point, SvgError> {
      const auto x = reader.number();
      if (!x) return std::unexpected(x.error());
      const auto y = reader.number();
      if (!y) return std::unexpected(y.error());
      return Point{base.x + *x, base.y + *y};
    };
// Declares variables, so each case that uses it needs its own braces; the switch could not jump
// past them otherwise.
#define TAVIK_SVG_TRY(name, expression) \
  const auto name = (expression);       \
  if (!name) return std::unexpected(name.error())
    switch (command) {
      case 'M':
      case 'm': {
        TAVIK_SVG_TRY(p, point());
        writer.move_to(*p);
        // Coordinates after a move are implicit line commands.
        command = relative ? 'l' : 'L';
        break;
      }
      case 'Z':
      case 'z': writer.close(); break;
      case 'L':
      case 'l': {
        TAVIK_SVG_TRY(p, point());
        writer.line_to(*p);
        break;
      }
      case 'H':
      case 'h': {
        TAVIK_SVG_TRY(x, reader.number());
        writer.line_to({base.x + *x, writer.current_.y});
        break;
      }
      case 'V':
      case 'v': {
        TAVIK_SVG_TRY(y, reader.number());
        writer.line_to({writer.current_.x, base.y + *y});
        break;
      }
      case 'C':
      case 'c': {
        TAVIK_SVG_TRY(c1, point());
        TAVIK_SVG_TRY(c2, point());
        TAVIK_SVG_TRY(p, point());
        writer.cubic_to(*c1, *c2, *p);
        break;
      }
      case 'S':
      case 's': {
        TAVIK_SVG_TRY(c2, point());
        TAVIK_SVG_TRY(p, point());
        writer.cubic_to(writer.reflected(false), *c2, *p);
        break;
      }
      case 'Q':
      case 'q': {
        TAVIK_SVG_TRY(c, point());
        TAVIK_SVG_TRY(p, point());
        writer.quad_to(*c, *p);
        break;
      }
      case 'T':
      case 't': {
        TAVIK_SVG_TRY(p, point());
        writer.quad_to(writer.reflected(true), *p);
        break;
      }
      case 'A':
      case 'a': {
        TAVIK_SVG_TRY(rx, reader.number());
        TAVIK_SVG_TRY(ry, reader.number());
        TAVIK_SVG_TRY(rotation, reader.number());
        TAVIK_SVG_TRY(large, reader.flag());
        TAVIK_SVG_TRY(sweep, reader.flag());
        TAVIK_SVG_TRY(p, point());
        writer.arc_to(*rx, *ry, *rotation, *large, *sweep, *p);
        break;
      }
      // Not reached, because letters outside kCommands were refused above.
      default: break;
    }
#undef TAVIK_SVG_TRY
  }
  // The path is a member, not a local variable, so without std::move it would be copied.
  return std::move(writer.path_);
}

}  // namespace tavik_svg::parser
