/*
 * Checks that the incremental digest agrees with `content_digest` and, for "abc", with a fixed
 * value.
 */
#include "tavik_blob/blob.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tavik_hash/hash.hpp"

namespace {

TEST(BlobDigestTest, EqualsTheContentDigest) {
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The explicit length 3 keeps the zero bytes, where a plain literal would end at the first one;
  // 64 characters fill exactly one SHA-256 block.
  const std::string inputs[] = {"", "abc", std::string(64, 'x'), std::string("\0\0\0", 3), large};
  for (const std::string& input : inputs) {
    EXPECT_EQ(tavik_blob::blob_digest(input), tavik_hash::content_digest(input)) << "length " << input.size();
  }
  // The published SHA-256 test vector for "abc".
  EXPECT_EQ(tavik_hash::to_hex(tavik_blob::blob_digest("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
