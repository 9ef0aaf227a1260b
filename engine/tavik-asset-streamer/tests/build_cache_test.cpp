// Loading and storing the build cache: the set rule of implicit inputs, texts
// around the inline limit, damaged and missing values, failed puts, and the
// key as LMDB's own `mdb_dump` lists it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tavik_asset_streamer/build_cache.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"

namespace tavik_asset_streamer {
namespace {

using tavik_asset_cache::AssetCache;
using tavik_asset_cache::AssetCacheInfo;
using tavik_asset_cache::ImplicitCacheIdentity;
using tavik_key_value_store_api::testing::MemoryKvStore;
using ::testing::HasSubstr;

// All bytes but the first are zero, so hashes made here sort by their argument.
tavik_asset_cache::BlobHash hash_of(std::uint8_t first) {
  tavik_asset_cache::BlobHash hash{};
  hash[0] = first;
  return hash;
}

// Filling the cid's hash with 0xc1 gives a run of 32 equal bytes, which the damage test searches
// for in the serialized form.
AssetCache one_entry(std::vector<ImplicitCacheIdentity> identities) {
  AssetCache cache;
  AssetCacheInfo info;
  info.cid.hash.fill(0xc1);
  info.implicit_cache_identities = std::move(identities);
  cache.cache[hash_of(9)] = std::move(info);
  return cache;
}

class BuildCacheTest : public ::testing::Test {
 protected:
  // The toggle outlives the fixture, so a test that turned validation on must not leave it on for
  // the next one.
  ~BuildCacheTest() override { tavik_content_addressable_storage::kArchiveValidation.set(false); }
  MemoryKvStore store;
};

TEST_F(BuildCacheTest, ImplicitInputsAreUniqueAndOrderedByIdThenHash) {
  // Out of order, with {"texture", 2} twice: four records must come back as three. "tex" sorts
  // before "texture" because it is a prefix of it, although its hash is the largest.
  const std::vector<ImplicitCacheIdentity> recorded = {
      {"texture", hash_of(2)}, {"texture", hash_of(1)}, {"texture", hash_of(2)}, {"tex", hash_of(3)}};
  ASSERT_TRUE(store_build_cache(store, one_entry(recorded)).has_value());
  const AssetCache loaded = load_build_cache(store);
  const std::vector<ImplicitCacheIdentity> expected = {
      {"tex", hash_of(3)}, {"texture", hash_of(1)}, {"texture", hash_of(2)}};
  ASSERT_EQ(loaded.cache.size(), 1u);
  EXPECT_EQ(loaded.cache.at(hash_of(9)).implicit_cache_identities, expected);

  // The same rule must hold when identities are added one by one, without going through the store.
  AssetCacheInfo built;
  for (const auto& identity : recorded) add_implicit_identity(built, identity);
  EXPECT_EQ(built.implicit_cache_identities, expected);
}

TEST_F(BuildCacheTest, TextsAroundTheInlineLimitRoundTrip) {
  tavik_content_addressable_storage::kArchiveValidation.set(true);
  // 15, 16 and 17 lie next to each other around the limit; 0 and 200 cover the empty text and one
  // far beyond it.
  for (const std::size_t length : {0u, 15u, 16u, 17u, 200u}) {
    const std::string id(length, 'k');
    ASSERT_TRUE(store_build_cache(store, one_entry({{id, hash_of(1)}})).has_value());
    EXPECT_EQ(load_build_cache(store), one_entry({{id, hash_of(1)}})) << length;
  }
  // The store still holds the 200-character entry, so an empty cache has to replace it and not
  // merely add nothing.
  ASSERT_TRUE(store_build_cache(store, AssetCache{}).has_value());
  EXPECT_EQ(load_build_cache(store), AssetCache{});
}

TEST_F(BuildCacheTest, UnreadableCacheLoadsEmptyAndIsLoggedUnlessMissing) {
  tavik_content_addressable_storage::kArchiveValidation.set(true);
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  EXPECT_EQ(load_build_cache(store), AssetCache{});
  EXPECT_TRUE(logs.records().empty()) << "a missing cache is the first run, not a fault";

  // The cid's codec byte directly precedes its distinctive hash bytes.
  auto bytes = tavik_asset_cache::serialize(one_entry({}));
  const std::vector<std::uint8_t> cid_hash(32, 0xc1);
  // The entry's own key is a 9 followed by zeros, so it cannot be mistaken for the 32 bytes of
  // 0xc1.
  const auto at = std::search(bytes.begin(), bytes.end(), cid_hash.begin(), cid_hash.end());
  ASSERT_NE(at, bytes.end());
  // Checked before the byte is overwritten: if the layout changes, the test stops here and does
  // not damage some other field.
  ASSERT_EQ(*(at - 1), 1) << "plain256";
  *(at - 1) = 5;
  // Written directly under the cache key, since store_build_cache would serialize a valid cache.
  store.set(kBuildCacheKey, bytes);
  EXPECT_EQ(load_build_cache(store), AssetCache{});
  const auto damaged = logs.records();
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].level, tavik_foundation::log::Level::Warn);
  EXPECT_THAT(damaged[0].message, HasSubstr("ArchivedCid"));

  // Cleared so that the count below covers the failed read alone.
  logs.clear();
  store.failing_reads = "disk gone";
  EXPECT_EQ(load_build_cache(store), AssetCache{});
  EXPECT_EQ(logs.records().size(), 1u);
}

TEST_F(BuildCacheTest, FailedPutIsReported) {
  store.read_only = true;
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  // The failure reaches the caller through the result and is logged as well, once.
  EXPECT_FALSE(store_build_cache(store, one_entry({})).has_value());
  EXPECT_EQ(logs.records().size(), 1u);
}

TEST(BuildCacheLmdbTest, MdbDumpListsTheCacheKey) {
  namespace lmdb = tavik_key_value_store_lmdb;
  tavik_foundation::testing::TempDir root;
  {
    // The inner block destroys the store before mdb_dump opens the same database from another
    // process.
    auto store = lmdb::LmdbKvStore::open_default({.root = root.path()});
    ASSERT_TRUE(store_build_cache(*store, one_entry({{"id", hash_of(1)}})).has_value());
  }
  // The key decides its shard, so only that shard's directory has to be dumped.
  const auto shard = lmdb::shard_of(tavik_key_value_store_api::as_bytes(kBuildCacheKey));
  const auto dump = tavik_foundation::testing::run_process(
      {"mdb_dump", (root.path() / "cooked_data" / "asset.db" / lmdb::shard_directory_name(shard)).string()});
  ASSERT_TRUE(dump.succeeded()) << dump.start_error << dump.standard_error;
  std::string key_hex;
  for (const char c : kBuildCacheKey) key_hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  // The space before and the newline after make the key fill a whole dump line, so a longer key
  // that merely contains it does not match.
  EXPECT_THAT(dump.standard_output, HasSubstr(" " + key_hex + "\n"));
}

}  // namespace
}  // namespace tavik_asset_streamer
