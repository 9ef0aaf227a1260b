#include "tavik_feature_toggles/yaml_tree.hpp"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tavik_foundation/utf8.hpp"

namespace tavik_feature_toggles {
namespace {

bool tagged_as_text(const std::string& tag) {
  // yaml-cpp marks quoted and block scalars with the non-specific tag "!".
  return tag == "!" || tag == "tag:yaml.org,2002:str";
}

std::size_t node_count(const YamlNode& node) {
  std::size_t count = 1;
  for (const YamlNode& item : node.items) count += node_count(item);
  return count;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// yaml-cpp's events give a node's tag but not how it was written: untagged
// plain scalars carry "?", untagged quoted and block scalars "!", which is also
// what an explicit non-specific tag gives. The mark is where the node's
// properties (anchor, tag) start, so the style is read off the text after them.
YamlProperties properties_of(std::string_view source, const YAML::Mark& mark, const std::string& tag, bool scalar) {
  YamlProperties properties;
  properties.line = static_cast<std::size_t>(std::max(mark.line, 0)) + 1;
  properties.column = static_cast<std::size_t>(std::max(mark.column, 0)) + 1;
  if (tag.empty() || tag == "?") return properties;
  std::size_t pos = mark.pos >= 0 ? static_cast<std::size_t>(mark.pos) : source.size();
  bool explicit_tag = false;
  while (pos < source.size() && (source[pos] == '!' || source[pos] == '&')) {
    explicit_tag = explicit_tag || source[pos] == '!';
    while (pos < source.size() && !is_blank(source[pos])) ++pos;
    while (pos < source.size() && is_blank(source[pos])) ++pos;
  }
  if (scalar && pos < source.size()) {
    if (source[pos] == '\'' || source[pos] == '"') properties.style = YamlStyle::Quoted;
    if (source[pos] == '|' || source[pos] == '>') properties.style = YamlStyle::Block;
  }
  if (tag == "!" && !explicit_tag) {
    // The implicit tag of a quoted or block scalar: no tag was written.
    if (properties.style == YamlStyle::Plain) properties.style = YamlStyle::Quoted;
    return properties;
  }
  properties.tag = tag;
  return properties;
}

// Builds our tree straight from the parser's events, enforcing the depth and
// node limits as it goes (aliases count with the size of what they copy). We
// drive yaml-cpp's parser one document at a time ourselves: its own LoadAll
// loops forever on some malformed texts (a stray "," is enough).
class TreeBuilder final : public YAML::EventHandler {
 public:
  explicit TreeBuilder(std::string_view source) : source_(source) {}

  std::expected<YamlNode, std::string> take_root() {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(root_);
  }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlNode node;
    node.properties = properties_of(source_, mark, "", true);
    add(std::move(node), anchor);
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) return fail("an alias names no anchor");
    add(found->second, 0);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    // Escapes such as "\ud800" can unescape into bytes that are not UTF-8.
    if (!tavik_foundation::is_valid_utf8(value)) return fail("a scalar is not valid UTF-8");
    YamlNode node;
    node.kind = YamlNode::Kind::Scalar;
    node.text = value;
    node.quoted = tagged_as_text(tag);
    node.properties = properties_of(source_, mark, tag, true);
    add(std::move(node), anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::Sequence, anchor, properties_of(source_, mark, tag, false));
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::Mapping, anchor, properties_of(source_, mark, tag, false));
  }
  void OnMapEnd() override { close(); }

 private:
  struct OpenNode {
    YamlNode node;
    YAML::anchor_t anchor = 0;
    bool expecting_key = true;
    std::string pending_key;
    YamlProperties pending_key_properties;
  };

  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  bool within_limits(std::size_t new_nodes) {
    if (stack_.size() + 1 > kMaxYamlDepth) {
      fail(fmt::format("nesting deeper than {} levels", kMaxYamlDepth));
      return false;
    }
    return within_node_limit(new_nodes);
  }

  bool within_node_limit(std::size_t new_nodes) {
    nodes_ += new_nodes;
    if (nodes_ > kMaxYamlNodes) {
      fail(fmt::format("more than {} nodes (after resolving aliases)", kMaxYamlNodes));
      return false;
    }
    return true;
  }

  void open(YamlNode::Kind kind, YAML::anchor_t anchor, YamlProperties properties) {
    if (error_ || !within_limits(1)) return;
    OpenNode open_node;
    open_node.node.kind = kind;
    open_node.node.properties = std::move(properties);
    open_node.anchor = anchor;
    stack_.push_back(std::move(open_node));
  }

  void close() {
    if (error_) return;
    OpenNode top = std::move(stack_.back());
    stack_.pop_back();
    attach(std::move(top.node), top.anchor);
  }

  void add(YamlNode node, YAML::anchor_t anchor) {
    if (error_ || !within_limits(node_count(node))) return;
    attach(std::move(node), anchor);
  }

