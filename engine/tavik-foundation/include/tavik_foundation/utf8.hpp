#pragma once
// Strict UTF-8 decoding for text that comes from outside the program
// (environment variables, file and folder names). Overlong forms, surrogates and
// values past U+10FFFF are malformed. Pure functions, safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik_foundation {

// Decodes the code point starting at `index` and moves `index` past it. On a
// malformed or truncated sequence it returns nothing and moves `index` by one
// byte, so a caller that goes on never skips a byte that could start valid text.
// `index` must be less than `text.size()`.
std::optional<char32_t> decode_code_point(std::string_view text, std::size_t& index);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `c`, which must be a Unicode scalar value.
void append_code_point(std::string& out, char32_t c);

}  // namespace tavik_foundation
