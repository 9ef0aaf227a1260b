/*
 * Converts an org/repo pair to and from JSON and YAML, and renders it as debug text. Both readers
 * first reduce their input to a plain list of members or elements, each holding either text or a
 * description of what stood there instead, and then hand it to `from_members` or `from_elements`,
 * so one set of rules covers both formats. YAML text must pass the encoding and character checks
 * before it is parsed, and yaml-cpp exceptions come back as `ReadError` values. The optional
 * variants deal with null first and leave the rest to the plain ones.
 */
#include "tavik_kesh/namespace.hpp"
#include "tavik_foundation/utf8.hpp"

#include <yaml-cpp/yaml.h>

#include <array>
#include <utility>
#include <vector>

namespace tavik_kesh {
namespace {

// The order matters: index 0 becomes `org` and index 1 `repo` in both shared readers. Swapping the
// names would still compile, since both members are strings.
constexpr std::array<std::string_view, 2> kFields = {"org", "repo"};

// A field's text, or a description of the value found in its place
// (`integer `5``, "sequence", ...).
using FieldText = std::expected<std::string, std::string>;

// The value may hold an error, so a wrong type is judged only once the key is known.
// `{"org":"a","repo":"b","x":5}` is therefore accepted, because `x` is skipped without looking at
// its value.
struct Member {
  std::string key;
  FieldText value;
};

ReadError invalid_type(std::string_view found) {
  return {ReadErrorKind::InvalidType, fmt::format("invalid type: {}, expected struct Namespace", found)};
}

ReadError invalid_field_type(std::string_view field, std::string_view found) {
  return {ReadErrorKind::InvalidType,
          fmt::format("invalid type: {}, expected a string (field `{}` of struct Namespace)", found, field)};
}

// Shared by both forms: members by name, duplicates refused, other keys skipped.
std::expected<Namespace, ReadError> from_members(const std::vector<Member>& members) {
  std::array<std::optional<std::string>, kFields.size()> texts;
  for (const Member& member : members) {
    for (std::size_t field = 0; field < kFields.size(); ++field) {
      if (member.key != kFields[field]) continue;
      // Tested before the type, so `org: a` followed by `org: [1]` is reported as a duplicate and
      // not as a sequence.
      if (texts[field]) {
        return std::unexpected(ReadError{ReadErrorKind::DuplicateField,
                                         fmt::format("duplicate field `{}` of struct Namespace", kFields[field])});
      }
      if (!member.value) return std::unexpected(invalid_field_type(kFields[field], member.value.error()));
      texts[field] = *member.value;
    }
  }
  // Runs after all members are seen, so member order is free. An empty mapping reports `org`, the
  // first field in `kFields` order.
  for (std::size_t field = 0; field < kFields.size(); ++field) {
    if (!texts[field]) {
      return std::unexpected(ReadError{ReadErrorKind::MissingField,
                                       fmt::format("missing field `{}`, expected struct Namespace", kFields[field])});
    }
  }
  return Namespace{std::move(*texts[0]), std::move(*texts[1])};
}

// Shared by both forms: the member values in field order.
std::expected<Namespace, ReadError> from_elements(const std::vector<FieldText>& elements) {
  // Length is settled before any element is looked at: `[1, 2, 3]` fails with "invalid length 3",
  // not with a complaint about the integer 1. It also keeps the indexing below within bounds.
  if (elements.size() < kFields.size()) {
    return std::unexpected(ReadError{
        ReadErrorKind::InvalidLength,
        fmt::format("invalid length {}, expected struct Namespace with {} elements", elements.size(), kFields.size())});
  }
  if (elements.size() > kFields.size()) {
    return std::unexpected(
        ReadError{ReadErrorKind::InvalidLength,
                  fmt::format("invalid length {}, expected fewer elements in array", elements.size())});
  }
  for (std::size_t field = 0; field < kFields.size(); ++field) {
    if (!elements[field]) return std::unexpected(invalid_field_type(kFields[field], elements[field].error()));
  }
  return Namespace{*elements[0], *elements[1]};
}

std::string describe(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean: return fmt::format("boolean `{}`", json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned: return fmt::format("integer `{}`", json.dump());
    case nlohmann::ordered_json::value_t::number_float: return fmt::format("floating point `{}`", json.dump());
    case nlohmann::ordered_json::value_t::string: return fmt::format("string {}", json.dump());
    case nlohmann::ordered_json::value_t::array: return "sequence";
    case nlohmann::ordered_json::value_t::object: return "map";
    case nlohmann::ordered_json::value_t::binary: return "byte array";
    case nlohmann::ordered_json::value_t::discarded: break;
  }
  return "unit value";
}

FieldText json_text(const nlohmann::ordered_json& json) {
  if (json.is_string()) return json.get_ref<const std::string&>();
  return std::unexpected(describe(json));
}

std::string describe(const YAML::Node& node) {
  // yaml-cpp scalars carry no type, so a bare 5 is described as string "5", where the JSON
  // overload says integer `5`.
  if (node.IsScalar()) return fmt::format("string \"{}\"", node.Scalar());
  if (node.IsSequence()) return "sequence";
  if (node.IsMap()) return "map";
  return "unit value";
}

// `org: 5` and `org: true` give the texts "5" and "true". An unquoted `~` or `null` is a null
// node, not a scalar, so it is refused as "unit value".
FieldText yaml_text(const YAML::Node& node) {
  if (node.IsScalar()) return node.Scalar();
  return std::unexpected(describe(node));
}

// YAML's printable set: tab, line breaks, and everything from space on except
// DEL, the C1 controls other than NEL, surrogates and U+FFFE/U+FFFF. The parser
// turns some of the others into text (a NUL followed by "N" becomes a lone
// 0x85 byte), so they are refused before it sees them.
bool is_yaml_printable(std::string_view text) {
  // The loop has no step of its own and relies on `decode_code_point` moving `index` past each
  // code point.
  for (std::size_t index = 0; index < text.size();) {
    const auto code = tavik_foundation::decode_code_point(text, index);
    if (!code) return false;
    const char32_t c = *code;
    // These must be let through before the range test, which would refuse them: tab, LF and CR are
    // below 0x20, and 0x85 lies between 0x7F and 0x9F.
    if (c == U'\t' || c == U'\n' || c == U'\r' || c == 0x85) continue;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) return false;
  }
  return true;
}

std::expected<Namespace, ReadError> read_yaml(const YAML::Node& node) {
  if (node.IsMap()) {
    std::vector<Member> members;
    // A key that is itself a sequence or mapping gets an empty name, which matches neither field,
    // so its entry is skipped like any other unknown key.
    for (const auto& entry : node) {
      // yaml-cpp keeps repeated keys, so duplicates reach `from_members`.
      members.push_back({entry.first.IsScalar() ? entry.first.Scalar() : std::string(), yaml_text(entry.second)});
    }
    return from_members(members);
  }
  if (node.IsSequence()) {
    std::vector<FieldText> elements;
    for (const auto& element : node) elements.push_back(yaml_text(element));
    return from_elements(elements);
  }
  return std::unexpected(invalid_type(describe(node)));
}

ReadError yaml_failure(const YAML::Exception& error) {
  return {ReadErrorKind::Syntax, fmt::format("YAML error: {}", error.what())};
}

std::expected<YAML::Node, ReadError> load_yaml(std::string_view text) {
  // YAML is Unicode text; bytes that are not UTF-8 would not survive being written back.
  if (!tavik_foundation::is_valid_utf8(text))
    return std::unexpected(ReadError{ReadErrorKind::Syntax, "text is not valid UTF-8"});
  if (!is_yaml_printable(text)) {
    return std::unexpected(ReadError{ReadErrorKind::Syntax, "text holds a character YAML does not allow"});
  }
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& error) {
    return std::unexpected(yaml_failure(error));
  }
}

