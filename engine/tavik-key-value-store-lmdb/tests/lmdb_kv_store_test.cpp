/*
 * Runs LmdbKvStore against real LMDB environments on disk and checks sharding, persistence, error
 * reporting, map growth, snapshots under concurrent writes, toggles and damaged files. The fixture
 * gives a test its own root directory, opens stores on it and works out where a shard's files lie.
 * Tests that inspect, damage or reopen those files first let the store go out of scope. The shard
 * contents are checked through the external mdb_dump program, so that tool must be installed.
 * Toggles are process-wide: a test that sets one either resets it or does so in a death test's
 * child process.
 */
#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_key_value_store_lmdb/seahash.hpp"
#include "tavik_key_value_store_lmdb/toggles.hpp"

namespace tavik_key_value_store_lmdb {
namespace {

using tavik_key_value_store_api::as_bytes;
using tavik_key_value_store_api::Bytes;
using tavik_key_value_store_api::KeyNotFound;
using tavik_key_value_store_api::Other;
using tavik_key_value_store_api::RangeOutOfBounds;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A fresh root directory per test, removed afterwards.
class LmdbKvStoreTest : public ::testing::Test {
 protected:
  // Callers use the result unchecked because open_default ends the process on failure, as the
  // read-only death test shows. A test that needs the error as a value calls LmdbKvStore::open
  // instead.
  std::shared_ptr<LmdbKvStore> open(bool read_only = false) {
    return LmdbKvStore::open_default({.root = root_, .read_only = read_only});
  }
  // Repeats the store's on-disk layout, so it must change together with it. Shard 0, for example,
  // lies in cooked_data/asset.db/LmdbShard_0 under the root.
  std::filesystem::path shard_path(std::size_t shard) const {
    return root_ / "cooked_data" / "asset.db" / shard_directory_name(shard);
  }

