/*
 * Checks the UTF-8 decoder and validator against each other on well-formed and malformed
 * sequences. decode_code_point moves the caller's index forward, by the whole sequence on success
 * and by one byte on failure, and that is what lets a loop carry on through damaged text.
 */
#include "tavik_foundation/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tavik_foundation::decode_code_point;
using tavik_foundation::is_valid_utf8;

TEST(Utf8Test, DecodesOneSequenceOrRefusesItAdvancingOneByte) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<char32_t> code_point;  // nullopt: malformed
  };
  // The accepted entries sit at or near the limits of each length, and the refused ones break one
  // rule each. The last entry splits its literal because a hex escape takes every hex digit after
  // it, so "\xC3A" would be read as one escape.
  const Case cases[] = {
      {"ASCII", "A", U'A'},
      {"smallest two-byte", "\xC2\x80", 0x80},
      {"two-byte", "\xC3\xA9", 0xE9},
      {"largest two-byte", "\xDF\xBF", 0x7FF},
      {"three-byte", "\xE2\x82\xAC", 0x20AC},
      {"largest three-byte", "\xEF\xBF\xBF", 0xFFFF},
      {"four-byte", "\xF0\x9F\x98\x80", 0x1F600},
      {"largest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"overlong two-byte", "\xC0\xAF", std::nullopt},
      {"overlong three-byte", "\xE0\x80\xAF", std::nullopt},
      {"overlong four-byte", "\xF0\x80\x80\xAF", std::nullopt},
      {"first surrogate", "\xED\xA0\x80", std::nullopt},
      {"last surrogate", "\xED\xBF\xBF", std::nullopt},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", std::nullopt},
      {"truncated three-byte", "\xE2\x82", std::nullopt},
      {"truncated four-byte", "\xF0\x9F\x98", std::nullopt},
      {"stray continuation byte", "\x80", std::nullopt},
      {"lead without continuation",
       "\xC3"
       "A",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t index = 0;
    EXPECT_EQ(decode_code_point(c.bytes, index), c.code_point);
    // A refused sequence advances by 1 however long it is, so the five-byte lead also leaves index
    // at 1.
    EXPECT_EQ(index, c.code_point ? c.bytes.size() : 1u);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.code_point.has_value());
  }
}

TEST(Utf8Test, DecodingResumesRightAfterAMalformedByte) {
  const std::string text =
      "a\xE2\x82"
      "b\xC3\xA9";
  std::vector<std::optional<char32_t>> decoded;
  // The loop has no step of its own and ends only because every call advances index. Here index
  // goes 0, 1, 2, 3, 4, 6: E2 is refused because b follows where a third byte is due, then 82 is
  // refused as a stray continuation, and b decodes normally.
  for (std::size_t index = 0; index < text.size();) decoded.push_back(decode_code_point(text, index));
  EXPECT_EQ(decoded, (std::vector<std::optional<char32_t>>{U'a', std::nullopt, std::nullopt, U'b', 0xE9}));
  EXPECT_FALSE(is_valid_utf8(text));
  EXPECT_TRUE(is_valid_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  EXPECT_TRUE(is_valid_utf8(""));
}

}  // namespace