  void attach(YamlNode node, YAML::anchor_t anchor) {
    if (anchor != 0) {
      // The copy kept for later aliases counts too: nested anchors would
      // otherwise each keep a whole copy of what they hold.
      if (!within_node_limit(node_count(node))) return;
      anchors_[anchor] = node;
    }
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    OpenNode& parent = stack_.back();
    if (parent.node.kind == YamlNode::Kind::Sequence) {
      parent.node.items.push_back(std::move(node));
    } else if (parent.expecting_key) {
      if (!node.is_scalar() && !node.is_null()) return fail("a mapping key is not text");
      parent.pending_key = std::move(node.text);
      parent.pending_key_properties = std::move(node.properties);
      parent.expecting_key = false;
    } else {
      parent.node.keys.push_back(std::move(parent.pending_key));
      parent.node.key_properties.push_back(std::move(parent.pending_key_properties));
      parent.node.items.push_back(std::move(node));
      parent.expecting_key = true;
    }
  }

  std::string_view source_;
  std::vector<OpenNode> stack_;
  std::map<YAML::anchor_t, YamlNode> anchors_;
  std::size_t nodes_ = 0;
  YamlNode root_;
  std::optional<std::string> error_;
};

bool equals_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

template <typename I>
bool parse_integer(std::string_view digits, int base, I& out) {
  if (digits.empty()) return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool all_of(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool looks_like_float(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t integer_digits = 0;
  while (i < text.size() && is_decimal_digit(text[i])) ++i, ++integer_digits;
  std::size_t fraction_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_decimal_digit(text[i])) ++i, ++fraction_digits;
  }
  if (integer_digits == 0 && fraction_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_decimal_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

std::optional<Json> resolve_number(std::string_view text) {
  std::string_view unsigned_part = text;
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) unsigned_part.remove_prefix(1);

  if (unsigned_part.starts_with("0x") && all_of(unsigned_part.substr(2), is_hex_digit) && !negative &&
      text.front() != '+') {
    std::uint64_t value = 0;
    if (parse_integer(unsigned_part.substr(2), 16, value)) return Json(value);
  }
  if (unsigned_part.starts_with("0o") && all_of(unsigned_part.substr(2), is_octal_digit) && !negative &&
      text.front() != '+') {
    std::uint64_t value = 0;
    if (parse_integer(unsigned_part.substr(2), 8, value)) return Json(value);
  }
  if (all_of(unsigned_part, is_decimal_digit)) {
    if (negative) {
      std::int64_t value = 0;
      if (parse_integer(text, 10, value)) return Json(value);
    } else {
      std::uint64_t value = 0;
      if (parse_integer(unsigned_part, 10, value)) return Json(value);
    }
    // Beyond 64 bits: read as a float below.
  }
  if (looks_like_float(text)) {
    double value = 0;
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end == digits.data() + digits.size() && (error == std::errc() || error == std::errc::result_out_of_range)) {
      if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched on overflow; YAML reads it as an infinity (or zero).
        const std::size_t exponent = digits.find_first_of("eE");
        const bool tiny =
            exponent != std::string_view::npos && exponent + 1 < digits.size() && digits[exponent + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) value = -value;
      }
      return Json(value);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<YamlNode, std::string> parse_yaml_document(std::string_view text) {
  if (text.size() > kMaxYamlBytes) {
    return std::unexpected(fmt::format("text longer than {} bytes", kMaxYamlBytes));
  }
  if (!tavik_foundation::is_valid_utf8(text)) {
    return std::unexpected(std::string("text is not valid UTF-8"));
  }
  // NUL is not a YAML character; leading NULs would also make the reader take
  // the text for UTF-16 or UTF-32.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("text holds a NUL character"));
  }
  try {
    std::istringstream stream{std::string(text)};
    YAML::Parser parser(stream);
    TreeBuilder builder(text);
    if (!parser.HandleNextDocument(builder)) return YamlNode{};  // no document at all
    auto root = builder.take_root();
    if (!root) return root;
    TreeBuilder rest(text);
    if (parser.HandleNextDocument(rest)) {
      return std::unexpected(std::string("deserializing from YAML containing more than one document is not supported"));
    }
    return root;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

Json resolve_plain_scalar(std::string_view text) {
  if (equals_any(text, {"", "~", "null", "Null", "NULL"})) return Json(nullptr);
  if (equals_any(text, {"true", "True", "TRUE"})) return Json(true);
  if (equals_any(text, {"false", "False", "FALSE"})) return Json(false);
  if (equals_any(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    return Json(std::numeric_limits<double>::infinity());
  }
  if (equals_any(text, {"-.inf", "-.Inf", "-.INF"})) return Json(-std::numeric_limits<double>::infinity());
  if (equals_any(text, {".nan", ".NaN", ".NAN"})) return Json(std::numeric_limits<double>::quiet_NaN());
  if (auto number = resolve_number(text)) return *number;
  return Json(std::string(text));
}

std::expected<Json, std::string> yaml_to_json(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::Null: return Json(nullptr);
    case YamlNode::Kind::Scalar: return node.quoted ? Json(node.text) : resolve_plain_scalar(node.text);
    case YamlNode::Kind::Sequence: {
      Json array = Json::array();
      for (const YamlNode& item : node.items) {
        auto converted = yaml_to_json(item);
        if (!converted) return converted;
        array.push_back(std::move(*converted));
      }
      return array;
    }
    case YamlNode::Kind::Mapping: {
      Json object = Json::object();
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (object.contains(node.keys[i])) {
          return std::unexpected(fmt::format("duplicate key `{}`", node.keys[i]));
        }
        auto converted = yaml_to_json(node.items[i]);
        if (!converted) return converted;
        object[node.keys[i]] = std::move(*converted);
      }
      return object;
    }
  }
  return Json(nullptr);
}

std::string describe_yaml(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::Null: return "null";
    case YamlNode::Kind::Scalar: return fmt::format("a scalar \"{}\"", node.text);
    case YamlNode::Kind::Sequence: return "a sequence";
    case YamlNode::Kind::Mapping: return "a mapping";
  }
  return "a node";
}

bool is_yaml_null(const YamlNode& node) {
  if (node.is_null()) return true;
  if (!node.is_scalar()) return false;
  const std::string& tag = node.properties.tag;
  if (tag == kYamlNullTag) return true;
  static constexpr std::array<std::string_view, 8> kNotNull = {
      "!",
      kYamlStringTag,
      "tag:yaml.org,2002:int",
      "tag:yaml.org,2002:float",
      "tag:yaml.org,2002:bool",
      "tag:yaml.org,2002:binary",
      "tag:yaml.org,2002:seq",
      "tag:yaml.org,2002:map",
  };
  if (std::find(kNotNull.begin(), kNotNull.end(), tag) != kNotNull.end()) return false;
  if (node.properties.style != YamlStyle::Plain) return false;
  const std::string& text = node.text;
  if (text.empty() || text == "~") return true;
  return text.size() == 4 && std::equal(text.begin(), text.end(), "null", [](char a, char b) {
           return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
         });
}

std::string yaml_location(const YamlProperties& properties) {
  // Nodes made by hand, and the null of an empty text, have no place.
  if (properties.line == 0) return {};
  return fmt::format(" at line {} column {}", properties.line, properties.column);
}

namespace {

// Trees built by hand may leave the key properties out.
const YamlProperties& key_properties_of(const YamlNode& mapping, std::size_t i) {
  static const YamlProperties kNone;
  return i < mapping.key_properties.size() ? mapping.key_properties[i] : kNone;
}

bool is_merge_key(const std::string& key, const YamlProperties& properties) {
  if (key != "<<") return false;
  if (properties.tag == kYamlMergeTag) return true;
  return properties.tag.empty() && properties.style == YamlStyle::Plain;
}

}  // namespace

std::expected<void, std::string> YamlMappingEntries::queue_merge(const YamlNode& value) {
  const auto queue = [&](const YamlNode& mapping) {
    for (std::size_t i = 0; i < mapping.items.size(); ++i) {
      merged_.push_back({&mapping.keys[i], &key_properties_of(mapping, i), &mapping.items[i]});
    }
  };
  if (is_yaml_null(value)) return {};
  if (value.is_mapping()) {
    queue(value);
    return {};
  }
  if (value.is_sequence() &&
      std::all_of(value.items.begin(), value.items.end(), [](const YamlNode& item) { return item.is_mapping(); })) {
    for (const YamlNode& item : value.items) queue(item);
    return {};
  }
  return std::unexpected("expected a mapping or a sequence of mappings as the value of a merge key" +
                         yaml_location(value.properties));
}

std::expected<std::optional<YamlMappingEntries::Entry>, std::string> YamlMappingEntries::next() {
  while (own_ < mapping_->items.size()) {
    const std::size_t i = own_++;
    const std::string& key = mapping_->keys[i];
    const YamlProperties& key_properties = key_properties_of(*mapping_, i);
    if (is_merge_key(key, key_properties)) {
      if (auto queued = queue_merge(mapping_->items[i]); !queued) return std::unexpected(std::move(queued.error()));
      continue;
    }
    if (!seen_.insert(key).second) {
      return std::unexpected(fmt::format("duplicate key `{}`{}", key, yaml_location(key_properties)));
    }
    return Entry{&key, &key_properties, &mapping_->items[i]};
  }
  while (!merged_.empty()) {
    const Entry entry = merged_.front();
    merged_.pop_front();
    if (seen_.insert(*entry.key).second) return entry;
  }
  return std::optional<Entry>();
}

}  // namespace tavik_feature_toggles
