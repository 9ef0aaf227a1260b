// What the cook writes is read back by the engine's own readers, opened the
// way the engine opens them, and by `mdb_dump`, a reader we did not write.

#include "tavik_cook/cooked_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>

#include "cook_fixture.hpp"
#include "tavik_asset_store/raw_asset_store.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"

namespace {

using namespace tavik_cook;
namespace cas = tavik_content_addressable_storage;
namespace toc = tavik_table_of_contents;
using tavik_cook::testing::CookFixture;
using tavik_cook::testing::dumped_keys;
using tavik_cook::testing::hex;
using tavik_key_value_store_api::as_bytes;

// Pairs the cook's way of opening a database with the engine's. Tests write through open_store
// and, after closing it, read through engine_store, so they do not rely on CookedStore to read
// back its own work.
class CookedStoreTest : public CookFixture {
 protected:
  CookedStore open_store() {
    auto store = CookedStore::open(root_, CookedStore::Mode::OpenOrCreate);
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
  }
  // The engine's view of the same database: a read-only LMDB store under a
  // raw asset store, and integrity-checked reads.
  std::shared_ptr<tavik_asset_store::NaiveRawAssetStore> engine_store() const {
    return std::make_shared<tavik_asset_store::NaiveRawAssetStore>(
        tavik_key_value_store_lmdb::LmdbKvStore::open_default({.root = root_, .read_only = true}));
  }
};

// Stores one object of each kind used here, then reads them back by ids computed anew from the
// objects.
TEST_F(CookedStoreTest, ObjectsReadBackThroughTheEnginesCheckedReaders) {
  std::vector<cas::Object> objects;
  {
    // The inner scope closes the writing store before the read-only one opens the same database.
    CookedStore store = open_store();
    // Includes 0 and 255, so a reader that treats the payload as text or stops at a zero byte
    // would fail.
    const Bytes payload{'m', 'e', 's', 'h', 0, 255};
    const auto leaf = store.put_plain(payload);
    ASSERT_TRUE(leaf.has_value());
    objects.push_back(cas::Plain{{}, {payload}});
    const cas::Link link{"vertices", cas::Direct{*leaf}};
    // Adds what the leaf lacks: a direct link, a multi-part link that names the same id twice, and
    // a longer payload of 1000 bytes.
    objects.push_back(cas::Plain{{link, {"parts", cas::MultiPart{{*leaf, *leaf}}}}, {Bytes(1000, 7)}});
    objects.push_back(cas::Tree{{link}});
    objects.push_back(cas::Commit{{link}, {"default scene", "2024-01-01", "cook", "a cook of some length"}});
    // Starts at 1 because put_plain has already stored objects[0]. Finding that object below by
    // its computed id also proves that put_plain builds the same object as a hand-made Plain.
    for (std::size_t i = 1; i < objects.size(); ++i) ASSERT_TRUE(store.put(objects[i]).has_value());
  }

  const auto engine = engine_store();
  cas::IntegrityCheckedContentStore checked(engine->content_store());
  for (const cas::Object& object : objects) {
    const Cid cid = cas::object_cid(object);
    auto blob = checked.get(cid);
    ASSERT_TRUE(blob.has_value()) << cid.text() << ": " << blob.error().debug();
    EXPECT_EQ(cas::deserialize_object((*blob)->bytes()), object);
    // Only a Plain has data to compare. The archived view reads it from the stored bytes without
    // building an Object, so this checks a second way of reading.
    if (const auto* plain = std::get_if<cas::Plain>(&object)) {
      const auto view = cas::ArchivedObject::from_bytes((*blob)->bytes());
      ASSERT_TRUE(view.has_value());
      const ByteSpan raw = view->raw_data();
      EXPECT_EQ(Bytes(raw.begin(), raw.end()), plain->data.data);
    }
  }
}

// Checks how histories grow, that refused keys leave no trace, and that the engine finds the
// entries by its section enum instead of by key text.
TEST_F(CookedStoreTest, TableEntriesAreFoundByTheEnginesLookup) {
  const Cid first = cas::object_cid(cas::Plain{{}, {Bytes{1}}});
  const Cid second = cas::object_cid(cas::Plain{{}, {Bytes{2}}});
  {
    CookedStore store = open_store();
    ASSERT_TRUE(store.add_table_entry("models", "Cube", first).has_value());
    ASSERT_TRUE(store.add_table_entry("models", "Cube", second).has_value());
    ASSERT_TRUE(store.add_table_entry("models", "Cube", second).has_value());  // a re-cook adds no version
    ASSERT_TRUE(store.add_table_entry("shader_db ", "SPIR-V", first).has_value());
    // Refused before the table is loaded or changed, which is why only two sections are counted at
    // the end.
    EXPECT_EQ(store.add_table_entry("shader_db", "SPIR-V", first).error().message,
              "section `shader_db` is stored as `shader_db ` (1 trailing blanks)");
  }
  auto table = engine_store()->table_of_content();
  ASSERT_TRUE(table.has_value()) << table.error().message();
  // The first entry goes into a table that was never stored, and the result must carry the version
  // of a default-made table.
  EXPECT_EQ(table->version(), toc::TableOfContent().version());
  EXPECT_EQ(table->entries_of(toc::AssetSection::Models, "Cube"), (cas::VersionedCid{{first, second}}));
  EXPECT_EQ(table->entries_of(toc::AssetSection::ShaderDatabase, "SPIR-V"), (cas::VersionedCid{{first}}));
  EXPECT_EQ(table->contents().size(), 2u);
}

// A stored table the cook cannot use is reported, not replaced by a new table
// holding only the one entry being added.
TEST_F(CookedStoreTest, UnusableStoredTableIsReportedAndKept) {
  const Cid cid = cas::object_cid(cas::Plain{{}, {Bytes{1}}});
  // Well formed, but with the version `old`, so it is the version and not the decoding that makes
  // it unusable.
  const Bytes foreign = toc::serialize(toc::TableOfContent(Bytes{'o', 'l', 'd'}, {{"models", {{"Cube", {{cid}}}}}}));
  const Bytes undecodable{1, 2, 3};
  for (const Bytes& stored : {foreign, undecodable}) {
    CookedStore store = open_store();
    // Goes through the key-value store directly, because the table functions of CookedStore write
    // only tables they can serialize themselves. The second round replaces the bytes of the first.
    ASSERT_TRUE(store.key_value_store()->put(as_bytes(tavik_asset_store::kTableOfContentKey), stored).has_value());
    const auto added = store.add_table_entry("models", "Sphere", cid);
    ASSERT_FALSE(added.has_value());
    EXPECT_TRUE(added.error().message.starts_with("`root.toc` ")) << added.error().message;
    auto blob = store.key_value_store()->get(as_bytes(tavik_asset_store::kTableOfContentKey));
    ASSERT_TRUE(blob.has_value());
    // The bytes must match exactly: the failed add may neither replace the table nor rewrite it in
    // another form.
    EXPECT_EQ(Bytes((*blob)->bytes().begin(), (*blob)->bytes().end()), stored);
  }
}

TEST_F(CookedStoreTest, MdbDumpFindsTheKeysInTheirShards) {
  Cid cid;
  {
    // Closed before mdb_dump, a separate process, opens the same environments.
    CookedStore store = open_store();
    cid = *store.put_plain(Bytes{'x'});
    ASSERT_TRUE(store.add_table_entry("worlds", "Default", cid).has_value());
  }
  // Kept in a variable because the loop's spans only refer to its bytes.
  const auto key = cid.key();
  for (const ByteSpan wanted : {ByteSpan(key), as_bytes(tavik_asset_store::kTableOfContentKey)}) {
    // The shard follows from the key, so the object and the table may lie in different
    // environments; each is looked up in its own.
    const std::size_t shard = tavik_key_value_store_lmdb::shard_of(wanted);
    const auto keys = dumped_keys(database_path(root_) / tavik_key_value_store_lmdb::shard_directory_name(shard));
    EXPECT_TRUE(keys.contains(hex(wanted))) << "shard " << shard;
  }
}

// Points at a directory inside the temporary one that is never made. The final check matters as
// much as the error: opening for reading must not create the root it failed to find.
TEST(CookedStoreOpen, ReadingRefusesARootWithoutDatabase) {
  const tavik_foundation::testing::TempDir temp("tavik-cook-missing");
  const auto missing = temp / "root";
  const auto store = CookedStore::open(missing, CookedStore::Mode::OpenExisting);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message, fmt::format("no cooked database at `{}`", database_path(missing).string()));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
