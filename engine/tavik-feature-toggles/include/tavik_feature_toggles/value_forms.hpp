#pragma once
// The value forms of feature toggles: for every value type a toggle can hold,
// one specialisation of `ToggleValue<T>` says how the value is named, written
// as JSON, read from JSON and from YAML, described as a JSON schema and
// compared with the retail value. The typed toggle is generic over these
// forms, so declaring a new value type is one specialisation next to the type
// (see flag_set_form.hpp, enum_form.hpp and record_form.hpp for the helpers
// that make flag sets, enumerations and records one table each).
//
// This header provides the generic forms: bool, f32, f64, u32, u64, usize,
// i32, i64, text, file path, time span, and optional values, fixed-size arrays and lists
// of any value type. All functions are pure.
//
// Only the forms' declarations are here, with JSON forward-declared, since
// every reader of a toggle sees them: the scalar forms are compiled into the
// library, and the bodies of the templates are in form_definitions.hpp, which
// the units that define toggles (define_feature_toggle.hpp) or call forms
// directly include.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_feature_toggles/yaml_tree.hpp"

namespace tavik_feature_toggles {

using Json = nlohmann::ordered_json;

// A converted value, or the reader's error text.
template <typename T>
using FormResult = std::expected<T, std::string>;

// The value form of `T`. Specialise it with these static members:
//   std::string type_name();                 full type path, e.g. "u32", "tavik_logging::LogLevelFeature"
//   Json to_json(const T&);                  never fails
//   FormResult<T> from_json(const Json&);    refusals as "invalid type: ..., expected ..."
//   FormResult<T> from_yaml(const YamlNode&);
//   Json json_schema();
//   bool equal(const T&, const T&);          the equality of `is_retail`
template <typename T>
struct ToggleValue;

class SchemaGenerator;

// The JSON results are checked through `decltype`, which alone may name a call
// returning the incomplete `Json` of a unit that only reads toggles.
template <typename T>
concept ToggleValueType = requires(const T& value, const Json& json, const YamlNode& yaml) {
  { ToggleValue<T>::type_name() } -> std::convertible_to<std::string>;
  requires std::same_as<decltype(ToggleValue<T>::to_json(value)), Json>;
  { ToggleValue<T>::from_json(json) } -> std::same_as<FormResult<T>>;
  { ToggleValue<T>::from_yaml(yaml) } -> std::same_as<FormResult<T>>;
  requires std::same_as<decltype(ToggleValue<T>::json_schema()), Json>;
  { ToggleValue<T>::equal(value, value) } -> std::same_as<bool>;
};

// Error texts of the readers, shared by every form so refusals read alike.
// "boolean `true`", "integer `-1`", "floating point `2.5`", "string \"x\"", "null", "a sequence", "a map".
std::string describe_json(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_type(const YamlNode& node, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// Reads YAML through the JSON form: scalars resolve by the YAML core schema,
// quoted scalars stay strings. The form of every type whose YAML and JSON
// shapes agree.
template <typename T>
FormResult<T> from_yaml_via_json(const YamlNode& node);

// ---------------------------------------------------------------------------
// Scalars

template <>
struct ToggleValue<bool> {
  static std::string type_name() { return "bool"; }
  static Json to_json(const bool& value);
  static FormResult<bool> from_json(const Json& json);
  // The YAML booleans, plus yes/no, on/off and y/n in any case.
  static FormResult<bool> from_yaml(const YamlNode& node);
  static Json json_schema();
  static bool equal(const bool& a, const bool& b) { return a == b; }
};

namespace detail {

template <typename I>
FormResult<I> integer_from_json(const Json& json, std::string_view type_name);
extern template FormResult<std::uint32_t> integer_from_json(const Json&, std::string_view);
extern template FormResult<std::uint64_t> integer_from_json(const Json&, std::string_view);
extern template FormResult<std::int32_t> integer_from_json(const Json&, std::string_view);
extern template FormResult<std::int64_t> integer_from_json(const Json&, std::string_view);

// Compiled into the library for the integer types below.
template <typename I, typename Named>
struct IntegerForm {
  static Json to_json(const I& value);
  // Integers only, within the type's range: out of range is an invalid value,
  // a fraction an invalid type.
  static FormResult<I> from_json(const Json& json);
  static FormResult<I> from_yaml(const YamlNode& node);
  static bool equal(const I& a, const I& b) { return a == b; }
};

// Nearest single-precision value of a double; beyond the float range an
// infinity of the same sign (a plain cast would be undefined there).
float narrow_to_float(double value);

// Compiled into the library for float and double.
template <typename F>
struct FloatForm {
  // Non-finite values have no JSON form and are written as null.
  static Json to_json(const F& value);
  // Any JSON number, converted to the nearest value of F.
  static FormResult<F> from_json(const Json& json);
  static FormResult<F> from_yaml(const YamlNode& node);
  // Floating-point equality: a NaN equals nothing, 0.0 equals -0.0.
  static bool equal(const F& a, const F& b) { return a == b; }
};

}  // namespace detail

template <>
struct ToggleValue<std::uint32_t> : detail::IntegerForm<std::uint32_t, ToggleValue<std::uint32_t>> {
  static std::string type_name() { return "u32"; }
  static Json json_schema();
};

template <>
struct ToggleValue<std::uint64_t> : detail::IntegerForm<std::uint64_t, ToggleValue<std::uint64_t>> {
  static std::string type_name() { return "u64"; }
  static Json json_schema();
};

// The size type of a toggle value. Size-type toggles report "usize" and the
// schema format "uint" where 64-bit ones report "u64" and "uint64", but
// std::size_t and std::uint64_t are one C++ type here, so a size-type toggle
// holds this wrapper instead; it converts to and from std::size_t implicitly,
// so readers use it as a plain number.
class Usize {
 public:
  constexpr Usize() = default;
  constexpr Usize(std::size_t value) : value_(value) {}      // implicit: reads as a plain size
  constexpr operator std::size_t() const { return value_; }  // implicit: reads as a plain size

 private:
  std::size_t value_ = 0;
};

template <>
struct ToggleValue<Usize> {
  static std::string type_name() { return "usize"; }
  static Json to_json(const Usize& value);
  static FormResult<Usize> from_json(const Json& json);
  static FormResult<Usize> from_yaml(const YamlNode& node);
  static Json json_schema();
  static bool equal(const Usize& a, const Usize& b) { return std::size_t{a} == std::size_t{b}; }
};

template <>
struct ToggleValue<std::int32_t> : detail::IntegerForm<std::int32_t, ToggleValue<std::int32_t>> {
  static std::string type_name() { return "i32"; }
  static Json json_schema();
};

template <>
struct ToggleValue<std::int64_t> : detail::IntegerForm<std::int64_t, ToggleValue<std::int64_t>> {
  static std::string type_name() { return "i64"; }
  static Json json_schema();
};

template <>
struct ToggleValue<float> : detail::FloatForm<float> {
  static std::string type_name() { return "f32"; }
  static Json json_schema();
};

template <>
struct ToggleValue<double> : detail::FloatForm<double> {
  static std::string type_name() { return "f64"; }
  static Json json_schema();
};

// ---------------------------------------------------------------------------
// Text, paths, time spans

template <>
struct ToggleValue<std::string> {
  static std::string type_name() { return "std::string"; }
  static Json to_json(const std::string& value);
  static FormResult<std::string> from_json(const Json& json);
  // Any scalar, taken as written (a quoted scalar without its quotes). A null
  // scalar is no text: it is refused.
  static FormResult<std::string> from_yaml(const YamlNode& node);
  static Json json_schema();
  static bool equal(const std::string& a, const std::string& b) { return a == b; }
};

template <>
struct ToggleValue<std::filesystem::path> {
  static std::string type_name() { return "std::filesystem::path"; }
  static Json to_json(const std::filesystem::path& value);
  static FormResult<std::filesystem::path> from_json(const Json& json);
  static FormResult<std::filesystem::path> from_yaml(const YamlNode& node);
  static Json json_schema();
  // Component by component: "a//b" equals "a/b".
  static bool equal(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }
};

// A time span, written as {"secs": u64, "nanos": u32}; read from that object
// (both members required, nanos may exceed a second) or from [secs, nanos].
template <>
struct ToggleValue<std::chrono::nanoseconds> {
  static std::string type_name() { return "std::chrono::nanoseconds"; }
  static Json to_json(const std::chrono::nanoseconds& value);
  static FormResult<std::chrono::nanoseconds> from_json(const Json& json);
  static FormResult<std::chrono::nanoseconds> from_yaml(const YamlNode& node);
  static Json json_schema();
  static bool equal(const std::chrono::nanoseconds& a, const std::chrono::nanoseconds& b) { return a == b; }
};

// ---------------------------------------------------------------------------
// Compositions

// Absent is null in both forms; null is the only way to make a value absent.
template <ToggleValueType T>
struct ToggleValue<std::optional<T>> {
  static std::string type_name() { return "std::optional<" + std::string(ToggleValue<T>::type_name()) + ">"; }
  static Json to_json(const std::optional<T>& value);
  static FormResult<std::optional<T>> from_json(const Json& json);
  static FormResult<std::optional<T>> from_yaml(const YamlNode& node);
  static Json json_schema();
  static Json json_schema(SchemaGenerator& generator);
  static bool equal(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || ToggleValue<T>::equal(*a, *b);
  }
};

namespace detail {

template <typename T, typename Container>
bool elements_equal(const Container& a, const Container& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!ToggleValue<T>::equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace detail

template <ToggleValueType T>
struct ToggleValue<std::vector<T>> {
  static std::string type_name() { return "std::vector<" + std::string(ToggleValue<T>::type_name()) + ">"; }
  static Json to_json(const std::vector<T>& values);
  static FormResult<std::vector<T>> from_json(const Json& json);
  static FormResult<std::vector<T>> from_yaml(const YamlNode& node);
  static Json json_schema();
  static Json json_schema(SchemaGenerator& generator);
  static bool equal(const std::vector<T>& a, const std::vector<T>& b) { return detail::elements_equal<T>(a, b); }
};

template <ToggleValueType T, std::size_t N>
struct ToggleValue<std::array<T, N>> {
  static std::string type_name() {
    return "std::array<" + std::string(ToggleValue<T>::type_name()) + ", " + std::to_string(N) + ">";
  }
  static Json to_json(const std::array<T, N>& values);
  static FormResult<std::array<T, N>> from_json(const Json& json);
  static FormResult<std::array<T, N>> from_yaml(const YamlNode& node);
  static Json json_schema();
  static Json json_schema(SchemaGenerator& generator);
  static bool equal(const std::array<T, N>& a, const std::array<T, N>& b) { return detail::elements_equal<T>(a, b); }

 private:
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static FormResult<std::array<T, N>> to_array(FormResult<std::vector<T>> elements) {
    if (!elements) return std::unexpected(std::move(elements.error()));
    std::array<T, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = std::move((*elements)[i]);
    return values;
  }
};

}  // namespace tavik_feature_toggles
