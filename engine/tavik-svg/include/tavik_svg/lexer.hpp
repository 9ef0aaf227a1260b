#pragma once
// The number reader of `points` lists: plain decimal numbers (no exponent)
// separated by white space and at most one comma.

#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>

namespace tavik_svg {

struct LexFailure {
  bool end_of_input = false;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::expected<float, LexFailure> next_number();
  // Two numbers, each followed by a separator.
  std::expected<std::pair<float, float>, LexFailure> next_point();

 private:
  void skip_white_space();
  void skip_separator();

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace tavik_svg
