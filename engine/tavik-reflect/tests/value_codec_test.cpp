/*
 * Checks decode_value and encode_value from three sides: against bytes printed by a separate
 * Python script, against hand-built malformed input, and by sending a typed Rig to bytes and back.
 * The first test needs python3 to be runnable from the shell. The malformed cases compare complete
 * error messages, so rewording a message in the codec means changing it here as well.
 */
#include "tavik_reflect/value_codec.hpp"

#include "tavik_source_root.hpp"
#include "test_types.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace tavik_reflect;
using Bytes = std::vector<std::uint8_t>;

// Takes two digits per step, so "0a1f" gives the bytes 10 and 31. An odd last digit is dropped,
// and empty text gives no bytes.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Runs the independent Python encoder kept beside this test.
std::map<std::string, Bytes> python_encoded() {
  const std::string script = (TAVIK_REFLECT_TESTS_DIR / "encode_values.py").string();
  std::map<std::string, Bytes> out;
  // popen starts a shell, so a missing python3 usually appears as empty output and not as a null
  // pipe. Either way the map stays empty and the caller's size check reports it.
  FILE* pipe = popen(("python3 " + script).c_str(), "r");
  if (pipe == nullptr) return out;
  // The scan widths 63 and 65535 leave room for the terminating zero in these buffers. One value
  // can therefore have at most 32767 whole bytes in hex.
  char name[64];
  static char hex[1 << 16];
  while (std::fscanf(pipe, "%63s %65535s", name, hex) == 2) out[name] = from_hex(hex);
  pclose(pipe);
  return out;
}

ListValue list(std::vector<ReflectedValue> values) { return ListValue{std::move(values)}; }

TEST(ValueCodec, DecodesWhatAnIndependentEncoderWrote) {
  const auto encoded = python_encoded();
  // Has to be fatal: with an entry missing, encoded.at() below would throw.
  ASSERT_EQ(encoded.size(), 10U) << "python3 must run the encoder";
  MapValue map;
  map.insert(std::uint64_t{7}, "seven");
  map.insert(std::uint64_t{2}, "two");
  // The integers are picked so that a wrong width or sign would show: 200 does not fit a signed
  // byte, 60000 a signed 16-bit integer, -300 a signed byte, -70000 16 bits, and 1 << 40 needs
  // more than 32.
  const std::map<std::string, ReflectedValue> expected = {
      {"travel", StructValue{{"bump_stop", "droop"}, {0.5F, 0.25F}}},
      {"reordered", StructValue{{"a", "b"}, {std::uint32_t{1}, std::uint32_t{3}}}},
      {"name", TupleStructValue{{"Car é"}}},
      {"capsule", EnumValue{"Capsule", VariantKind::Struct, {"half_height", "radius"}, {0.5F, 0.25F}}},
      {"dynamic", EnumValue{"Dynamic", VariantKind::Unit, {}, {}}},
      {"some", EnumValue{"Some", VariantKind::Tuple, {}, {list({0.0F, 0.0F, 0.0F, 1.0F})}}},
      {"scalars", list({USize{9}, std::uint8_t{200}, std::uint16_t{60000}, std::uint64_t{1} << 40, u128{1},
                        std::int8_t{-5}, std::int16_t{-300}, std::int32_t{-70000}, -(std::int64_t{1} << 40), i128{-2},
                        true, char32_t{0xDF}, -2.5})},
      {"map", map},
      {"tuple", TupleValue{{false, ""}}},
      {"trailing", std::uint32_t{5}},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    const auto decoded = decode_value(encoded.at(name));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, value) << reflect(*decoded).debug_text();
    // Re-encoding is canonical: fields in name order, map entries by key, nothing trailing.
    if (name != "reordered" && name != "trailing" && name != "map") {
      // Encodes the hand-built value, not the decoded one, so the encoder is checked on its own
      // against the script's bytes.
      EXPECT_EQ(encode_value(value), encoded.at(name));
    }
  }
  const auto travel = from_reflect<reflect_test::Travel>(reflect(*decode_value(encoded.at("travel"))));
  EXPECT_EQ(travel, (reflect_test::Travel{0.5F, 0.25F}));
}

TEST(ValueCodec, RefusesMalformedBytes) {
  // Little-endian, low byte first: 22 becomes 16 00 00 00 in hex.
  const auto u32 = [](std::uint32_t n) {
    return Bytes{std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
  };
  const auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // A 64-bit little-endian 1, used below both as a text length and as an element count.
  const Bytes count_1 = {1, 0, 0, 0, 0, 0, 0, 0};
  // Little-endian 2^63 - 1, which is the 9223372036854775807 in the expected text message.
  const Bytes huge = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  // Most inputs start with a four-byte kind and break just after it. 0xC3 opens a two-byte UTF-8
  // sequence that never continues, and ED A0 80 would be the surrogate U+D800. The list with a
  // huge count fails on its first missing element.
  const std::vector<Case> cases = {
      {"kind 22", u32(22), "unknown value kind 22"},
      {"empty", {}, "value cut short: 4 bytes needed"},
      {"cut short", cat({u32(3), {1, 2}}), "value cut short: 4 bytes needed"},
      {"bool 2", cat({u32(11), {2}}), "invalid bool byte 2"},
      {"bad UTF-8", cat({u32(15), count_1, {0xC3}}), "text is not valid UTF-8"},
      {"a surrogate char", cat({u32(12), {0xED, 0xA0, 0x80}}), "invalid character"},
      {"a text longer than the input", cat({u32(15), huge}), "text of 9223372036854775807 bytes runs past the end"},
      {"a list longer than the input", cat({u32(20), huge}), "value cut short: 4 bytes needed"},
      {"variant kind 3", cat({u32(17), count_1, {'A'}, u32(3)}), "unknown variant kind 3"},
      {"a field without a value", cat({u32(16), count_1, count_1, {'a'}, Bytes(8, 0)}), "field \"a\" has no value"},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_value(c.bytes);
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error().message, c.message) << c.what;
  }

  Bytes deep;
  // With a limit of 256, i runs from 0 to 257 and nests 258 one-element lists. The innermost
  // element is absent, so without the depth check the error would be a different one.
  for (std::size_t i = 0; i <= kMaxValueDepth + 1; ++i) deep = cat({deep, u32(20), count_1});
  EXPECT_EQ(decode_value(deep).error().message, "values nested deeper than 256");
}

TEST(ValueCodec, TypedValuesRoundTripThroughBytes) {
  // Members not set here keep their defaults, so empty lists and zeros make the trip too. Those
  // that are set cover non-ASCII text, a present optional and a variant other than the first.
  reflect_test::Rig rig;
  rig.label = "ü";
  rig.bump = {{1, 2}};
  rig.rotation = std::array<float, 4>{0, 0, 0, 1};
  rig.shape = reflect_test::Capsule{1, 2};
  const auto decoded = decode_value(encode_value(to_value(rig)));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(from_reflect<reflect_test::Rig>(reflect(*decoded)), rig);
}

}  // namespace
