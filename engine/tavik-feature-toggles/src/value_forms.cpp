#include "tavik_feature_toggles/value_forms.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "tavik_feature_toggles/form_definitions.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_feature_toggles {

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

std::string invalid_type(const YamlNode& node, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_yaml(node), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json(value), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

namespace detail {

template <typename I>
FormResult<I> integer_from_json(const Json& json, std::string_view type_name) {
  using Limits = std::numeric_limits<I>;
  if (json.is_number_unsigned()) {
    const std::uint64_t value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(Limits::max())) return std::unexpected(invalid_value(json, type_name));
    return static_cast<I>(value);
  }
  if (json.is_number_integer()) {
    const std::int64_t value = json.get<std::int64_t>();
    if (value < 0 && !Limits::is_signed) return std::unexpected(invalid_value(json, type_name));
    if constexpr (Limits::is_signed) {
      if (value < static_cast<std::int64_t>(Limits::min()) || value > static_cast<std::int64_t>(Limits::max())) {
        return std::unexpected(invalid_value(json, type_name));
      }
    } else {
      if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(Limits::max())) {
        return std::unexpected(invalid_value(json, type_name));
      }
    }
    return static_cast<I>(value);
  }
  return std::unexpected(invalid_type(json, type_name));
}

template FormResult<std::uint32_t> integer_from_json(const Json&, std::string_view);
template FormResult<std::uint64_t> integer_from_json(const Json&, std::string_view);
template FormResult<std::int32_t> integer_from_json(const Json&, std::string_view);
template FormResult<std::int64_t> integer_from_json(const Json&, std::string_view);

float narrow_to_float(double value) {
  // The midpoint between the largest float and the next power of two: at and
  // beyond it, round-to-nearest gives an infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

template <typename I, typename Named>
Json IntegerForm<I, Named>::to_json(const I& value) {
  return Json(value);
}

template <typename I, typename Named>
FormResult<I> IntegerForm<I, Named>::from_json(const Json& json) {
  return integer_from_json<I>(json, Named::type_name());
}

template <typename I, typename Named>
FormResult<I> IntegerForm<I, Named>::from_yaml(const YamlNode& node) {
  return from_yaml_via_json<I>(node);
}

template struct IntegerForm<std::uint32_t, ToggleValue<std::uint32_t>>;
template struct IntegerForm<std::uint64_t, ToggleValue<std::uint64_t>>;
template struct IntegerForm<std::int32_t, ToggleValue<std::int32_t>>;
template struct IntegerForm<std::int64_t, ToggleValue<std::int64_t>>;

template <typename F>
Json FloatForm<F>::to_json(const F& value) {
  return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr);
}

template <typename F>
FormResult<F> FloatForm<F>::from_json(const Json& json) {
  if (json.is_number_unsigned()) return static_cast<F>(json.get<std::uint64_t>());
  if (json.is_number_integer()) return static_cast<F>(json.get<std::int64_t>());
  if (json.is_number_float()) {
    if constexpr (std::is_same_v<F, float>) {
      return narrow_to_float(json.get<double>());
    } else {
      return json.get<double>();
    }
  }
  return std::unexpected(invalid_type(json, std::is_same_v<F, float> ? "f32" : "f64"));
}

template <typename F>
FormResult<F> FloatForm<F>::from_yaml(const YamlNode& node) {
  return from_yaml_via_json<F>(node);
}

template struct FloatForm<float>;
template struct FloatForm<double>;

}  // namespace detail

Json ToggleValue<bool>::to_json(const bool& value) { return Json(value); }
Json ToggleValue<bool>::json_schema() { return Json{{"type", "boolean"}}; }

Json ToggleValue<std::uint32_t>::json_schema() {
  return Json{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}};
}
Json ToggleValue<std::uint64_t>::json_schema() {
  return Json{{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}};
}
Json ToggleValue<std::int32_t>::json_schema() { return Json{{"type", "integer"}, {"format", "int32"}}; }
Json ToggleValue<std::int64_t>::json_schema() { return Json{{"type", "integer"}, {"format", "int64"}}; }
Json ToggleValue<float>::json_schema() { return Json{{"type", "number"}, {"format", "float"}}; }
Json ToggleValue<double>::json_schema() { return Json{{"type", "number"}, {"format", "double"}}; }

Json ToggleValue<Usize>::to_json(const Usize& value) { return Json(std::size_t{value}); }

FormResult<Usize> ToggleValue<Usize>::from_json(const Json& json) {
  auto value = detail::integer_from_json<std::uint64_t>(json, "usize");
  if (!value) return std::unexpected(std::move(value.error()));
  return Usize(*value);
}

