/*
 * Checks the parts shared by the key-value stores: the texts and source chain of KvStoreError, the
 * bounds checks of cut_range, the ownership rules of ByteView and the digest of sha512_256. The
 * tests use small in-memory values and no store.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_key_value_store_api {
namespace {

const Bytes kRoot = {114, 111, 111, 116};

TEST(KvStoreError, DisplayAndDebugTexts) {
  struct Case {
    KvStoreError error;
    std::string display;
    std::string debug;
  };
  // An Other error displays only as "KvStore"; its message and cause appear in the debug text
  // alone. The last case covers an empty key, which prints as [].
  const Case cases[] = {
      {KeyNotFound{kRoot}, "Key `[114, 111, 111, 116]` not found in KvStore", "KeyNotFound([114, 111, 111, 116])"},
      {RangeOutOfBounds{{1, 2}, 8, 4, 10}, "Range 8..8+4 is out of bounds for the 10-byte value at key `[1, 2]`",
       "RangeOutOfBounds { key: [1, 2], offset: 8, len: 4, value_len: 10 }"},
      {CompareAndSwapFailed{{7}, std::nullopt, Bytes{0, 255}},
       "Compare-and-swap failed for key `[7]`: expected `None`, found `Some([0, 255])`",
       "CompareAndSwapFailed { key: [7], expected: None, found: Some([0, 255]) }"},
      {KvStoreError::other("LMDB cannot begin RwTxn", ErrorCause{"Other(13)"}), "KvStore",
       "Other(LMDB cannot begin RwTxn: Other(13))"},
      {KeyNotFound{{}}, "Key `[]` not found in KvStore", "KeyNotFound([])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // The fmt formatter must give the display text, not the debug text.
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// `other` builds a two-level chain: its own message first, the given cause below it. The remaining
// kinds carry their details in fields and have no source.
TEST(KvStoreError, OnlyOtherHasASource) {
  const KvStoreError other = KvStoreError::other("outer", ErrorCause{"MapFull"});
  ASSERT_NE(other.source(), nullptr);
  EXPECT_EQ(other.source()->message, "outer");
  ASSERT_NE(other.source()->source, nullptr);
  EXPECT_EQ(other.source()->source->message, "MapFull");
  EXPECT_EQ(KvStoreError(KeyNotFound{kRoot}).source(), nullptr);
  EXPECT_EQ(KvStoreError(RangeOutOfBounds{}).source(), nullptr);
}

TEST(CutRange, BoundsTable) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto owner = std::make_shared<const Bytes>(Bytes{10, 11, 12, 13, 14});
  struct Case {
    std::uint64_t offset, len;
    std::optional<Bytes> expected;  // nullopt: RangeOutOfBounds
  };
  // The value has 5 bytes: 2 + 3 = 5 still fits, 4 + 2 = 6 does not. In 64 bits 1 + kMax wraps to
  // 0, which a plain comparison of the sum with 5 would accept.
  const Case cases[] = {
      {0, 5, Bytes{10, 11, 12, 13, 14}},
      {2, 3, Bytes{12, 13, 14}},  // ends exactly at the value's end
      {5, 0, Bytes{}},            // empty view at the end
      {6, 0, std::nullopt},       // starts past the end
      {4, 2, std::nullopt},
      {1, kMax, std::nullopt},  // offset + len overflows
      {kMax, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}..{}+{}", c.offset, c.offset, c.len));
    auto view = cut_range(owner, *owner, kRoot, c.offset, c.len);
    if (c.expected) {
      ASSERT_TRUE(view.has_value()) << view.error().display();
      EXPECT_EQ(Bytes(view->bytes().begin(), view->bytes().end()), *c.expected);
      // Where an empty view points is left open; only its length matters.
      if (!c.expected->empty()) {
        EXPECT_EQ(view->data(), owner->data() + c.offset) << "the view must not copy";
      }
    } else {
      ASSERT_FALSE(view.has_value());
      const auto* range = view.error().as<RangeOutOfBounds>();
      ASSERT_NE(range, nullptr);
      // The error must repeat the request unchanged, including offsets and lengths whose sum
      // overflows.
      EXPECT_EQ(range->key, kRoot);
      EXPECT_EQ(range->offset, c.offset);
      EXPECT_EQ(range->len, c.len);
      EXPECT_EQ(range->value_len, 5u);
    }
  }
}

TEST(ByteView, KeepsItsOwnerAliveAndSlicesWithoutCopying) {
  std::weak_ptr<const Bytes> watch;
  ByteView slice;
  {
    auto owner = std::make_shared<const Bytes>(Bytes{1, 2, 3, 4});
    watch = owner;
    // The full view is a temporary and `owner` ends with this block, so afterwards the slice alone
    // holds the bytes.
    slice = ByteView(owner, *owner).slice(1, 2);
  }
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(Bytes(slice.bytes().begin(), slice.bytes().end()), (Bytes{2, 3}));
  // Replacing the slice drops the last reference; if the watch did not expire, something else
  // would be keeping the bytes.
  slice = ByteView();
  EXPECT_TRUE(watch.expired());
}

TEST(ByteViewDeathTest, SliceOutsideTheViewStops) {
  auto owner = std::make_shared<const Bytes>(Bytes{1, 2, 3});
  // 2 + 2 = 4 exceeds the 3 bytes. The expected text is a regular expression, hence the escaped
  // plus sign.
  EXPECT_DEATH((void)ByteView(owner, *owner).slice(2, 2), "slice 2..2\\+2 is out of bounds for a view of 3 bytes");
}

TEST(BlobHash, IsSha512_256) {
  // FIPS 180-4 example "abc".
  const BlobHash digest = sha512_256(as_bytes("abc"));
  std::string hex;
  // Two digits per byte keep leading zeros: the second byte must print as 04, not 4.
  for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(hex, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");
}

}  // namespace
}  // namespace tavik_key_value_store_api
