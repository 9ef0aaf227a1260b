/*
 * Checks the value codec against bytes from a separate Python encoder, so a mistake shared by the
 * C++ reader and writer cannot hide. Python prints one hex line per case, and line i is matched by
 * position with entry i of a C++ table. Well-formed values must decode to the expected tree and
 * survive being encoded and decoded again. Malformed ones must come back as an error.
 */
#include "tavik_reflect/value_codec.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "python_encoder.hpp"

namespace {

using namespace tavik_reflect;
using tavik_reflect::decode_value;
using tavik_reflect::encode_value;

// Fields are set in the order given, which for the shuffled case must follow the encoded name list
// (velocity, force), not the order of the values.
ReflectedValue record(std::vector<std::pair<std::string, ReflectedValue>> fields) {
  StructValue value;
  for (auto& [name, field] : fields) value.set(name, std::move(field));
  return value;
}

ReflectedValue list(std::vector<ReflectedValue> values) { return ListValue{std::move(values)}; }

// The trees the Python encoder's cases describe, in the same order.
std::vector<ReflectedValue> expected_trees() {
  MapValue map;
  map.insert(ReflectedValue(std::string("b")), ReflectedValue(std::uint32_t{2}));
  map.insert(ReflectedValue(std::string("a")), ReflectedValue(std::uint32_t{1}));
  // Names and values are parallel lists: half_height pairs with 0.5 and radius with 0.25. The
  // tuple and unit variants leave the names empty.
  EnumValue capsule{"Capsule", VariantKind::Struct, {"half_height", "radius"}, {0.5f, 0.25f}};
  EnumValue some{"Some", VariantKind::Tuple, {}, {list({0.0f, 0.0f, 0.0f, 1.0f})}};
  EnumValue unit{"Dynamic", VariantKind::Unit, {}, {}};
  return {
      ReflectedValue(USize{0x0102030405060708}),
      ReflectedValue(std::uint8_t{0xFE}),
      ReflectedValue(std::uint16_t{0xBEEF}),
      ReflectedValue(std::uint32_t{4000000000u}),
      ReflectedValue(std::uint64_t{0xFFFFFFFFFFFFFFFFull}),
      ReflectedValue((u128{1} << 100) + 7),
      ReflectedValue(std::int8_t{-5}),
      ReflectedValue(std::int16_t{-30000}),
      ReflectedValue(std::int32_t{-2}),
      ReflectedValue(std::int64_t{std::numeric_limits<std::int64_t>::min()}),
      ReflectedValue(-((i128{1} << 90) + 3)),
      ReflectedValue(true),
      ReflectedValue(char32_t{0x1F600}),
      ReflectedValue(1.5f),
      ReflectedValue(-0.1),
      ReflectedValue(std::string("Grüße")),
      // Fields in any order, a repeated name keeps the later value; the name list gives the order.
      record({{"velocity", 1.5f}, {"force", 300.0f}}),
      ReflectedValue(capsule),
      ReflectedValue(some),
      ReflectedValue(unit),
      ReflectedValue(TupleStructValue{{std::string("Car")}}),
      ReflectedValue(TupleValue{{std::uint32_t{1}, false}}),
      list({}),
      ReflectedValue(map),
      // Bytes after the first complete value are not examined.
      ReflectedValue(std::uint32_t{7}),
  };
}

// Runs after the encoder's own text, so it can call record_raw and encode directly. An entry added
// here needs its tree at the same position in expected_trees, and one inserted before the map
// shifts the indices 16 and 23 that the test skips. In the shuffled record, force is written as
// 1.0 and later as 300.0, so 300.0 is expected.
constexpr const char* kCases = R"PY(
cases = [
    ("usize", 0x0102030405060708),
    ("u8", 0xFE), ("u16", 0xBEEF), ("u32", 4000000000), ("u64", 2**64 - 1), ("u128", 2**100 + 7),
    ("i8", -5), ("i16", -30000), ("i32", -2), ("i64", -2**63), ("i128", -(2**90 + 3)),
    ("bool", True), ("char", "\U0001F600"), ("f32", 1.5), ("f64", -0.1), ("text", "Grüße"),
    ("raw", record_raw(["velocity", "force"],
                       [("force", ("f32", 1.0)), ("velocity", ("f32", 1.5)), ("force", ("f32", 300.0))])),
    ("enum", ("Capsule", "struct", [("half_height", ("f32", 0.5)), ("radius", ("f32", 0.25))])),
    ("enum", ("Some", "tuple", [("list", [("f32", 0.0), ("f32", 0.0), ("f32", 0.0), ("f32", 1.0)])])),
    ("enum", ("Dynamic", "unit", None)),
    ("tuple_struct", [("text", "Car")]),
    ("tuple", [("u32", 1), ("bool", False)]),
    ("list", []),
    ("map", [(("text", "b"), ("u32", 2)), (("text", "a"), ("u32", 1))]),
    ("raw", encode(("u32", 7)) + b"trailing bytes"),
]
for case in cases:
    print(encode(case).hex())
)PY";

