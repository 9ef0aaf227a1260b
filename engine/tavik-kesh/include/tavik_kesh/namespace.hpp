#pragma once
// `Namespace`: the organisation and repository that asset resources come from,
// with its JSON and YAML forms (a mapping with "org" and "repo"), its JSON
// schema and its debug text; also the optional form used by the asset store's
// toggle (`null` when absent). Plain values and pure functions; readers return
// errors as values and never throw.

#include <fmt/format.h>
#include <yaml-cpp/node/node.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavik_kesh {

struct Namespace {
  std::string org;
  std::string repo;

  bool operator==(const Namespace&) const = default;
};

// The schema's "title" and the type name the toggle registry reports.
inline constexpr std::string_view kNamespaceTypeName = "tavik_kesh::Namespace";

enum class ReadErrorKind {
  Syntax,         // the YAML text does not parse
  InvalidType,    // not a mapping or sequence, or a field that is not a string
  InvalidLength,  // the sequence form with other than two elements
  MissingField,
  DuplicateField,  // possible in YAML text only
};

struct ReadError {
  ReadErrorKind kind;
  // Names the expected type as "struct Namespace" where the shape is wrong,
  // e.g. "missing field `repo`, expected struct Namespace".
  std::string message;
};

// Members in field order: {"org": ..., "repo": ...}.
nlohmann::ordered_json to_json(const Namespace& value);
nlohmann::ordered_json to_json(const std::optional<Namespace>& value);

// Accepts the mapping (other keys are skipped) or a sequence of the two member
// values in field order.
std::expected<Namespace, ReadError> namespace_from_json(const nlohmann::ordered_json& json);
// `null` is absent; anything else is read as a Namespace.
std::expected<std::optional<Namespace>, ReadError> optional_namespace_from_json(const nlohmann::ordered_json& json);

YAML::Node to_yaml(const Namespace& value);
YAML::Node to_yaml(const std::optional<Namespace>& value);
// One YAML document. The values are double-quoted, so every YAML reader takes
// them as strings even when they look like numbers, booleans or null.
std::string to_yaml_string(const Namespace& value);
std::string to_yaml_string(const std::optional<Namespace>& value);

// The same forms as the JSON reader; any scalar is taken as text.
std::expected<Namespace, ReadError> namespace_from_yaml(const YAML::Node& node);
std::expected<Namespace, ReadError> namespace_from_yaml_str(std::string_view text);
// A null document (`~`, `null` or empty) is absent.
std::expected<std::optional<Namespace>, ReadError> optional_namespace_from_yaml(const YAML::Node& node);
std::expected<std::optional<Namespace>, ReadError> optional_namespace_from_yaml_str(std::string_view text);

// An object schema with the string properties "org" and "repo", both required,
// titled "tavik_kesh::Namespace". ("$id" would have to be a URI reference.)
nlohmann::ordered_json namespace_schema();
// "anyOf" the object schema and {"type": "null"}.
nlohmann::ordered_json optional_namespace_schema();

// "None", or "Some(" + the record's debug text + ")".
std::string debug_text(const std::optional<Namespace>& value);

}  // namespace tavik_kesh

// Debug text: Namespace { org: "a", repo: "b" }, strings quoted and escaped.
template <>
struct fmt::formatter<tavik_kesh::Namespace> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  fmt::format_context::iterator format(const tavik_kesh::Namespace& value, fmt::format_context& ctx) const;
};
