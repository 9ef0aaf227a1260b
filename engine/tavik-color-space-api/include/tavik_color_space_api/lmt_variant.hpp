#pragma once
// The look-modification transforms the post-processing colour management can
// apply. The LMT development toggle (declared by the colour management) holds
// an optional `LmtVariant`; this header supplies its value form: the
// lower-case serialised name as a plain string, matched byte for byte.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik_feature_toggles/enum_form.hpp"

namespace tavik_color_space_api {

enum class LmtVariant : std::uint8_t {
  Arri = 0,
  Red = 1,
  Sony = 2,
};

inline constexpr std::string_view kLmtVariantSchemaName = "LmtVariant";

// "Arri", "Red", "Sony": the names diagnostics print.
std::string_view debug_name(LmtVariant variant);

// The one-byte stored form of an optional variant: the ordinal, or 255 when empty.
inline constexpr std::uint8_t kNoLmtVariant = 255;
std::uint8_t to_stored_byte(std::optional<LmtVariant> variant);
// Any byte that is neither an ordinal nor 255 names no variant and reads as empty.
std::optional<LmtVariant> from_stored_byte(std::uint8_t byte);

}  // namespace tavik_color_space_api

template <>
struct tavik_feature_toggles::ToggleValue<tavik_color_space_api::LmtVariant>
    : tavik_feature_toggles::EnumForm<tavik_color_space_api::LmtVariant> {
  static constexpr std::string_view kTypeName = "tavik_color_space_api::LmtVariant";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<tavik_color_space_api::LmtVariant>, 3> kVariants{{
      {tavik_color_space_api::LmtVariant::Arri, "arri"},
      {tavik_color_space_api::LmtVariant::Red, "red"},
      {tavik_color_space_api::LmtVariant::Sony, "sony"},
  }};
};
