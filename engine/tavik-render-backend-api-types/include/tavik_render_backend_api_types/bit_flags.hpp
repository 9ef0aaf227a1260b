#pragma once
// Bit-set enumerations of the back-end API (texture usages, build flags, shader
// features, ...): the operators that make `enum class` values combine like
// flags, and the one "A | B | 0x8" text form their debug output uses. Pure
// functions over values.

#include <fmt/core.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tavik_render_backend_api_types {

// Declares |, &, ^, ~, |=, &= for a bit-set enumeration.
#define TAVIK_BIT_FLAGS(Flags)                                                              \
  constexpr Flags operator|(Flags a, Flags b) {                                             \
    return static_cast<Flags>(std::to_underlying(a) | std::to_underlying(b));               \
  }                                                                                         \
  constexpr Flags operator&(Flags a, Flags b) {                                             \
    return static_cast<Flags>(std::to_underlying(a) & std::to_underlying(b));               \
  }                                                                                         \
  constexpr Flags operator^(Flags a, Flags b) {                                             \
    return static_cast<Flags>(std::to_underlying(a) ^ std::to_underlying(b));               \
  }                                                                                         \
  constexpr Flags operator~(Flags a) { return static_cast<Flags>(~std::to_underlying(a)); } \
  constexpr Flags& operator|=(Flags& a, Flags b) { return a = a | b; }                      \
  constexpr Flags& operator&=(Flags& a, Flags b) { return a = a & b; }

template <typename Flags>
constexpr bool contains_all(Flags value, Flags bits) {
  return (std::to_underlying(value) & std::to_underlying(bits)) == std::to_underlying(bits);
}

template <typename Flags>
constexpr bool contains_any(Flags value, Flags bits) {
  return (std::to_underlying(value) & std::to_underlying(bits)) != 0;
}

struct FlagName {
  std::uint64_t bits;
  std::string_view name;
};

// "0x0" for an empty set; otherwise the names of the contained flags in table
// order joined by " | ", then the bits no name covered as "0x<hex>".
inline std::string flags_text(std::uint64_t value, std::span<const FlagName> names) {
  if (value == 0) return "0x0";
  std::string text;
  std::uint64_t remaining = value;
  for (const FlagName& flag : names) {
    if (flag.bits != 0 && (value & flag.bits) == flag.bits) {
      if (!text.empty()) text += " | ";
      text += flag.name;
      remaining &= ~flag.bits;
    }
  }
  if (remaining != 0) {
    if (!text.empty()) text += " | ";
    text += fmt::format("{:#x}", remaining);
  }
  return text;
}

}  // namespace tavik_render_backend_api_types
