/*
 * Converts between UTF-8 bytes and code points. The decoder reads the length from the lead byte,
 * gathers six bits from each continuation byte and checks the finished value; validation just runs
 * it until the end or the first failure. The encoder does not check its input.
 */
#include "tavik_foundation/utf8.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_foundation {

std::optional<char32_t> decode_code_point(std::string_view text, std::size_t& index) {
  if (index >= text.size()) panic_index_out_of_bounds(index, text.size());
  const auto lead = static_cast<unsigned char>(text[index++]);
  if (lead < 0x80) return lead;
  std::size_t continuation_bytes = 0;
  char32_t value = 0;
  char32_t minimum = 0;  // anything smaller has a shorter form and is overlong
  if ((lead & 0xE0) == 0xC0) {
    continuation_bytes = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    continuation_bytes = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    continuation_bytes = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or a lead from 0xF8 up.
    return std::nullopt;
  }
  // `index` is already past the lead and at most `text.size()`, so the subtraction cannot wrap.
  if (text.size() - index < continuation_bytes) return std::nullopt;
  for (std::size_t i = 0; i < continuation_bytes; ++i) {
    const auto next = static_cast<unsigned char>(text[index + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused as overlong.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  // Moved only on success; every failure after the lead leaves `index` one byte on.
  index += continuation_bytes;
  return value;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    if (!decode_code_point(text, index)) return false;
  }
  return true;
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tavik_foundation