// `out` is taken by reference so that the caller carries on writing where this string ended.
void write_debug_string(fmt::format_context::iterator& out, std::string_view text) {
  *out++ = '"';
  for (const char c : text) {
    switch (c) {
      case '"': out = fmt::format_to(out, "\\\""); break;
      case '\\': out = fmt::format_to(out, "\\\\"); break;
      case '\n': out = fmt::format_to(out, "\\n"); break;
      case '\r': out = fmt::format_to(out, "\\r"); break;
      case '\t': out = fmt::format_to(out, "\\t"); break;
      case '\0': out = fmt::format_to(out, "\\0"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out = fmt::format_to(out, "\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          *out++ = c;
        }
    }
  }
  *out++ = '"';
}

}  // namespace

nlohmann::ordered_json to_json(const Namespace& value) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["org"] = value.org;
  json["repo"] = value.repo;
  return json;
}

nlohmann::ordered_json to_json(const std::optional<Namespace>& value) {
  return value ? to_json(*value) : nlohmann::ordered_json(nullptr);
}

std::expected<Namespace, ReadError> namespace_from_json(const nlohmann::ordered_json& json) {
  if (json.is_object()) {
    std::vector<Member> members;
    // A JSON object holds a key once, so `DuplicateField` does not arise on this path.
    for (const auto& [key, value] : json.items()) members.push_back({key, json_text(value)});
    return from_members(members);
  }
  if (json.is_array()) {
    std::vector<FieldText> elements;
    for (const auto& element : json) elements.push_back(json_text(element));
    return from_elements(elements);
  }
  return std::unexpected(invalid_type(describe(json)));
}

