#pragma once
// The conversion of management-interface property values into the machine
// records: a VARIANT-shaped value is turned into a plain value (stage 1),
// brought to the property's CIM type (stage 2), and taken by the record's
// field (stage 3). Any refusal fails the whole object, and with it its class.
// The stages are plain functions; whatever supplies the rows (the Windows
// management interface, or the Linux sources here) feeds them the same way.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orsane_machine_info::wmi {

// VARIANT type codes.
enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
};
inline constexpr std::uint16_t VT_ARRAY = 0x2000;

// CIM type codes.
enum CimType : std::uint32_t {
  CIM_SINT16 = 2,
  CIM_SINT32 = 3,
  CIM_REAL32 = 4,
  CIM_REAL64 = 5,
  CIM_STRING = 8,
  CIM_BOOLEAN = 11,
  CIM_OBJECT = 13,
  CIM_SINT8 = 16,
  CIM_UINT8 = 17,
  CIM_UINT16 = 18,
  CIM_UINT32 = 19,
  CIM_SINT64 = 20,
  CIM_UINT64 = 21,
  CIM_DATETIME = 101,
  CIM_REFERENCE = 102,
  CIM_CHAR16 = 103,
};
inline constexpr std::uint32_t CIM_FLAG_ARRAY = 0x2000;

// A VARIANT as the interface hands it over: the type code and its payload.
struct Variant {
  std::uint16_t vt = VT_EMPTY;
  std::int64_t integer = 0;  // every signed and unsigned integer type, and VT_BOOL's 16-bit word
  double real = 0;           // VT_R4, VT_R8
  std::optional<std::u16string> text = std::nullopt;            // VT_BSTR; nullopt is a null BSTR
  const void* object = nullptr;                                 // VT_UNKNOWN
  std::optional<std::vector<Variant>> elements = std::nullopt;  // with VT_ARRAY; nullopt is a null array

  static Variant null() { return {.vt = VT_NULL}; }
  static Variant bstr(std::u16string value) { return {.vt = VT_BSTR, .text = std::move(value)}; }
  static Variant i4(std::int32_t value) { return {.vt = VT_I4, .integer = value}; }
  static Variant ui4(std::uint32_t value) { return {.vt = VT_UI4, .integer = value}; }
  static Variant boolean(bool value) { return {.vt = VT_BOOL, .integer = value ? -1 : 0}; }
};

struct Empty {
  friend bool operator==(Empty, Empty) = default;
};
struct Null {
  friend bool operator==(Null, Null) = default;
};
struct Signed {
  std::int64_t value;
  int bits;
  friend bool operator==(Signed, Signed) = default;
};
struct Unsigned {
  std::uint64_t value;
  int bits;
  friend bool operator==(Unsigned, Unsigned) = default;
};
struct Real {
  double value;
  int bits;
  friend bool operator==(Real, Real) = default;
};
struct Object {
  const void* pointer;
  friend bool operator==(Object, Object) = default;
};
struct Value;
using List = std::vector<Value>;
struct Value {
  std::variant<Empty, Null, Signed, Unsigned, Real, std::string, bool, Object, List> data;
  friend bool operator==(const Value&, const Value&) = default;
};

struct ConversionError {
  std::string message;
  friend bool operator==(const ConversionError&, const ConversionError&) = default;
};

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);
std::u16string utf16_from_utf8(std::string_view text);

std::expected<Value, ConversionError> from_variant(const Variant& variant);
std::expected<Value, ConversionError> to_cim_type(Value value, std::uint32_t cim_type);

// Stage 3, one function per field type. A `nullopt` optional text is an absent field.
std::expected<std::string, ConversionError> required_text(const Value& value);
std::expected<std::optional<std::string>, ConversionError> optional_text(const Value& value);
std::expected<std::uint32_t, ConversionError> unsigned32(const Value& value);
std::expected<std::uint64_t, ConversionError> unsigned64(const Value& value);
std::expected<bool, ConversionError> boolean(const Value& value);
std::expected<std::uint16_t, ConversionError> code(const Value& value, bool (*is_member)(std::uint16_t));

}  // namespace orsane_machine_info::wmi