// Turns two digits into one byte, so "beef" gives 0xBE, 0xEF. Testing i + 1 < size() rather than i
// < size() - 1 keeps an empty string from wrapping around, and it yields no bytes.
std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(ValueEncoding, PythonEncodedValuesDecodeToTheExpectedTrees) {
  const std::vector<std::string> lines = tavik_world_api::testing::run_python_encoder(kCases);
  const std::vector<ReflectedValue> expected = expected_trees();
  // A failed Python run is only recorded as a failure and still returns its lines, so this must
  // stop the test before expected[i] is read.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::uint8_t> bytes = from_hex(lines[i]);
    auto decoded = decode_value(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message << " at " << decoded.error().offset;
    EXPECT_TRUE(*decoded == expected[i]);
    // Our writer produces the independent encoder's bytes wherever that one wrote
    // canonical order (not the shuffled record, the unsorted map or the trailing bytes).
    if (i != 16 && i != 23 && i + 1 != lines.size()) {
      EXPECT_EQ(encode_value(expected[i]), bytes);
    }
    // Covers all entries, including those left out of the byte comparison, because trees are
    // compared here rather than bytes.
    auto again = decode_value(encode_value(expected[i]));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == expected[i]);
  }
}

TEST(ValueEncoding, MalformedValuesAreRefused) {
  struct Case {
    const char* name;
    std::string python;  // an expression producing the bytes
  };
  // Kind numbers are positions in the encoder's KINDS list, which has 22 entries, so 22 is the
  // first invalid one. The nesting case is 402 lists, each holding the next and the last empty, so
  // depth is its only fault.
  const Case cases[] = {
      {"kind 22", "u32le(22)"},
      {"bool byte 2", "u32le(11) + bytes([2])"},
      {"cut-short f32", "u32le(13) + bytes([0, 0])"},
      {"text not UTF-8", "u32le(15) + u64le(2) + bytes([0xC3, 0x28])"},
      {"text longer than the input", "u32le(15) + u64le(2**40) + b'ab'"},
      {"lone surrogate char", "u32le(12) + bytes([0xED, 0xA0, 0x80])"},
      {"variant kind 3", "u32le(17) + text('A') + u32le(3)"},
      {"list count beyond input", "u32le(20) + u64le(2**62) + encode(('u8', 1))"},
      {"record field without value", "record_raw(['a', 'b'], [('a', ('u8', 1))])"},
      {"record value not named", "record_raw(['a'], [('a', ('u8', 1)), ('z', ('u8', 2))])"},
      {"nesting too deep", "u32le(20) + u64le(1) + (u32le(20) + u64le(1)) * 400 + u32le(20) + u64le(0)"},
      {"empty input", "b''"},
  };
  std::string script = "cases = [\n";
  for (const Case& c : cases) script += "    " + c.python + ",\n";
  script += "]\nfor case in cases:\n    print(case.hex())\n";
  const std::vector<std::string> lines = tavik_world_api::testing::run_python_encoder(script);
  // The empty input prints a blank line, which still counts as a line. Without this check, a
  // script that printed nothing would skip the loop and test no case.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto decoded = decode_value(from_hex(lines[i]));
    EXPECT_FALSE(decoded.has_value());
  }
}

}  // namespace