FormResult<Usize> ToggleValue<Usize>::from_yaml(const YamlNode& node) { return from_yaml_via_json<Usize>(node); }

Json ToggleValue<Usize>::json_schema() { return Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}; }

Json ToggleValue<std::string>::to_json(const std::string& value) { return Json(value); }
Json ToggleValue<std::string>::json_schema() { return Json{{"type", "string"}}; }

Json ToggleValue<std::filesystem::path>::to_json(const std::filesystem::path& value) { return Json(value.string()); }
Json ToggleValue<std::filesystem::path>::json_schema() { return Json{{"type", "string"}}; }

FormResult<std::chrono::nanoseconds> ToggleValue<std::chrono::nanoseconds>::from_yaml(const YamlNode& node) {
  return from_yaml_via_json<std::chrono::nanoseconds>(node);
}

FormResult<bool> ToggleValue<bool>::from_json(const Json& json) {
  if (!json.is_boolean()) return std::unexpected(invalid_type(json, "a boolean"));
  return json.get<bool>();
}

FormResult<bool> ToggleValue<bool>::from_yaml(const YamlNode& node) {
  if (node.is_scalar() && !node.quoted) {
    std::string lower = node.text;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "true" || lower == "yes" || lower == "on" || lower == "y") return true;
    if (lower == "false" || lower == "no" || lower == "off" || lower == "n") return false;
  }
  return std::unexpected(invalid_type(node, "a boolean"));
}

FormResult<std::string> ToggleValue<std::string>::from_json(const Json& json) {
  if (!json.is_string()) return std::unexpected(invalid_type(json, "a string"));
  return json.get<std::string>();
}

FormResult<std::string> ToggleValue<std::string>::from_yaml(const YamlNode& node) {
  if (!node.is_scalar()) return std::unexpected(invalid_type(node, "a string"));
  return node.text;
}

FormResult<std::filesystem::path> ToggleValue<std::filesystem::path>::from_json(const Json& json) {
  if (!json.is_string()) return std::unexpected(invalid_type(json, "path string"));
  return std::filesystem::path(json.get<std::string>());
}

FormResult<std::filesystem::path> ToggleValue<std::filesystem::path>::from_yaml(const YamlNode& node) {
  if (!node.is_scalar()) return std::unexpected(invalid_type(node, "path string"));
  return std::filesystem::path(node.text);
}

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

FormResult<std::chrono::nanoseconds> time_span(const Json& secs_json, const Json& nanos_json) {
  auto secs = detail::integer_from_json<std::uint64_t>(secs_json, "u64");
  if (!secs) return std::unexpected(std::move(secs.error()));
  auto nanos = detail::integer_from_json<std::uint32_t>(nanos_json, "u32");
  if (!nanos) return std::unexpected(std::move(nanos.error()));
  // The span is held as signed 64-bit nanoseconds (about 292 years).
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (*secs > kMax / kNanosPerSecond || *secs * kNanosPerSecond > kMax - *nanos) {
    return std::unexpected(std::string("overflow in time span"));
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(*secs * kNanosPerSecond + *nanos));
}

}  // namespace

Json ToggleValue<std::chrono::nanoseconds>::to_json(const std::chrono::nanoseconds& value) {
  TAVIK_ASSERT(value.count() >= 0, "a time span toggle holds a negative span");
  const auto count = static_cast<std::uint64_t>(value.count());
  return Json{{"secs", count / kNanosPerSecond}, {"nanos", static_cast<std::uint32_t>(count % kNanosPerSecond)}};
}

FormResult<std::chrono::nanoseconds> ToggleValue<std::chrono::nanoseconds>::from_json(const Json& json) {
  if (json.is_object()) {
    for (std::string_view field : {"secs", "nanos"}) {
      if (!json.contains(field)) return std::unexpected(fmt::format("missing field `{}`", field));
    }
    return time_span(json.at("secs"), json.at("nanos"));
  }
  if (json.is_array()) {
    if (json.size() != 2) return std::unexpected(invalid_length(json.size(), "struct Duration with 2 elements"));
    return time_span(json[0], json[1]);
  }
  return std::unexpected(invalid_type(json, "struct Duration"));
}

Json ToggleValue<std::chrono::nanoseconds>::json_schema() {
  return Json{
      {"type", "object"},
      {"required", Json::array({"secs", "nanos"})},
      {"properties",
       {{"secs", ToggleValue<std::uint64_t>::json_schema()}, {"nanos", ToggleValue<std::uint32_t>::json_schema()}}}};
}

}  // namespace tavik_feature_toggles
