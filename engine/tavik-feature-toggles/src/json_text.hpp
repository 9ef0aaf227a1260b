#pragma once
// The compact JSON text of the toggle sets and the reading of such texts, in
// one place so every output escapes and formats numbers alike.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavik_feature_toggles::detail {

using Json = nlohmann::ordered_json;

// What the listing and the crash report show in place of a secret value.
inline constexpr std::string_view kRedacted = "[redacted]";

inline constexpr std::size_t kMaxJsonDepth = 128;

// No blanks; strings in UTF-8 with only '"', '\\' and control characters
// escaped; floats in their shortest round-trip form, non-finite ones as null.
// Invalid UTF-8 inside a string is replaced rather than failing the write.
std::string compact_json(const Json& value);

// One JSON value, nested at most 128 levels, followed by nothing but blanks.
std::optional<Json> parse_json_value(std::string_view text);
// As above, with the reader's message on failure.
std::expected<Json, std::string> read_json_value(std::string_view text);

}  // namespace tavik_feature_toggles::detail
