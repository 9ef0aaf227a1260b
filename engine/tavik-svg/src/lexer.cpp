/*
 * Reads plain decimal numbers and coordinate pairs from a text, moving one shared position past
 * what it accepts. A number that fails leaves the position at the token that could not be read,
 * and the failure carries true only when the text had ended.
 */
#include "tavik_svg/lexer.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

namespace tavik_svg {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void Lexer::skip_white_space() {
  while (position_ < text_.size() && is_white_space(text_[position_])) ++position_;
}

void Lexer::skip_separator() {
  skip_white_space();
  if (position_ < text_.size() && text_[position_] == ',') ++position_;
}

std::expected<float, LexFailure> Lexer::next_number() {
  skip_white_space();
  if (position_ >= text_.size()) return std::unexpected(LexFailure{true});
  const std::size_t start = position_;
  std::size_t at = position_;
  if (text_[at] == '+' || text_[at] == '-') ++at;
  bool digits = false, point = false;
  // A second point or any other character ends the number, so "1.5.2" gives 1.5 and then .2, and
  // an exponent is not read.
  for (; at < text_.size(); ++at) {
    if (is_digit(text_[at])) {
      digits = true;
    } else if (text_[at] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return std::unexpected(LexFailure{false});
  position_ = at;
  // from_chars takes no "+" sign.
  const std::size_t first = text_[start] == '+' ? start + 1 : start;
  float value = 0.0F;
  const auto result = std::from_chars(text_.data() + first, text_.data() + at, value, std::chars_format::fixed);
  // Out of range: too large becomes infinite, too small zero (the program keeps the "C" locale).
  if (result.ec == std::errc::result_out_of_range)
    return std::strtof(std::string(text_.substr(first, at - first)).c_str(), nullptr);
  return value;
}

// One comma may stand between x and y and one after y, so "1,2,3,4" gives two points.
std::expected<std::pair<float, float>, LexFailure> Lexer::next_point() {
  const auto x = next_number();
  if (!x) return std::unexpected(x.error());
  skip_separator();
  const auto y = next_number();
  if (!y) return std::unexpected(y.error());
  skip_separator();
  return std::pair{*x, *y};
}

}  // namespace tavik_svg
