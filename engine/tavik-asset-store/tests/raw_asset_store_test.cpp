/*
 * Runs `NaiveRawAssetStore` over an in-memory key-value store through empty, written, unusable and
 * refusing states. Each test builds its own `MemoryKvStore`, so no state passes between them.
 * Where a test must plant bytes, force failures or inspect the result, it keeps its own pointer to
 * that store and works beneath the asset store.
 */
#include "tavik_asset_store/raw_asset_store.hpp"

#include <gtest/gtest.h>

#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"

namespace tavik_asset_store {
namespace {

using tavik_content_addressable_storage::Cid;
using tavik_content_addressable_storage::Codec;
using tavik_content_addressable_storage::VersionedCid;
using tavik_key_value_store_api::Bytes;
using tavik_key_value_store_api::kPackedIndexKey;
using tavik_key_value_store_api::testing::MemoryKvStore;
using tavik_table_of_contents::TableOfContent;
using Kind = TableOfContentReadError::Kind;

// One seed fills the whole hash, so equal seeds give equal ids and different seeds give different
// ones.
Cid cid_with(std::uint8_t seed) {
  Cid cid;
  cid.codec = Codec::Plain256;
  cid.hash.fill(seed);
  return cid;
}

// The version is a parameter so that the same contents can make an accepted or a refused table.
// One entry has two ids and the other none, so both shapes pass through serialization.
TableOfContent table_with(std::string version) {
  tavik_table_of_contents::Contents contents;
  contents["models"]["crate"] = VersionedCid{{cid_with(1), cid_with(2)}};
  contents["worlds"]["canyon"] = VersionedCid{};
  return TableOfContent(Bytes(version.begin(), version.end()), std::move(contents));
}

TEST(NaiveRawAssetStore, AnEmptyStoreReadsAsNewRecords) {
  NaiveRawAssetStore store(std::make_shared<MemoryKvStore>());
  auto table = store.table_of_content();
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(std::string(table->version().begin(), table->version().end()),
            tavik_table_of_contents::kTableOfContentVersion);
  EXPECT_TRUE(table->contents().empty());
  EXPECT_TRUE(store.build_cache().cache.empty());
  // Unlike the other two records, a missing hot-reload table reads as nothing and not as an empty
  // table.
  EXPECT_FALSE(store.hot_reload_table_of_content().has_value());
}

TEST(NaiveRawAssetStore, RecordsReadBackAsWritten) {
  auto kv = std::make_shared<MemoryKvStore>();
  NaiveRawAssetStore store(kv);
  const TableOfContent table = table_with(std::string(tavik_table_of_contents::kTableOfContentVersion));
  ASSERT_TRUE(store.set_table_of_content(table).has_value());
  auto read = store.table_of_content();
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // Only the contents are compared, as a table of another version would already have failed the
  // read above.
  EXPECT_EQ(read->contents(), table.contents());

  tavik_table_of_contents::HotReloadTableOfContent hot_reload;
  hot_reload.filename_to_blob_hash["textures/crate.png"].fill(7);
  ASSERT_TRUE(store.set_hot_reload_table_of_content(hot_reload).has_value());
  // The getter returns an optional, so this also fails when nothing was read.
  EXPECT_EQ(store.hot_reload_table_of_content(), hot_reload);

  tavik_asset_cache::AssetCache cache;
  tavik_content_addressable_storage::BlobHash input{};
  input.fill(3);
  cache.cache[input].cid = cid_with(4);
  ASSERT_TRUE(store.set_build_cache(cache).has_value());
  EXPECT_EQ(store.build_cache(), cache);
  // No object went through the content store here, so the index is written even when nothing was
  // packed.
  EXPECT_TRUE(kv->stored(kPackedIndexKey).has_value()) << "the build cache write also writes the packed index";
}

TEST(NaiveRawAssetStore, AStoredTableThatCannotBeUsedIsAnErrorNotAnEmptyTable) {
  std::string other_version(tavik_table_of_contents::kTableOfContentVersion);
  // Swaps the last character for one that is sure to differ: a final `0` becomes `1`, and any
  // other character becomes `0`. The length stays the same.
  other_version.back() = other_version.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::function<void(MemoryKvStore&)> arrange;
    Kind kind;
  };
  const Case cases[] = {
      {"one character of the version differs",
       [&](MemoryKvStore& kv) {
         // The bytes are otherwise well formed, which leaves the version as the only ground for
         // refusal.
         const Bytes bytes = tavik_table_of_contents::serialize(table_with(other_version));
         kv.set(kTableOfContentKey, bytes);
       },
       Kind::ForeignVersion},
      {"bytes that do not decode", [](MemoryKvStore& kv) { kv.set(kTableOfContentKey, Bytes{1, 2, 3}); },
       Kind::Undecodable},
      {"the store fails to read", [](MemoryKvStore& kv) { kv.failing_reads = "disk on fire"; }, Kind::ReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kv = std::make_shared<MemoryKvStore>();
    // The store is prepared before the asset store is built. The constructor does no reads, so
    // even the failing store constructs normally and the error first shows in `table_of_content`.
    c.arrange(*kv);
    NaiveRawAssetStore store(kv);
    auto table = store.table_of_content();
    ASSERT_FALSE(table.has_value());
    EXPECT_EQ(table.error().kind, c.kind) << table.error().message();
  }
}

TEST(NaiveRawAssetStore, WritesToARefusingStoreReportTheFailure) {
  auto kv = std::make_shared<MemoryKvStore>();
  kv->read_only = true;
  NaiveRawAssetStore store(kv);
  EXPECT_FALSE(store.set_table_of_content(TableOfContent()).has_value());
  EXPECT_FALSE(store.set_hot_reload_table_of_content({}).has_value());
  // The cache record is written first, so the refusal comes from that put and the packed index is
  // not attempted.
  EXPECT_FALSE(store.set_build_cache({}).has_value());
  // A refused write must leave nothing behind, not even a partial record.
  EXPECT_TRUE(kv->values.empty());
}

}  // namespace
}  // namespace tavik_asset_store
