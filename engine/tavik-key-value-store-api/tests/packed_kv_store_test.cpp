/*
 * Tests the packed index format against fixed bytes, then PackedKvStore on top of a MemoryKvStore.
 * The store tests share one pattern: prepare the inner store, use a packed store in an inner scope
 * so that its destructor runs, then look at the inner store's content, its counters and the
 * captured log. Reopening a second packed store on the same inner store shows what was really
 * written.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_key_value_store_api/packed_index.hpp"
#include "tavik_key_value_store_api/packed_kv_store.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"

namespace tavik_key_value_store_api {
namespace {

using testing::MemoryKvStore;

// Two little-endian 32-bit numbers, version 1 and count 0; this is the shortest index that
// decodes.
const Bytes kEmptyIndex = {0x01, 0, 0, 0, 0, 0, 0, 0};
// Key "ab", value "xyz".
const Bytes kOneEntryIndex = {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x61, 0x62, 0x03, 0, 0, 0, 0x78, 0x79, 0x7a};

// True when an error record containing `text` was logged since `clear`.
bool error_logged(std::string_view text) {
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    // Level and text must match in the same record, so a warning with the same words does not
    // count.
    if (record.level == tavik_foundation::log::Level::Error && record.message.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Any error becomes nullopt, not only a missing key. A stored empty value comes back as empty
// Bytes and stays distinguishable.
std::optional<Bytes> read(KvStore& store, std::string_view key) {
  auto blob = store.get(as_bytes(key));
  if (!blob) return std::nullopt;
  return Bytes((*blob)->bytes().begin(), (*blob)->bytes().end());
}

// Writing and parsing are each compared with fixed bytes; a round trip alone would still pass if
// both sides changed the layout together.
TEST(PackedIndex, GoldenBytes) {
  EXPECT_EQ(serialize_packed_index({}), kEmptyIndex);
  PackedTable table;
  table[bytes_of("ab")] = std::make_shared<const Bytes>(bytes_of("xyz"));
  EXPECT_EQ(serialize_packed_index(table), kOneEntryIndex);

  auto parsed = parse_packed_index(kOneEntryIndex);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ(*parsed->at(bytes_of("ab")), bytes_of("xyz"));
}

TEST(PackedIndex, MalformedIndexesAreRejected) {
  struct Case {
    const char* name;
    Bytes bytes;
    PackedIndexErrorKind kind;
  };
  // Each input breaks at a different read. In "count past the data" the first entry uses up all 8
  // remaining bytes as two zero lengths, so the second finds nothing. In "value length missing"
  // the one-byte key is read and the data ends there. The huge count must fail at the first entry
  // without memory being set aside for it.
  const Case cases[] = {
      {"empty", {}, PackedIndexErrorKind::Truncated},
      {"header cut", {1, 0, 0, 0, 0, 0, 0}, PackedIndexErrorKind::Truncated},
      {"version 2", {2, 0, 0, 0, 0, 0, 0, 0}, PackedIndexErrorKind::UnsupportedVersion},
      {"count past the data", {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, PackedIndexErrorKind::Truncated},
      {"key length past the data",
       {1, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1},
       PackedIndexErrorKind::Truncated},
      {"value length missing", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}, PackedIndexErrorKind::Truncated},
      {"huge count, no entries", {1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}, PackedIndexErrorKind::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_packed_index(c.bytes);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, c.kind);
  }
}

TEST(PackedIndex, LaterDuplicateWinsAndTrailingBytesAreIgnored) {
  const Bytes bytes = {1,    0,   0, 0, 2,   0, 0, 0,          //
                       1,    0,   0, 0, 'k', 1, 0, 0, 0, 'a',  //
                       1,    0,   0, 0, 'k', 1, 0, 0, 0, 'b',  //
                       0xde, 0xad};
  // The count of 2 ends the loop, so the last two bytes are never looked at. Both entries have the
  // key "k", which leaves one entry with the second value.
  auto parsed = parse_packed_index(bytes);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 1u);
  const auto& [key, value] = *parsed->begin();
  EXPECT_EQ(std::string(key.begin(), key.end()), "k");
  EXPECT_EQ(std::string(value->begin(), value->end()), "b");
}

TEST(PackedKvStore, WithoutAStoredIndexStartsEmptyAndFlushWritesTheEmptyIndex) {
  auto inner = std::make_shared<MemoryKvStore>();
  PackedKvStore packed(inner);
  EXPECT_TRUE(packed.get(as_bytes("ab")).error().is<KeyNotFound>());
  // Comparing the expected with false also requires that it holds a value; an error would not be
  // equal.
  EXPECT_EQ(packed.contains(as_bytes("ab")), false);
  // No put came before, so this shows that an explicit flush writes even an unchanged table.
  ASSERT_TRUE(packed.flush().has_value());
  EXPECT_EQ(inner->stored(kPackedIndexKey), kEmptyIndex);
  EXPECT_EQ(inner->flushes, 1);
}

TEST(PackedKvStore, FlushedValuesReadBackThroughANewStoreInKeyOrder) {
  auto inner = std::make_shared<MemoryKvStore>();
  {
    PackedKvStore packed(inner);
    // Keys go in out of order and "ab" twice, so the stored bytes show both the sorting and the
    // replacement.
    ASSERT_TRUE(packed.put(as_bytes("b"), as_bytes("second")).has_value());
    ASSERT_TRUE(packed.put(as_bytes("ab"), as_bytes("old")).has_value());
    ASSERT_TRUE(packed.put(as_bytes("ab"), as_bytes("xyz")).has_value());
    ASSERT_TRUE(packed.put(as_bytes("empty"), {}).has_value());
    EXPECT_FALSE(inner->stored(kPackedIndexKey)) << "nothing reaches the inner store before a flush";
    ASSERT_TRUE(packed.flush().has_value());
  }
  const Bytes stored = *inner->stored(kPackedIndexKey);
  // "ab" < "b" < "empty": the first entry is the worked example's.
  EXPECT_EQ(Bytes(stored.begin() + 8, stored.begin() + 21), Bytes(kOneEntryIndex.begin() + 8, kOneEntryIndex.end()));
  // Byte 4 is the low byte of the entry count: four puts, but only three distinct keys.
  EXPECT_EQ(stored[4], 3);

  PackedKvStore reopened(inner);
  EXPECT_EQ(read(reopened, "ab"), bytes_of("xyz"));
  EXPECT_EQ(read(reopened, "b"), bytes_of("second"));
  EXPECT_EQ(read(reopened, "empty"), Bytes{});
  // "second" has 6 bytes and 2 + 4 = 6, so this range ends exactly at the end of the value.
  auto range = reopened.get_range(as_bytes("b"), 2, 4);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(Bytes(range->bytes().begin(), range->bytes().end()), bytes_of("cond"));
  // Even a zero-length range must start within 0 to 6.
  EXPECT_TRUE(reopened.get_range(as_bytes("b"), 7, 0).error().is<RangeOutOfBounds>());
  // The key is looked up before the range is checked, so a missing key is reported as such
  // whatever the range.
  EXPECT_TRUE(reopened.get_range(as_bytes("zz"), 0, 0).error().is<KeyNotFound>());
}

TEST(PackedKvStore, DuplicateKeysOfALoadedIndexCollapseOnFlush) {
  auto inner = std::make_shared<MemoryKvStore>();
  inner->set(kPackedIndexKey, {1, 0, 0, 0, 2,   0, 0, 0,          //
                               1, 0, 0, 0, 'k', 1, 0, 0, 0, 'a',  //
                               1, 0, 0, 0, 'k', 1, 0, 0, 0, 'b'});
  PackedKvStore packed(inner);
  EXPECT_EQ(read(packed, "k"), bytes_of("b"));
  ASSERT_TRUE(packed.flush().has_value());
  // Each entry takes 4 + 1 + 4 + 1 = 10 bytes, so the 28 stored bytes shrink to 18 and the count
  // drops from 2 to 1.
  EXPECT_EQ(inner->stored(kPackedIndexKey), (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 1, 0, 0, 0, 'b'}));
}

TEST(PackedKvStore, ReleaseWritesBackOnlyAChangedIndex) {
  auto inner = std::make_shared<MemoryKvStore>();
  inner->set(kPackedIndexKey, kOneEntryIndex);
  {
    // Nothing loads the index here, so the destructor returns at once.
    PackedKvStore never_used(inner);
  }
  {
    PackedKvStore only_read(inner);
    // The read loads the index but leaves `changed` false, so release writes nothing either.
    EXPECT_EQ(read(only_read, "ab"), bytes_of("xyz"));
  }
  EXPECT_EQ(inner->puts, 0);
  {
    PackedKvStore flushed(inner);
    ASSERT_TRUE(flushed.put(as_bytes("c"), as_bytes("1")).has_value());
    // A successful flush clears `changed`; the destructor then has nothing left to write and the
    // counter stops at 1.
    ASSERT_TRUE(flushed.flush().has_value());
  }
  EXPECT_EQ(inner->puts, 1) << "a flushed index is not written again on release";
  {
    PackedKvStore changed(inner);
    // No flush here: the write must come from the destructor at the end of the block.
    ASSERT_TRUE(changed.put(as_bytes("d"), as_bytes("2")).has_value());
  }
  EXPECT_EQ(inner->puts, 2);
  PackedKvStore reopened(inner);
  EXPECT_EQ(read(reopened, "d"), bytes_of("2"));
}

TEST(PackedKvStore, FailedWritesAreReportedAndTheTableIsKept) {
  // Records of earlier tests could contain the same text, so the log is emptied first.
  tavik_foundation::testing::capture_logs().clear();
  auto inner = std::make_shared<MemoryKvStore>();
  inner->read_only = true;
  {
    PackedKvStore packed(inner);
    // Succeeds although the inner store refuses writes, because a put touches only the table in
    // memory.
    ASSERT_TRUE(packed.put(as_bytes("k"), as_bytes("v")).has_value());
    auto flushed = packed.flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_TRUE(flushed.error().is<Other>());
    // The failed flush leaves the value readable and the table marked as changed. That is why the
    // destructor tries once more, and its failure is what the log check below finds.
    EXPECT_EQ(read(packed, "k"), bytes_of("v"));
  }
  EXPECT_FALSE(inner->stored(kPackedIndexKey));
  EXPECT_TRUE(error_logged("Failed to write back `tavik::index.packed`; its changes are lost"));
}

TEST(PackedKvStore, AnUndecodableIndexIsNeitherServedNorOverwritten) {
  tavik_foundation::testing::capture_logs().clear();
  auto inner = std::make_shared<MemoryKvStore>();
  // Without the last byte the value still announces 3 bytes but only 2 follow, so decoding fails
  // inside entry 0.
  const Bytes truncated(kOneEntryIndex.begin(), kOneEntryIndex.end() - 1);
  inner->set(kPackedIndexKey, truncated);
  {
    PackedKvStore packed(inner);
    EXPECT_TRUE(packed.contains(as_bytes("ab")).error().is<Other>());
    EXPECT_TRUE(packed.get(as_bytes("ab")).error().is<Other>());
    // The put must be refused, not kept in memory: accepting it would mark the table as changed
    // and make the destructor write over the damaged index.
    EXPECT_TRUE(packed.put(as_bytes("new"), as_bytes("v")).error().is<Other>());
    EXPECT_FALSE(packed.flush().has_value());
  }
  // Checked after the block, so that the failed flush and the destructor have both had their
  // chance to overwrite it.
  EXPECT_EQ(inner->stored(kPackedIndexKey), truncated);
  EXPECT_TRUE(error_logged("Ignoring `tavik::index.packed`: the packed index ends inside entry 0"));
}

TEST(PackedKvStoreDeathTest, AFailingReadOfTheIndexStops) {
  // The read fails with something other than KeyNotFound, the one error that means an empty start.
  // The other operations succeed, so only loading the index can stop the program.
  struct Broken final : KvStore {
    void do_persist() override {}
    std::expected<void, KvStoreError> do_put(ByteSpan, ByteSpan, const Precondition&) override { return {}; }
    std::expected<std::unique_ptr<Blob>, KvStoreError> do_get(ByteSpan) override {
      return std::unexpected(KvStoreError::other("disk on fire"));
    }
    std::expected<bool, KvStoreError> do_contains(ByteSpan) override { return false; }
    std::expected<void, KvStoreError> do_flush() override { return {}; }
  };
  // The store is built inside the statement, so it lives only in the child process that is
  // expected to die. The parentheses are escaped because the text is a regular expression.
  EXPECT_DEATH(
      {
        PackedKvStore packed(std::make_shared<Broken>());
        (void)packed.contains(as_bytes("k"));
      },
      "Failed to load `tavik::index.packed`: Other\\(disk on fire\\)");
}

TEST(PackedKvStore, ConcurrentFirstUsersLoadOnceAndSeeEveryWrite) {
  auto inner = std::make_shared<MemoryKvStore>();
  inner->set(kPackedIndexKey, kOneEntryIndex);
  auto packed = std::make_shared<PackedKvStore>(inner);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it. `packed` is captured by
    // reference, so it may be reset only after the joins.
    threads.emplace_back([&, t] {
      EXPECT_EQ(read(*packed, "ab"), bytes_of("xyz"));
      for (int i = 0; i < 50; ++i) {
        const std::string key = fmt::format("t{}-{}", t, i);
        // In a lambda ASSERT_TRUE leaves only that lambda; the other threads run on and the test
        // is still marked as failed.
        ASSERT_TRUE(packed->put(as_bytes(key), as_bytes(key)).has_value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Drops the last reference, so the destructor writes all 400 new entries; no thread flushed.
  packed.reset();
  PackedKvStore reopened(inner);
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 50; ++i) {
      const std::string key = fmt::format("t{}-{}", t, i);
      ASSERT_EQ(read(reopened, key), bytes_of(key));
    }
  }
  // The entry loaded at the start must survive next to the new ones.
  EXPECT_EQ(read(reopened, "ab"), bytes_of("xyz"));
}

}  // namespace
}  // namespace tavik_key_value_store_api
