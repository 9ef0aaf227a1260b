#pragma once
// Builds the field-by-field debug text of a record, in the form logs use
// everywhere in the back-end API: `Name { field: value, other: value }`.
// Objects show their own debug text; absent ones show as None.

#include <fmt/format.h>

#include <array>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavik_render_backend_api::detail {

template <typename T>
concept HasDebugText = requires(const T& value) {
  { value.debug_text() } -> std::convertible_to<std::string>;
};

// Overloaded per record type where the record is declared; found by lookup at instantiation.
template <typename T>
concept HasFreeDebugText = requires(const T& value) {
  { debug_text(value) } -> std::convertible_to<std::string>;
};

template <typename T>
std::string debug_value(const T& value);

template <typename T>
std::string debug_sequence(const T& items) {
  std::string text = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += ", ";
    first = false;
    text += debug_value(item);
  }
  return text + "]";
}

template <typename T>
std::string debug_value(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    return fmt::format("{}", +value);  // u8 as a number, not a character
  } else if constexpr (std::is_floating_point_v<T>) {
    return fmt::format("{}", value);
  } else if constexpr (requires {
                         typename T::element_type;
                         value.get();
                       }) {
    return value ? debug_value(*value) : std::string("None");
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    return value ? fmt::format("Some({})", debug_value(*value)) : std::string("None");
  } else if constexpr (HasDebugText<T>) {
    return value.debug_text();
  } else if constexpr (HasFreeDebugText<T>) {
    return debug_text(value);
  } else if constexpr (requires {
                         value.begin();
                         value.end();
                       }) {
    return debug_sequence(value);
  } else {
    static_assert(sizeof(T) == 0, "no debug form for this type");
  }
}

class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : text_(name) {}

  template <typename T>
  DebugStruct& field(std::string_view name, const T& value) {
    return raw_field(name, debug_value(value));
  }
  DebugStruct& raw_field(std::string_view name, std::string_view text) {
    text_ += empty_ ? " { " : ", ";
    empty_ = false;
    text_ += name;
    text_ += ": ";
    text_ += text;
    return *this;
  }
  std::string finish() const { return empty_ ? text_ : text_ + " }"; }

 private:
  std::string text_;
  bool empty_ = true;
};

}  // namespace tavik_render_backend_api::detail
