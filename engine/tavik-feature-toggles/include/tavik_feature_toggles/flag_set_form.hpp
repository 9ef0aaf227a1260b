#pragma once
// Bit-flag sets as toggle values: a 32-bit word of named flags, written as the
// flag names joined by " | " ("FAST_TRACE | ALLOW_COMPACTION", unnamed bits as
// "0x40") and read back from names and "0x" numbers joined by "|". A component
// declares its flag table once and derives the whole toggle form from it:
//
//   inline constexpr std::array<tavik_feature_toggles::FlagName, 2> kBuildFlagNames{{
//       {"FAST_BUILD", 1}, {"FAST_TRACE", 2}}};
//   template <>
//   struct tavik_feature_toggles::ToggleValue<BuildFlags> : tavik_feature_toggles::FlagSetForm<BuildFlags> {
//     static constexpr std::string_view kTypeName = "tavik_render_backend_api_types::BuildFlags";
//     static constexpr std::string_view kSchemaName = "BuildFlags";
//     static constexpr const auto& kFlags = kBuildFlagNames;
//   };
//
// The flag type is an enumeration over std::uint32_t, or a struct with a
// `std::uint32_t bits` member. Pure functions.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "tavik_feature_toggles/value_forms.hpp"

namespace tavik_feature_toggles {

struct FlagName {
  std::string_view name;
  std::uint32_t bits;  // one or more bits
};

// The flag text of a word: named flags in table order, then leftover bits as
// one "0x" number; the empty set is the empty text.
std::string write_flags(std::span<const FlagName> table, std::uint32_t bits);

// Reads a flag text: pieces split at "|" and trimmed; a piece is a flag name
// (exact case) or "0x" and hexadecimal digits (no sign) that fit in 32 bits.
// Errors: "encountered empty flag", "unrecognized named flag", "invalid hex flag".
std::expected<std::uint32_t, std::string> read_flags(std::span<const FlagName> table, std::string_view text);

// {"type": "integer", "minimum": 0, "description": "Bitflag mask. ... Flags: A, B"}
Json flag_set_schema(std::span<const FlagName> table);

template <typename T>
struct FlagSetForm {
  using Form = ToggleValue<T>;

  static std::string type_name() { return std::string(Form::kTypeName); }
  // Defined in form_definitions.hpp.
  static Json to_json(const T& value);
  static FormResult<T> from_json(const Json& json);
  static FormResult<T> from_yaml(const YamlNode& node) {
    if (!node.is_scalar()) return std::unexpected(invalid_type(node, "a string value of `|` separated flags"));
    return read(node.text);
  }
  static Json json_schema();
  static bool equal(const T& a, const T& b) { return bits_of(a) == bits_of(b); }

 private:
  static std::uint32_t bits_of(const T& value) {
    if constexpr (std::is_enum_v<T>) {
      return static_cast<std::uint32_t>(value);
    } else {
      return value.bits;
    }
  }
  static T from_bits(std::uint32_t bits) {
    if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(bits);
    } else {
      T value{};
      value.bits = bits;
      return value;
    }
  }
  static FormResult<T> read(std::string_view text) {
    auto bits = read_flags(Form::kFlags, text);
    if (!bits) return std::unexpected(std::move(bits.error()));
    return from_bits(*bits);
  }
};

}  // namespace tavik_feature_toggles
