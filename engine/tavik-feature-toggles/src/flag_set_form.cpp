#include "tavik_feature_toggles/flag_set_form.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

namespace tavik_feature_toggles {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::expected<std::uint32_t, std::string> read_piece(std::span<const FlagName> table, std::string_view piece) {
  if (piece.empty()) return std::unexpected(std::string("encountered empty flag"));
  if (piece.starts_with("0x")) {
    // Hexadecimal digits only: a sign has no meaning in a mask, and from_chars takes none.
    const std::string_view digits = piece.substr(2);
    std::uint32_t bits = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return std::unexpected(std::string("invalid hex flag"));
    }
    return bits;
  }
  for (const FlagName& flag : table) {
    if (!flag.name.empty() && flag.name == piece) return flag.bits;
  }
  return std::unexpected(std::string("unrecognized named flag"));
}

}  // namespace

std::string write_flags(std::span<const FlagName> table, std::uint32_t bits) {
  std::string text;
  std::uint32_t remaining = bits;
  for (const FlagName& flag : table) {
    if (remaining == 0) break;
    if (flag.name.empty() || (bits & flag.bits) != flag.bits || (remaining & flag.bits) == 0) continue;
    if (!text.empty()) text += " | ";
    text += flag.name;
    remaining &= ~flag.bits;
  }
  if (remaining != 0) {
    if (!text.empty()) text += " | ";
    text += fmt::format("0x{:x}", remaining);
  }
  return text;
}

std::expected<std::uint32_t, std::string> read_flags(std::span<const FlagName> table, std::string_view text) {
  if (trim(text).empty()) return 0u;
  std::uint32_t bits = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    const std::string_view piece = text.substr(start, bar == std::string_view::npos ? text.npos : bar - start);
    auto piece_bits = read_piece(table, trim(piece));
    if (!piece_bits) return piece_bits;
    bits |= *piece_bits;
    if (bar == std::string_view::npos) return bits;
    start = bar + 1;
  }
}

Json flag_set_schema(std::span<const FlagName> table) {
  std::string names;
  for (const FlagName& flag : table) {
    if (!names.empty()) names += ", ";
    names += flag.name;
  }
  return Json{{"type", "integer"},
              {"minimum", 0},
              {"description", "Bitflag mask. Combine values with bitwise OR. Flags: " + names}};
}

}  // namespace tavik_feature_toggles