  // Must stay declared before root_, which is initialised from it; members are initialised in
  // declaration order.
  tavik_foundation::testing::TempDir temp_{"tavik-lmdb-test"};
  const std::filesystem::path root_ = temp_.path();
};

// Copies the value out, so the blob and its reader slot are released on return. Any error becomes
// nullopt, so use this only where a missing key and a failed read need not be told apart.
std::optional<Bytes> read(LmdbKvStore& store, std::string_view key) {
  auto blob = store.get(as_bytes(key));
  if (!blob) return std::nullopt;
  return Bytes((*blob)->bytes().begin(), (*blob)->bytes().end());
}

// The keys of one LMDB environment as `mdb_dump` (a reader we did not write)
// lists them: hex lines between "HEADER=END" and "DATA=END", key then value.
std::set<std::string> dumped_keys(const std::filesystem::path& environment) {
  const auto dump = tavik_foundation::testing::run_process({"mdb_dump", environment.string()});
  // A fatal ASSERT needs a function returning void, so a failed dump is recorded here and parsing
  // goes on with whatever was printed.
  EXPECT_TRUE(dump.succeeded()) << dump.start_error << dump.standard_error;
  std::set<std::string> keys;
  std::istringstream lines(dump.standard_output);
  bool in_data = false;
  bool is_key = true;
  for (std::string line; std::getline(lines, line);) {
    if (line == "HEADER=END") {
      in_data = true;
    } else if (line == "DATA=END") {
      in_data = false;
    } else if (in_data) {
      // Data lines alternate between key and value; only the keys are decoded.
      if (is_key) {
        std::string key;
        // A data line starts with one space, so the hex digits begin at index 1. For " 6b" the
        // loop runs once, at i = 1, and yields "k"; a line with only the space yields an empty
        // string.
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
          key += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        keys.insert(key);
      }
      is_key = !is_key;
    }
  }
  return keys;
}

// The expected shard is computed from seahash directly instead of shard_of, so a change to the
// store's mapping cannot also change the expectation.
TEST_F(LmdbKvStoreTest, KeysLandInShardSeaHashModSixteenAsMdbDumpSeesThem) {
  std::map<std::size_t, std::set<std::string>> expected;
  {
    auto store = open();
    for (int i = 0; i < 64; ++i) {
      const std::string key = fmt::format("asset-{}", i);
      ASSERT_TRUE(store->put(as_bytes(key), as_bytes("value")).has_value());
      expected[seahash(as_bytes(key)) % 16].insert(key);
    }
  }
  // "root.toc" is the table of contents' key; pinning its shard guards the
  // choice against drift, since stored databases depend on it.
  EXPECT_EQ(shard_of(as_bytes("root.toc")), seahash(as_bytes("root.toc")) % 16);
  // For a shard that received no key, expected[shard] creates an empty set, so its environment
  // must exist and dump no keys.
  for (std::size_t shard = 0; shard < kShardCount; ++shard) {
    SCOPED_TRACE(shard_directory_name(shard));
    EXPECT_EQ(dumped_keys(shard_path(shard)), expected[shard]);
  }
}

TEST_F(LmdbKvStoreTest, ValuesReadBackAcrossReopeningAndReadOnly) {
  {
    auto store = open();
    ASSERT_TRUE(store->put(as_bytes("k"), as_bytes("first")).has_value());
    ASSERT_TRUE(store->put(as_bytes("k"), as_bytes("replaced")).has_value());
    // An empty value is still a stored value: the read below must give empty bytes, not nullopt.
    ASSERT_TRUE(store->put(as_bytes("empty"), {}).has_value());
    EXPECT_TRUE(store->flush().has_value());
  }
  auto store = open(/*read_only=*/true);
  EXPECT_EQ(read(*store, "k"), bytes_of("replaced"));
  EXPECT_EQ(read(*store, "empty"), Bytes{});
  EXPECT_EQ(store->contains(as_bytes("k")), true);
  // The arguments are offset and length: bytes 2 to 4 of "replaced" are "pla".
  auto view = store->get_range(as_bytes("k"), 2, 3);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(Bytes(view->bytes().begin(), view->bytes().end()), bytes_of("pla"));

  // The refusal comes from beginning the write transaction, so a read-only store reports it as an
  // error and the process goes on.
  auto put = store->put(as_bytes("k"), as_bytes("x"));
  ASSERT_FALSE(put.has_value());
  ASSERT_NE(put.error().source(), nullptr);
  EXPECT_EQ(put.error().source()->message, "LMDB cannot begin RwTxn");
}

TEST_F(LmdbKvStoreTest, ErrorsTable) {
  auto store = open();
  ASSERT_TRUE(store->put(as_bytes("ten-bytes!"), as_bytes("0123456789")).has_value());
  // One byte longer than LMDB's default key limit of 511.
  const std::string long_key(512, 'k');

  // get of an absent key, or of one LMDB could never store, is KeyNotFound with the key.
  for (const std::string& key : {std::string("absent"), std::string(), long_key}) {
    SCOPED_TRACE(key.size());
    auto blob = store->get(as_bytes(key));
    ASSERT_FALSE(blob.has_value());
    const auto* missing = blob.error().as<KeyNotFound>();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->key, bytes_of(key));
    EXPECT_EQ(store->contains(as_bytes(key)), false);
  }
  // LMDB rejects such keys when writing: the caller sees it, with LMDB's reason.
  for (const std::string& key : {std::string(), long_key}) {
    auto put = store->put(as_bytes(key), as_bytes("v"));
    ASSERT_FALSE(put.has_value());
    ASSERT_TRUE(put.error().is<Other>());
    // LMDB's own reason sits two levels down: the error's source describes the failed step, and
    // that source's source names the LMDB code.
    ASSERT_NE(put.error().source()->source, nullptr);
    EXPECT_EQ(put.error().source()->source->message, "BadValSize");
  }
  // The value has 10 bytes, so offset 11 is out of bounds even for a length of 0. Offset 10 with
  // length 0, checked last, is the empty range at the end and is allowed.
  auto range = store->get_range(as_bytes("ten-bytes!"), 11, 0);
  ASSERT_FALSE(range.has_value());
  ASSERT_NE(range.error().as<RangeOutOfBounds>(), nullptr);
  EXPECT_EQ(range.error().as<RangeOutOfBounds>()->value_len, 10u);
  // The missing key is what gets reported, although a range of 0 bytes at offset 0 would fit any
  // value.
  EXPECT_TRUE(store->get_range(as_bytes("absent"), 0, 0).error().is<KeyNotFound>());
  EXPECT_TRUE(store->get_range(as_bytes("ten-bytes!"), 10, 0).has_value());
}

TEST_F(LmdbKvStoreTest, ALmdbFailureIsAnErrorNotAMissingKey) {
  auto store = open();
  ASSERT_TRUE(store->put(as_bytes("k"), as_bytes("v")).has_value());
  // Every held blob keeps a reader slot; with all of them taken LMDB refuses
  // to start another read, which says nothing about whether the key exists.
  std::vector<std::unique_ptr<tavik_key_value_store_api::Blob>> held;
  // Using one key keeps the blobs in one shard, whose reader table is the one to fill. They are
  // taken on a single thread, so a slot belongs to a blob's transaction and not to a thread.
  for (unsigned i = 0; i < kMaxReaders; ++i) {
    auto blob = store->get(as_bytes("k"));
    ASSERT_TRUE(blob.has_value()) << i << ": " << blob.error().debug();
    held.push_back(std::move(*blob));
  }
  auto refused = store->get(as_bytes("k"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().debug(), "Other(Could not start read-only transaction in Lmdb Shard: ReadersFull)");
  const auto unknown = store->contains(as_bytes("k"));
  ASSERT_FALSE(unknown.has_value()) << "a store that cannot be read does not know the key is absent";
  EXPECT_EQ(unknown.error().debug(), "Other(Could not start read-only transaction in Lmdb Shard: ReadersFull)");
  // Dropping one blob must free its slot at once; the read after it needs exactly one.
  held.pop_back();
  EXPECT_EQ(read(*store, "k"), bytes_of("v"));
}

// The cases cover both ends of the range, some codes between them, and the first number below it.
// A positive code such as 28 is a system errno, which LMDB passes through and which has no LMDB
// name.
TEST(LmdbErrorName, NamesLmdbsCodesInOrderAndOthersByNumber) {
  // LMDB's codes run from MDB_KEYEXIST (-30799) to MDB_BAD_DBI (-30780).
  const std::pair<int, std::string_view> cases[] = {
      {-30799, "KeyExist"},   {-30798, "NotFound"}, {-30792, "MapFull"},       {-30785, "MapResized"},
      {-30781, "BadValSize"}, {-30780, "BadDbi"},   {-30800, "Other(-30800)"}, {28, "Other(28)"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(lmdb_error_name(code), name);
}

// The values are large enough that two of them overflow the initial 128 MiB
// map, and both live in the same shard.
class LmdbKvStoreGrowthTest : public LmdbKvStoreTest {
 protected:
  // One value of 70 MiB fits the 128 MiB map, but two need 140 MiB.
  static constexpr std::size_t kValueSize = 70 * 1024 * 1024;

  // Tries big-1, big-2 and so on until one shares big-0's shard. With 16 shards, about one name in
  // sixteen matches, so the search is short.
  static std::pair<std::string, std::string> two_keys_in_one_shard() {
    const std::string first = "big-0";
    for (int i = 1;; ++i) {
      std::string second = fmt::format("big-{}", i);
      if (shard_of(as_bytes(second)) == shard_of(as_bytes(first))) return {first, second};
    }
  }
};

// A held blob points into the memory map, and LMDB allows resizing the map only while the process
// has no active transaction on it. The store must therefore refuse to grow instead of moving bytes
// that a caller still reads.
TEST_F(LmdbKvStoreGrowthTest, TheMapGrowsOnlyWhileNoBlobOfTheShardIsHeld) {
  auto store = open();
  const auto [first, second] = two_keys_in_one_shard();
  const std::size_t shard = shard_of(as_bytes(first));
  // The two values have different fill bytes, so a mix-up between the keys would show.
  const Bytes value_a(kValueSize, 0xa5);
  const Bytes value_b(kValueSize, 0x5a);
  ASSERT_TRUE(store->put(as_bytes(first), value_a).has_value());
  ASSERT_EQ(store->capacity(shard), kInitialMapSize);

  {
    auto held = store->get(as_bytes(first));
    ASSERT_TRUE(held.has_value());
    auto refused = store->put(as_bytes(second), value_b);
    ASSERT_FALSE(refused.has_value());
    ASSERT_NE(refused.error().source(), nullptr);
    EXPECT_EQ(refused.error().source()->message,
              fmt::format("Lmdb Shard {} is full and cannot grow to store {} bytes while 1 blobs or views of it are "
                          "held; drop them and write again",
                          shard, kValueSize));
    // The refused put must leave the map as it was, not partly grown.
    EXPECT_EQ(store->capacity(shard), kInitialMapSize);
    // The held blob still reads its bytes where they were.
    EXPECT_EQ((*held)->bytes().size(), kValueSize);
    EXPECT_EQ((*held)->bytes()[kValueSize - 1], 0xa5);
  }

  // The same put succeeds now because the scope above has ended and dropped the blob.
  ASSERT_TRUE(store->put(as_bytes(second), value_b).has_value());
  // 70 MiB rounds up to one 128 MiB unit, so the capacity goes from 128 to 256 MiB.
  EXPECT_EQ(store->capacity(shard), kInitialMapSize + map_growth(kValueSize));
  EXPECT_EQ(read(*store, second), value_b);
  EXPECT_EQ(read(*store, first), value_a);
}

TEST_F(LmdbKvStoreTest, ReadersSeeWholeValuesWhileAWriterReplacesThem) {
  auto store = open();
  const std::string key = "shared";
  // Generations run from 0 to 200 and so fit in one byte, which gives each its own fill value.
  auto value_of = [](int generation) { return Bytes(4096, static_cast<std::uint8_t>(generation)); };
  ASSERT_TRUE(store->put(as_bytes(key), value_of(0)).has_value());

  std::atomic<bool> writing{true};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      int reads = 0;
      // The minimum of 10 makes a reader do some work even if the writer finishes before it
      // starts.
      while (writing.load() || reads < 10) {
        auto blob = store->get(as_bytes(key));
        if (!blob) {
          // A failed read also counts as torn, since the key exists throughout.
          torn.fetch_add(1);
          return;
        }
        // Each blob is its own snapshot: every byte equals the first.
        const auto bytes = (*blob)->bytes();
        // The size is tested first, so bytes[0] is not touched when the value is empty.
        if (bytes.size() != 4096 || std::count(bytes.begin(), bytes.end(), bytes[0]) != 4096) torn.fetch_add(1);
        ++reads;
      }
    });
  }
  // A blob taken before the writes and dropped on another thread keeps its snapshot.
  auto before = store->get(as_bytes(key));
  ASSERT_TRUE(before.has_value());
  for (int generation = 1; generation <= 200; ++generation) {
    ASSERT_TRUE(store->put(as_bytes(key), value_of(generation)).has_value());
  }
  writing.store(false);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ((*before)->bytes()[0], 0);
  // The blob is moved into the thread and released there, so ending its read transaction must not
  // depend on the thread that began it. The lambda is mutable because reset changes the captured
  // pointer.
  std::thread([blob = std::move(*before)]() mutable { blob.reset(); }).join();
  EXPECT_EQ(read(*store, key), value_of(200));
}

TEST_F(LmdbKvStoreTest, WithoutAnOptionTheRootToggleChoosesTheDirectory) {
  kLmdbStoreRoot.set(root_.string());
  {
    auto store = LmdbKvStore::open_default({});
    ASSERT_TRUE(store->put(as_bytes("k"), as_bytes("v")).has_value());
  }
  // The toggle outlives this test, so it is unset again for the tests that follow.
  kLmdbStoreRoot.set(std::nullopt);
  EXPECT_EQ(dumped_keys(shard_path(shard_of(as_bytes("k")))), std::set<std::string>{"k"});
}

using LmdbKvStoreDeathTest = LmdbKvStoreTest;

// GoogleTest runs suites whose names end in DeathTest before the others, so the child process is
// started before other suites create threads.
TEST_F(LmdbKvStoreDeathTest, WithNoAttemptsAllowedPutStopsNamingTheCapacity) {
  auto store = open();
  EXPECT_DEATH(
      {
        kLmdbStoreMaxSetAttempts.set(0);
        (void)store->put(as_bytes("k"), as_bytes("abc"));
      },
      "Exhausted all 0 attempts to store 3 bytes to an LMDB shard, whose capacity is now 134217728 bytes\\.");
}

// The new root is empty and a read-only open does not create a database, so shard 0 already fails.
// Code 2 is ENOENT, shown by number because it is not an LMDB code.
TEST_F(LmdbKvStoreDeathTest, OpeningReadOnlyWithoutADatabaseStops) {
  EXPECT_DEATH(
      (void)open(/*read_only=*/true),
      "Failed to create Lmdb Shard: Other\\(Could not open LMDB environment at `.*LmdbShard_0`: Other\\(2\\)\\)");
}

// A damaged shard is an error naming its folder, read-only or not: a data
// file cut short (whose pages past the end would stop the process with
// SIGBUS when read) and zeroed meta pages.
TEST_F(LmdbKvStoreTest, ADamagedShardIsAnErrorNamingItsFolder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*damage)(const std::filesystem::path& data);
    const char* error;
  };
  const Case cases[] = {
      {"cut to half its length",
       [](const std::filesystem::path& data) {
         std::filesystem::resize_file(data, std::filesystem::file_size(data) / 2);
       },
       "is damaged: `data.mdb` holds"},
      {"zeroed meta pages",
       [](const std::filesystem::path& data) {
         // Opening for both input and output keeps the existing contents; output alone would
         // truncate the file and test a different kind of damage.
         std::fstream file(data, std::ios::binary | std::ios::in | std::ios::out);
         // LMDB keeps its two meta pages at the start of the file, here 4096 bytes each.
         const std::string zeros(2 * 4096, '\0');
         file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
       },
       "Could not open LMDB environment at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's damaged database, which would otherwise make the open below stop
    // the process.
    std::filesystem::remove_all(root_ / "cooked_data");
    std::size_t shard = 0;
    {
      auto store = open();
      // Enough pages that half the file still holds both meta pages.
      for (int i = 0; i < 64; ++i) ASSERT_TRUE(store->put(as_bytes(fmt::format("key {}", i)), Bytes(8000, 7)));
      // The shard of a key just written is known to hold data, whichever shard that is.
      shard = shard_of(as_bytes("key 0"));
    }
    c.damage(shard_path(shard) / "data.mdb");
    // A writable open must fail as well, and not start an empty database over the damaged one.
    for (const bool read_only : {true, false}) {
      const auto opened = LmdbKvStore::open({.root = root_, .read_only = read_only});
      ASSERT_FALSE(opened.has_value()) << read_only;
      const auto* cause = opened.error().source();
      ASSERT_NE(cause, nullptr);
      const std::string text = cause->chain();
      EXPECT_NE(text.find("`" + shard_path(shard).string() + "`"), std::string::npos) << text;
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
  }
}

// Ties the definitions in toggles.cpp to fixed ids, types and defaults, so changing one there
// fails here. The toggle without a default is registered as an optional string whose value is
// null.
TEST(LmdbKvStoreToggles, AreRegisteredWithTheirTypesAndRetailValues) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"714c3786e6ccab76", "u32", "4"},
      {"2ea71c424b39d6b4", "std::optional<std::string>", "null"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
}  // namespace tavik_key_value_store_lmdb
