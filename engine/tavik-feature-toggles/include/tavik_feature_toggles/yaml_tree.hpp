#pragma once
// The YAML documents of the feature toggles ("dev.yaml", values set by text)
// read into a small tree that the value forms convert from. Reading enforces
// our own limits on text size, nesting depth and node count (anchors and
// aliases cannot blow a small text up into a huge tree), and refuses a text
// holding more than one document. Quoted and block scalars keep a mark so that
// they always read as text, never as a number, boolean or null. Every node and
// mapping key also keeps its tag, its scalar style and where it starts, for
// readers with stricter rules (null tests, merge keys, located messages).
//
// Pure functions; no shared state.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik_feature_toggles {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxYamlBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxYamlDepth = 64;
inline constexpr std::size_t kMaxYamlNodes = 100'000;

// How a scalar was written; collections and null nodes read as plain.
enum class YamlStyle : std::uint8_t { Plain, Quoted, Block };

inline constexpr std::string_view kYamlNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kYamlStringTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kYamlMergeTag = "tag:yaml.org,2002:merge";

// Where a node starts in the text (1-based), its explicit tag ("" when none,
// "!" for the non-specific tag, otherwise the resolved tag such as
// "tag:yaml.org,2002:null" or an application's "!point") and its style.
struct YamlProperties {
  std::string tag;
  YamlStyle style = YamlStyle::Plain;
  std::size_t line = 0;
  std::size_t column = 0;
};

struct YamlNode {
  enum class Kind { Null, Scalar, Sequence, Mapping };

  Kind kind = Kind::Null;
  std::string text;               // Scalar only
  bool quoted = false;            // Scalar only: written quoted, as a block scalar or tagged as a string
  std::vector<YamlNode> items;    // Sequence items, or Mapping values
  std::vector<std::string> keys;  // Mapping keys, parallel to `items`; a key may repeat
  YamlProperties properties;
  std::vector<YamlProperties> key_properties;  // Mapping only, parallel to `keys`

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

// The strict null test of typed readers: a null node, a scalar tagged null
// whatever its text, or an untagged plain scalar reading "", "~" or "null" in
// any letter case. A scalar tagged as a string, integer, float, boolean,
// binary, sequence or mapping, or with the non-specific tag, is never null;
// other tags (timestamps, an application's) leave the plain rule in force.
bool is_yaml_null(const YamlNode& node);

// " at line 3 column 7": where `properties` start, for error texts; empty
// for a node that has no place in a text.
std::string yaml_location(const YamlProperties& properties);

// The entries of one mapping as typed readers see them, merge keys applied: a
// plain untagged "<<" key (or one tagged as a merge) brings in the entries of
// the mapping, or of each mapping of the sequence, that is its value; a null
// value merges nothing, anything else is an error. The mapping's own entries
// come first and a key among them repeated is refused; merged entries follow,
// and one whose key was already offered is passed over, so a key written in
// the mapping always wins. The view borrows `mapping`, which must outlive it.
class YamlMappingEntries {
 public:
  struct Entry {
    const std::string* key;
    const YamlProperties* key_properties;
    const YamlNode* value;
  };

  explicit YamlMappingEntries(const YamlNode& mapping) : mapping_(&mapping) {}

  // The next entry, nothing at the end, or the error that ends the read.
  std::expected<std::optional<Entry>, std::string> next();

 private:
  std::expected<void, std::string> queue_merge(const YamlNode& value);

  const YamlNode* mapping_;
  std::size_t own_ = 0;
  std::deque<Entry> merged_;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace tavik_feature_toggles
