#pragma once
// The YAML documents of the feature toggles ("dev.yaml", values set by text)
// read into a small tree that the value forms convert from. Reading enforces
// our own limits on text size, nesting depth and node count (anchors and
// aliases cannot blow a small text up into a huge tree), and refuses a text
// holding more than one document. Quoted and block scalars keep a mark so that
// they always read as text, never as a number, boolean or null.
//
// Pure functions; no shared state.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_feature_toggles {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxYamlBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxYamlDepth = 64;
inline constexpr std::size_t kMaxYamlNodes = 100'000;

struct YamlNode {
  enum class Kind { Null, Scalar, Sequence, Mapping };

  Kind kind = Kind::Null;
  std::string text;               // Scalar only
  bool quoted = false;            // Scalar only: written quoted, as a block scalar or tagged as a string
  std::vector<YamlNode> items;    // Sequence items, or Mapping values
  std::vector<std::string> keys;  // Mapping keys, parallel to `items`; a key may repeat

  bool is_null() const { return kind == Kind::Null; }
  bool is_scalar() const { return kind == Kind::Scalar; }
  bool is_sequence() const { return kind == Kind::Sequence; }
  bool is_mapping() const { return kind == Kind::Mapping; }
};

// Reads exactly one YAML document. An empty text (or one holding only comments)
// is a null document. Errors carry the reader's message.
std::expected<YamlNode, std::string> parse_yaml_document(std::string_view text);

// The plain-scalar resolution of the YAML core schema: null (~, null, empty),
// booleans (true/false in lower, upper or title case), integers (decimal,
// 0x hexadecimal, 0o octal; beyond 64 bits they read as floats), floats
// (including .inf, -.inf and .nan), otherwise text.
Json resolve_plain_scalar(std::string_view text);

// YAML tree to JSON value: scalars by `resolve_plain_scalar` (quoted ones as
// strings), sequences as arrays, mappings as objects in document order. A key
// that repeats inside one mapping is refused.
std::expected<Json, std::string> yaml_to_json(const YamlNode& node);

// "null", "a scalar \"x\"", "a sequence", "a mapping": the kind of a node for error texts.
std::string describe_yaml(const YamlNode& node);

}  // namespace tavik_feature_toggles
