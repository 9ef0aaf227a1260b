/*
 * Turns ids into text and parses them back, and feeds the parser texts it must refuse. The text is
 * the codec's name, a slash and the padded URL-safe base64 of the 32-byte hash. Hashes come from a
 * seeded generator, so a failing case comes back with the same id on the next run.
 */
#include "tavik_content_addressable_storage/cid.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace tavik_content_addressable_storage;

CasHash pseudo_random_hash(std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  CasHash hash{};
  // Takes one 64-bit draw per byte and keeps its low 8 bits.
  for (auto& byte : hash) byte = static_cast<std::uint8_t>(generator());
  return hash;
}

TEST(CidTest, TextFormOfZeroHash) {
  const Cid cid{.codec = Codec::Plain256, .hash = {}};
  // 32 bytes are 256 bits: 42 characters carry 252 of them, a 43rd carries the last 4, and one '='
  // pads the text to 44.
  EXPECT_EQ(cid.text(), "plain256/" + std::string(43, 'A') + "=");
  const Cid commit{.codec = Codec::Commit256, .hash = {}};
  EXPECT_EQ(commit.text(), "commit256/" + std::string(43, 'A') + "=");
  EXPECT_EQ(Cid::parse(cid.text()), cid);
}

TEST(CidTest, TextRoundTripsForEveryCodec) {
  for (std::uint8_t codec = 0; codec < kCodecCount; ++codec) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      // Seeds of different codecs do not meet as long as there are at most 7 codecs.
      const Cid cid{.codec = static_cast<Codec>(codec), .hash = pseudo_random_hash(seed * 7 + codec)};
      SCOPED_TRACE(cid.text());
      EXPECT_EQ(cid.text().size(), codec_text(cid.codec).size() + 1 + 44);
      EXPECT_EQ(Cid::parse(cid.text()), cid);
    }
  }
}

TEST(CidTest, TextsThatAreNoId) {
  // Built by appending: g++ 12 misreads `std::string(43, 'A') + "="` as an
  // out-of-bounds copy (-Warray-bounds) once the string headers come from the
  // tests' precompiled header.
  std::string hash(43, 'A');
  hash += '=';
  const char* const texts[] = {
      "plain256",                                                   // no slash
      "Plain256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",      // other case
      "blob256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",       // unknown codec
      "plain256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",       // padding missing
      "plain256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",      // 31 bytes
      "plain256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",  // 34 bytes
      "plain256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=",      // bits past the last byte
      "plain256/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA+=",      // standard, not URL, alphabet
      "plain256/AAAAAAAAAAAAAAAAAAAAA=AAAAAAAAAAAAAAAAAAAAAA",      // padding inside
      "",
  };
  // Shows that the hash text itself parses, so the refusals below come from the defect in each
  // row.
  ASSERT_TRUE(Cid::parse("plain256/" + hash).has_value());
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Cid::parse(text).has_value());
  }
}

TEST(CidTest, HashDebugForm) {
  CasHash hash{};
  hash[0] = 1;
  hash[31] = 255;
  std::string expected = "CasHash([1, ";
  // Elements 1 to 30 are zero; the first and last differ, so a reversed order would show.
  for (int i = 1; i < 31; ++i) expected += "0, ";
  EXPECT_EQ(hash_debug(hash), expected + "255])");
}

}  // namespace
