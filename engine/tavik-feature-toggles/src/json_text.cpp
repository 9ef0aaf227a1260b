#include "json_text.hpp"

#include <fmt/format.h>

#include "tavik_foundation/utf8.hpp"

namespace tavik_feature_toggles::detail {
namespace {

// The deepest nesting of arrays and objects in a JSON text (strings skipped).
std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::expected<Json, std::string> read_json_value(std::string_view text) {
  if (!tavik_foundation::is_valid_utf8(text)) return std::unexpected(std::string("text is not valid UTF-8"));
  if (json_nesting_depth(text) > kMaxJsonDepth) return std::unexpected(std::string("recursion limit exceeded"));
  try {
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::optional<Json> parse_json_value(std::string_view text) {
  auto value = read_json_value(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace tavik_feature_toggles::detail
