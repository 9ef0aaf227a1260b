/*
 * Gives look variants their printed names and converts optional variants to and from a single
 * stored byte.
 */
#include "tavik_color_space_api/lmt_variant.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_color_space_api {

std::string_view debug_name(LmtVariant variant) {
  switch (variant) {
    case LmtVariant::Arri: return "Arri";
    case LmtVariant::Red: return "Red";
    case LmtVariant::Sony: return "Sony";
  }
  TAVIK_PANIC("LmtVariant holds the value {}, which names no variant", static_cast<int>(variant));
}

std::uint8_t to_stored_byte(std::optional<LmtVariant> variant) {
  return variant ? static_cast<std::uint8_t>(*variant) : kNoLmtVariant;
}

std::optional<LmtVariant> from_stored_byte(std::uint8_t byte) {
  // Sony must stay the highest ordinal for this bound to hold; bytes 3 to 255 read as empty,
  // including kNoLmtVariant.
  if (byte > static_cast<std::uint8_t>(LmtVariant::Sony)) return std::nullopt;
  return static_cast<LmtVariant>(byte);
}

}  // namespace tavik_color_space_api
