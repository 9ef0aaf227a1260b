/*
 * Checks how a raw variant becomes a typed field, in three stages. from_variant turns the variant
 * into a Value, to_cim_type recasts that to the property's declared type, and the field readers
 * accept it only if it suits the field. Each stage can refuse its input, and the caller sees a
 * result without a value.
 */
#include "orsane_machine_info/wmi_values.hpp"

#include <gtest/gtest.h>

namespace orsane_machine_info::wmi {
namespace {

// Runs the first two stages in order; an error from the first is returned as it is and the second
// never runs.
std::expected<Value, ConversionError> staged(const Variant& variant, std::uint32_t cim) {
  auto value = from_variant(variant);
  if (!value) return value;
  return to_cim_type(std::move(*value), cim);
}

TEST(VariantStage, ConvertsOrRefusesEachType) {
  EXPECT_EQ(from_variant(Variant::boolean(true))->data, Value{true}.data);
  // A true VARIANT_BOOL has all 16 bits set. Other non-zero numbers, such as the 5 below, are
  // refused and not read as true.
  EXPECT_EQ(from_variant({.vt = VT_BOOL, .integer = 0xFFFF})->data, Value{true}.data);
  EXPECT_EQ(from_variant(Variant::boolean(false))->data, Value{false}.data);
  EXPECT_FALSE(from_variant({.vt = VT_BOOL, .integer = 5}).has_value());
  // An unpaired surrogate has no UTF-8 form, so it becomes U+FFFD, the bytes EF BF BD, and the
  // text around it survives.
  EXPECT_EQ(from_variant(Variant::bstr(u"a\xD800z"))->data, Value{std::string("a\xEF\xBF\xBDz")}.data);
  EXPECT_EQ(from_variant({.vt = VT_BSTR})->data, Value{std::string()}.data);  // null BSTR
  EXPECT_EQ(from_variant(Variant::bstr(u"\U0001F600"))->data, Value{std::string("\xF0\x9F\x98\x80")}.data);
  EXPECT_FALSE(from_variant({.vt = VT_UNKNOWN}).has_value());
  EXPECT_FALSE(from_variant({.vt = VT_DATE}).has_value());
  EXPECT_FALSE(from_variant({.vt = 22}).has_value());
  EXPECT_FALSE(from_variant({.vt = VT_ARRAY | VT_I4}).has_value());  // null array
  const auto list = from_variant({.vt = VT_ARRAY | VT_I4, .elements = std::vector{Variant::i4(1), Variant::i4(-2)}});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(std::get<List>(list->data).size(), 2u);
}

TEST(CimStage, TextParsesForNumbersAndIntegersCastByWidth) {
  EXPECT_EQ(staged(Variant::bstr(u"17179869184"), CIM_UINT64)->data, (Value{Unsigned{17179869184ull, 64}}.data));
  EXPECT_FALSE(staged(Variant::bstr(u"12a"), CIM_UINT64).has_value());
  // Text is range checked: 70000 exceeds 65535 and is refused, whereas an integer that is too wide
  // is cut to size further down.
  EXPECT_FALSE(staged(Variant::bstr(u"70000"), CIM_UINT16).has_value());
  EXPECT_EQ(staged(Variant::bstr(u"20230101000000.000000+000"), CIM_DATETIME)->data,
            Value{std::string("20230101000000.000000+000")}.data);
  // A 32-bit unsigned property delivered in a signed VARIANT keeps its bits.
  EXPECT_EQ(staged(Variant::i4(-1), CIM_UINT32)->data, (Value{Unsigned{4294967295u, 32}}.data));
  // The cast keeps the low 16 bits, so 0x1FFFF becomes 0xFFFF.
  EXPECT_EQ(staged({.vt = VT_UI4, .integer = 0x1FFFF}, CIM_UINT16)->data, (Value{Unsigned{0xFFFF, 16}}.data));
  EXPECT_EQ(staged({.vt = VT_UI2, .integer = 65}, CIM_CHAR16)->data, Value{std::string("A")}.data);
  EXPECT_EQ(staged(Variant::null(), CIM_UINT32)->data, Value{Null{}}.data);
  EXPECT_FALSE(staged(Variant::boolean(true), CIM_STRING).has_value());
  EXPECT_FALSE(staged(Variant::i4(1), CIM_STRING).has_value());
  // With the array flag, null turns into an empty list and a single value into a list of one.
  EXPECT_EQ(std::get<List>(staged(Variant::null(), CIM_FLAG_ARRAY | CIM_UINT16)->data).size(), 0u);
  EXPECT_EQ(std::get<List>(staged(Variant::i4(3), CIM_FLAG_ARRAY | CIM_UINT16)->data).size(), 1u);
}

TEST(FieldStage, TakesOnlyValuesOfTheFieldsType) {
  EXPECT_EQ(unsigned32(Value{Signed{5, 32}}), 5u);
  // A signed value passes only when it is not negative; it is never reinterpreted as a large
  // unsigned one.
  EXPECT_FALSE(unsigned32(Value{Signed{-1, 32}}).has_value());
  EXPECT_FALSE(unsigned32(Value{Unsigned{1ull << 32, 64}}).has_value());
  EXPECT_FALSE(unsigned32(Value{Null{}}).has_value());
  EXPECT_FALSE(unsigned32(Value{Real{1.0, 64}}).has_value());
  EXPECT_EQ(unsigned64(Value{Unsigned{1ull << 40, 64}}), 1ull << 40);
  EXPECT_FALSE(unsigned64(Value{Signed{-3, 64}}).has_value());
  // value() shows that the read succeeded and holds an absent text, which differs from the refusal
  // checked below.
  EXPECT_EQ(optional_text(Value{Null{}}).value(), std::nullopt);
  EXPECT_EQ(optional_text(Value{Empty{}}).value(), std::nullopt);
  EXPECT_FALSE(optional_text(Value{Signed{1, 32}}).has_value());
  EXPECT_FALSE(required_text(Value{Null{}}).has_value());
  EXPECT_FALSE(boolean(Value{Signed{1, 32}}).has_value());
  const auto even = [](std::uint16_t c) { return c % 2 == 0; };
  EXPECT_EQ(code(Value{Unsigned{24, 16}}, even), 24u);
  EXPECT_FALSE(code(Value{Unsigned{23, 16}}, even).has_value());
  // 65536 cut to 16 bits would be 0, which is even, so the range has to be checked before the
  // predicate sees the number.
  EXPECT_FALSE(code(Value{Unsigned{65536, 32}}, even).has_value());
}

}  // namespace
}  // namespace orsane_machine_info::wmi
