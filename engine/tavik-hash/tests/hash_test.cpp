/*
 * Compares the one-call digest with the `sha256sum` program, run as a child process, and then the
 * piecewise digester with the one-call digest. The second test thus rests on the first for its
 * reference values.
 */
#include "tavik_hash/hash.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tavik_foundation/testing/subprocess.hpp"

namespace {

struct Input {
  const char* name;
  std::string bytes;
};

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string pseudo_random_bytes(std::size_t count) {
  std::mt19937_64 generator(0x5eed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The digest `sha256sum` prints for the bytes fed to it on standard input.
std::string sha256sum_of(const std::string& bytes) {
  const auto result = tavik_foundation::testing::run_process({"sha256sum"}, {.standard_input = bytes});
  // This text can never equal a 64-digit digest, so the comparison fails and shows the cause.
  if (!result.succeeded()) return "sha256sum failed: " + result.start_error + result.standard_error;
  return result.standard_output.substr(0, result.standard_output.find(' '));
}

TEST(ContentDigestTest, MatchesSha256sum) {
  // Padding adds one byte and an 8-byte length: 55 + 9 fills a 64-byte block, while 56 + 9 needs
  // another.
  const Input inputs[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"55 bytes: length fits in the same block", std::string(55, 'a')},
      {"56 bytes: length spills into a second block", std::string(56, 'b')},
      {"one 64-byte block", pseudo_random_bytes(64)},
      {"1 MiB pseudo-random", pseudo_random_bytes(1 << 20)},
      {"bytes with zeros", std::string("\0\x01\xff\0", 4)},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(tavik_hash::to_hex(tavik_hash::content_digest(input.bytes)), sha256sum_of(input.bytes));
  }
}

// Fed in pieces of any size, the digester gives the digest of the whole.
TEST(ContentDigestTest, ADigestFedInPiecesEqualsTheWholeDigest) {
  constexpr std::size_t kBlock = 64;  // SHA-256's block
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kBlock, std::size_t{112} << 20}) {
    SCOPED_TRACE(size);
    const std::string bytes = pseudo_random_bytes(size);
    tavik_hash::ContentDigester digester;
    // Small inputs go byte by byte. The large one uses pieces 7 bytes over a multiple of 64, so
    // that their ends fall inside blocks; `substr` shortens the last.
    const std::size_t piece = size > kBlock ? (1u << 20) + 7 : 1;
    for (std::size_t at = 0; at < size; at += piece) digester.update(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(digester.finish(), tavik_hash::content_digest(bytes));
    // Finishing starts afresh: the next digest is of what comes after.
    digester.update(std::string_view("abc"));
    EXPECT_EQ(digester.finish(), tavik_hash::content_digest("abc"));
  }
}

}  // namespace
