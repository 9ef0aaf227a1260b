#include "orsane_machine_info/wmi_values.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include <tavik_foundation/utf8.hpp>

namespace orsane_machine_info::wmi {
namespace {

std::unexpected<ConversionError> fail(std::string message) {
  return std::unexpected(ConversionError{std::move(message)});
}

// The numeric CIM types: what a value is cast to.
struct NumericTarget {
  enum { SignedInt, UnsignedInt, Float } sort;
  int bits;
};
std::optional<NumericTarget> numeric_target(std::uint32_t cim) {
  switch (cim) {
    case CIM_SINT8: return NumericTarget{NumericTarget::SignedInt, 8};
    case CIM_SINT16: return NumericTarget{NumericTarget::SignedInt, 16};
    case CIM_SINT32: return NumericTarget{NumericTarget::SignedInt, 32};
    case CIM_SINT64: return NumericTarget{NumericTarget::SignedInt, 64};
    case CIM_UINT8: return NumericTarget{NumericTarget::UnsignedInt, 8};
    case CIM_UINT16: return NumericTarget{NumericTarget::UnsignedInt, 16};
    case CIM_UINT32: return NumericTarget{NumericTarget::UnsignedInt, 32};
    case CIM_UINT64: return NumericTarget{NumericTarget::UnsignedInt, 64};
    case CIM_REAL32: return NumericTarget{NumericTarget::Float, 32};
    case CIM_REAL64: return NumericTarget{NumericTarget::Float, 64};
    default: return std::nullopt;
  }
}

std::int64_t wrap_signed(std::uint64_t bits_value, int bits) {
  if (bits == 64) return static_cast<std::int64_t>(bits_value);
  const std::uint64_t mask = (1ull << bits) - 1;
  const std::uint64_t v = bits_value & mask;
  const std::uint64_t sign = 1ull << (bits - 1);
  return static_cast<std::int64_t>((v ^ sign) - sign);
}
std::uint64_t wrap_unsigned(std::uint64_t bits_value, int bits) {
  return bits == 64 ? bits_value : bits_value & ((1ull << bits) - 1);
}

// A real cast to an integer saturates at the type's ends; NaN gives 0.
template <class T>
T saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

Value cast(const Value& value, NumericTarget target) {
  std::uint64_t raw = 0;
  double real = 0;
  bool is_real = false;
  if (const auto* s = std::get_if<Signed>(&value.data))
    raw = static_cast<std::uint64_t>(s->value), real = static_cast<double>(s->value);
  if (const auto* u = std::get_if<Unsigned>(&value.data)) raw = u->value, real = static_cast<double>(u->value);
  if (const auto* r = std::get_if<Real>(&value.data)) real = r->value, is_real = true;
  switch (target.sort) {
    case NumericTarget::Float:
      return Value{Real{target.bits == 32 ? static_cast<double>(static_cast<float>(real)) : real, target.bits}};
    case NumericTarget::SignedInt: {
      if (is_real) {
        const auto bounded = target.bits == 64   ? saturate<std::int64_t>(real)
                             : target.bits == 32 ? saturate<std::int32_t>(real)
                             : target.bits == 16 ? saturate<std::int16_t>(real)
                                                 : saturate<std::int8_t>(real);
        return Value{Signed{bounded, target.bits}};
      }
      return Value{Signed{wrap_signed(raw, target.bits), target.bits}};
    }
    case NumericTarget::UnsignedInt: {
      if (is_real) {
        const auto bounded = target.bits == 64   ? saturate<std::uint64_t>(real)
                             : target.bits == 32 ? saturate<std::uint32_t>(real)
                             : target.bits == 16 ? saturate<std::uint16_t>(real)
                                                 : saturate<std::uint8_t>(real);
        return Value{Unsigned{bounded, target.bits}};
      }
      return Value{Unsigned{wrap_unsigned(raw, target.bits), target.bits}};
    }
  }
  return value;
}

std::expected<Value, ConversionError> parse(const std::string& text, NumericTarget target) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (target.sort == NumericTarget::Float) {
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (text.empty() || error != std::errc{} || end != last) return fail("not a number: " + text);
    return cast(Value{Real{value, 64}}, target);
  }
  if (target.sort == NumericTarget::SignedInt) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    const std::int64_t low = target.bits == 64 ? INT64_MIN : -(1ll << (target.bits - 1));
    const std::int64_t high = target.bits == 64 ? INT64_MAX : (1ll << (target.bits - 1)) - 1;
    if (text.empty() || error != std::errc{} || end != last || value < low || value > high) {
      return fail("not a number of its type: " + text);
    }
    return Value{Signed{value, target.bits}};
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.empty() || error != std::errc{} || end != last || (target.bits < 64 && value >> target.bits != 0)) {
    return fail("not a number of its type: " + text);
  }
  return Value{Unsigned{value, target.bits}};
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      tavik_foundation::append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      tavik_foundation::append_code_point(out, 0xFFFD);
    } else {
      tavik_foundation::append_code_point(out, unit);
    }
  }
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (byte < 0x80) {
      c = byte;
    } else if ((byte >> 5) == 0x6 && i + 1 < text.size()) {
      c = ((byte & 0x1F) << 6) | (text[i + 1] & 0x3F), length = 2;
    } else if ((byte >> 4) == 0xE && i + 2 < text.size()) {
      c = ((byte & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F), length = 3;
    } else if ((byte >> 3) == 0x1E && i + 3 < text.size()) {
      c = ((byte & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
      length = 4;
    }
    i += length;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::expected<Value, ConversionError> from_variant(const Variant& v) {
  if (v.vt & VT_ARRAY) {
    if (!v.elements) return fail("null array");
    List list;
    for (Variant element : *v.elements) {
      element.vt = static_cast<std::uint16_t>(v.vt & ~VT_ARRAY);
      auto converted = from_variant(element);
      if (!converted) return std::unexpected(converted.error());
      list.push_back(std::move(*converted));
    }
    return Value{std::move(list)};
  }
  const auto raw = static_cast<std::uint64_t>(v.integer);
  switch (v.vt) {
    case VT_EMPTY: return Value{Empty{}};
    case VT_NULL: return Value{Null{}};
    case VT_I1: return Value{Signed{wrap_signed(raw, 8), 8}};
    case VT_I2: return Value{Signed{wrap_signed(raw, 16), 16}};
    case VT_I4: return Value{Signed{wrap_signed(raw, 32), 32}};
    case VT_I8: return Value{Signed{v.integer, 64}};
    case VT_UI1: return Value{Unsigned{wrap_unsigned(raw, 8), 8}};
    case VT_UI2: return Value{Unsigned{wrap_unsigned(raw, 16), 16}};
    case VT_UI4: return Value{Unsigned{wrap_unsigned(raw, 32), 32}};
    case VT_UI8: return Value{Unsigned{raw, 64}};
    case VT_R4: return Value{Real{static_cast<double>(static_cast<float>(v.real)), 32}};
    case VT_R8: return Value{Real{v.real, 64}};
    case VT_BSTR: return Value{v.text ? utf8_from_utf16(*v.text) : std::string()};
    case VT_BOOL: {
      const auto word = static_cast<std::int16_t>(v.integer);
      if (word == 0) return Value{false};
      if (word == -1) return Value{true};
      return fail(fmt::format("not a VARIANT_BOOL: {}", v.integer));
    }
    case VT_UNKNOWN:
      if (v.object == nullptr) return fail("null object");
      return Value{Object{v.object}};
    default: return fail(fmt::format("unsupported VARIANT type {}", v.vt));
  }
}

std::expected<Value, ConversionError> to_cim_type(Value value, std::uint32_t cim_type) {
  if (std::holds_alternative<Empty>(value.data) || std::holds_alternative<Null>(value.data)) {
    if (cim_type & CIM_FLAG_ARRAY) return Value{List{}};
    return value;
  }
  if (cim_type & CIM_FLAG_ARRAY) {
    const std::uint32_t element_type = cim_type & ~CIM_FLAG_ARRAY;
    List elements;
    if (auto* list = std::get_if<List>(&value.data)) {
      elements = std::move(*list);
    } else {
      elements.push_back(std::move(value));
    }
    List out;
    for (auto& element : elements) {
      auto converted = to_cim_type(std::move(element), element_type);
      if (!converted) return converted;
      out.push_back(std::move(*converted));
    }
    return Value{std::move(out)};
  }
  const auto target = numeric_target(cim_type);
  if (const auto* text = std::get_if<std::string>(&value.data)) {
    if (target) return parse(*text, *target);
    if (cim_type == CIM_STRING || cim_type == CIM_DATETIME || cim_type == CIM_REFERENCE || cim_type == CIM_CHAR16) {
      return value;
    }
    return fail("text for a CIM type that is not text");
  }
  const bool is_number = std::holds_alternative<Signed>(value.data) || std::holds_alternative<Unsigned>(value.data) ||
                         std::holds_alternative<Real>(value.data);
  if (is_number && target) return cast(value, *target);
  if (is_number && cim_type == CIM_CHAR16 && !std::holds_alternative<Real>(value.data)) {
    const auto unit = static_cast<char16_t>(std::get_if<Signed>(&value.data) ? std::get<Signed>(value.data).value
                                                                             : std::get<Unsigned>(value.data).value);
    return Value{utf8_from_utf16(std::u16string_view(&unit, 1))};
  }
  if (std::holds_alternative<bool>(value.data) && cim_type == CIM_BOOLEAN) return value;
  if (std::holds_alternative<Object>(value.data) && cim_type == CIM_OBJECT) return value;
  return fail(fmt::format("value does not fit CIM type {}", cim_type));
}

std::expected<std::string, ConversionError> required_text(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value.data)) return *text;
  return fail("expected text");
}

std::expected<std::optional<std::string>, ConversionError> optional_text(const Value& value) {
  if (std::holds_alternative<Null>(value.data) || std::holds_alternative<Empty>(value.data)) {
    return std::optional<std::string>();
  }
  if (const auto* text = std::get_if<std::string>(&value.data)) return std::optional(*text);
  return fail("expected text or nothing");
}

namespace {
std::optional<std::uint64_t> non_negative_integer(const Value& value) {
  if (const auto* s = std::get_if<Signed>(&value.data)) {
    if (s->value >= 0) return static_cast<std::uint64_t>(s->value);
  }
  if (const auto* u = std::get_if<Unsigned>(&value.data)) return u->value;
  return std::nullopt;
}
}  // namespace

std::expected<std::uint32_t, ConversionError> unsigned32(const Value& value) {
  const auto number = non_negative_integer(value);
  if (!number || *number > 0xFFFFFFFFull) return fail("expected an unsigned 32-bit integer");
  return static_cast<std::uint32_t>(*number);
}

std::expected<std::uint64_t, ConversionError> unsigned64(const Value& value) {
  const auto number = non_negative_integer(value);
  if (!number) return fail("expected an unsigned integer");
  return *number;
}

std::expected<bool, ConversionError> boolean(const Value& value) {
  if (const auto* b = std::get_if<bool>(&value.data)) return *b;
  return fail("expected a boolean");
}

std::expected<std::uint16_t, ConversionError> code(const Value& value, bool (*is_member)(std::uint16_t)) {
  const auto number = non_negative_integer(value);
  if (!number || *number > 0xFFFF || !is_member(static_cast<std::uint16_t>(*number))) {
    return fail("not a code of its set");
  }
  return static_cast<std::uint16_t>(*number);
}

}  // namespace orsane_machine_info::wmi