std::expected<std::optional<Namespace>, ReadError> optional_namespace_from_json(const nlohmann::ordered_json& json) {
  // Null has to be caught here, as `namespace_from_json` would refuse it. Only the whole value may
  // be null; `{"org":null,"repo":"b"}` is still an error.
  if (json.is_null()) return std::optional<Namespace>();
  return namespace_from_json(json);
}

YAML::Node to_yaml(const Namespace& value) {
  YAML::Node node(YAML::NodeType::Map);
  node["org"] = value.org;
  node["repo"] = value.repo;
  return node;
}

YAML::Node to_yaml(const std::optional<Namespace>& value) {
  return value ? to_yaml(*value) : YAML::Node(YAML::NodeType::Null);
}

std::string to_yaml_string(const Namespace& value) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  // `DoubleQuoted` applies to the next item only, so it is repeated for each value while the keys
  // stay plain. Org `a` and repo `5` give `org: "a"` and `repo: "5"` on separate lines.
  out << YAML::Key << "org" << YAML::Value << YAML::DoubleQuoted << value.org;
  out << YAML::Key << "repo" << YAML::Value << YAML::DoubleQuoted << value.repo;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

std::string to_yaml_string(const std::optional<Namespace>& value) {
  return value ? to_yaml_string(*value) : std::string("null\n");
}

std::expected<Namespace, ReadError> namespace_from_yaml(const YAML::Node& node) {
  // Node access can throw even when no text is being parsed, for example on an invalid node. Such
  // errors are also reported with the kind `Syntax`.
  try {
    return read_yaml(node);
  } catch (const YAML::Exception& error) {
    return std::unexpected(yaml_failure(error));
  }
}

std::expected<Namespace, ReadError> namespace_from_yaml_str(std::string_view text) {
  auto node = load_yaml(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return namespace_from_yaml(*node);
}

std::expected<std::optional<Namespace>, ReadError> optional_namespace_from_yaml(const YAML::Node& node) {
  // `IsDefined` comes first because asking an invalid node for its type throws, and no try block
  // surrounds this line.
  if (!node.IsDefined() || node.IsNull()) return std::optional<Namespace>();
  return namespace_from_yaml(node);
}

std::expected<std::optional<Namespace>, ReadError> optional_namespace_from_yaml_str(std::string_view text) {
  // The text `~` loads as a null node and ends as an absent value, whereas `org: a` fails with a
  // missing `repo`.
  auto node = load_yaml(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return optional_namespace_from_yaml(*node);
}

nlohmann::ordered_json namespace_schema() {
  // Brace depth decides the JSON shape: a list of name/value pairs becomes an object, while
  // `{"org", "repo"}` becomes an array of two strings. Dropping one pair of braces around
  // `{"type", "string"}` would turn that object into an array.
  return {
      {"title", kNamespaceTypeName},
      {"type", "object"},
      {"properties", {{"org", {{"type", "string"}}}, {"repo", {{"type", "string"}}}}},
      {"required", {"org", "repo"}},
  };
}

nlohmann::ordered_json optional_namespace_schema() { return {{"anyOf", {namespace_schema(), {{"type", "null"}}}}}; }

std::string debug_text(const std::optional<Namespace>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace tavik_kesh

fmt::format_context::iterator fmt::formatter<tavik_kesh::Namespace>::format(const tavik_kesh::Namespace& value,
                                                                            fmt::format_context& ctx) const {
  // Doubled braces print as single ones. Org `a` and repo `b"c` give `Namespace { org: "a", repo:
  // "b\"c" }`.
  auto out = fmt::format_to(ctx.out(), "Namespace {{ org: ");
  tavik_kesh::write_debug_string(out, value.org);
  out = fmt::format_to(out, ", repo: ");
  tavik_kesh::write_debug_string(out, value.repo);
  return fmt::format_to(out, " }}");
}
