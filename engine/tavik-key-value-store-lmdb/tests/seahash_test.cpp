/*
 * Checks seahash against known results and for sensitivity to input length, and checks how
 * map_growth rounds sizes.
 */
#include "tavik_key_value_store_lmdb/seahash.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "tavik_key_value_store_api/kv_store.hpp"
#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"

namespace tavik_key_value_store_lmdb {
namespace {

using tavik_key_value_store_api::as_bytes;

TEST(SeaHash, MatchesThePublishedTestVectors) {
  EXPECT_EQ(seahash(as_bytes("to be or not to be")), 1988685042348123509u);
  EXPECT_EQ(seahash(as_bytes("love is a wonderful terrible thing")), 4784284276849692846u);
}

// Lengths 0 to 40 span five words, so lane 0 is used twice. Only neighbouring lengths are
// compared.
TEST(SeaHash, EveryTailLengthIsLengthSensitive) {
  // Words are zero-padded, so only the length term tells these apart.
  const std::string zeros(40, '\0');
  std::uint64_t previous = seahash(as_bytes(std::string_view(zeros).substr(0, 0)));
  for (std::size_t n = 1; n <= zeros.size(); ++n) {
    const std::uint64_t hash = seahash(as_bytes(std::string_view(zeros).substr(0, n)));
    EXPECT_NE(hash, previous) << n;
    previous = hash;
  }
}

// An exact multiple still gains a unit: 128 MiB gives 256 MiB, and one byte less gives 128 MiB.
// The largest length saturates instead of wrapping to a small growth.
TEST(MapGrowth, IsTheValueRoundedUpToWhole128MiBUnits) {
  struct Case {
    std::uint64_t value_len, growth;
  };
  const Case cases[] = {
      {0, kInitialMapSize},
      {kInitialMapSize - 1, kInitialMapSize},
      {kInitialMapSize, 2 * kInitialMapSize},
      {~std::uint64_t{0}, ~std::uint64_t{0}},
  };
  for (const Case& c : cases) EXPECT_EQ(map_growth(c.value_len), c.growth) << c.value_len;
}

}  // namespace
}  // namespace tavik_key_value_store_lmdb
