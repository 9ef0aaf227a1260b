#include "tavik_feature_toggles/yaml_tree.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "tavik_foundation/utf8.hpp"

namespace tavik_feature_toggles {
namespace {

struct ConversionBudget {
  std::size_t nodes_left = kMaxYamlNodes;
};

bool tagged_as_text(const std::string& tag) {
  // yaml-cpp marks quoted and block scalars with the non-specific tag "!".
  return tag == "!" || tag == "tag:yaml.org,2002:str";
}

std::expected<YamlNode, std::string> convert(const YAML::Node& node, std::size_t depth, ConversionBudget& budget) {
  if (depth > kMaxYamlDepth) {
    return std::unexpected(fmt::format("nesting deeper than {} levels", kMaxYamlDepth));
  }
  if (budget.nodes_left == 0) {
    return std::unexpected(fmt::format("more than {} nodes (after resolving aliases)", kMaxYamlNodes));
  }
  --budget.nodes_left;

  YamlNode out;
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      out.kind = YamlNode::Kind::Null;
      return out;
    case YAML::NodeType::Scalar:
      out.kind = YamlNode::Kind::Scalar;
      out.text = node.Scalar();
      out.quoted = tagged_as_text(node.Tag());
      return out;
    case YAML::NodeType::Sequence:
      out.kind = YamlNode::Kind::Sequence;
      for (const YAML::Node& item : node) {
        auto converted = convert(item, depth + 1, budget);
        if (!converted) return converted;
        out.items.push_back(std::move(*converted));
      }
      return out;
    case YAML::NodeType::Map:
      out.kind = YamlNode::Kind::Mapping;
      for (const auto& entry : node) {
        if (!entry.first.IsScalar() && !entry.first.IsNull()) {
          return std::unexpected(std::string("a mapping key is not text"));
        }
        auto value = convert(entry.second, depth + 1, budget);
        if (!value) return value;
        out.keys.push_back(entry.first.IsNull() ? std::string() : entry.first.Scalar());
        out.items.push_back(std::move(*value));
      }
      return out;
  }
  return std::unexpected(std::string("unknown YAML node"));
}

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
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < digits.size() &&
                          digits[exponent + 1] == '-';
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
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (documents.empty()) return YamlNode{};
  if (documents.size() > 1) {
    return std::unexpected(std::string("deserializing from YAML containing more than one document is not supported"));
  }
  ConversionBudget budget;
  try {
    return convert(documents.front(), 1, budget);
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
    case YamlNode::Kind::Null:
      return Json(nullptr);
    case YamlNode::Kind::Scalar:
      return node.quoted ? Json(node.text) : resolve_plain_scalar(node.text);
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
    case YamlNode::Kind::Null:
      return "null";
    case YamlNode::Kind::Scalar:
      return fmt::format("a scalar \"{}\"", node.text);
    case YamlNode::Kind::Sequence:
      return "a sequence";
    case YamlNode::Kind::Mapping:
      return "a mapping";
  }
  return "a node";
}

}  // namespace tavik_feature_toggles
