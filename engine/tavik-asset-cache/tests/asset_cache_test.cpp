/*
 * Checks the cache archive against a second writer and against damaged input. Deterministic caches
 * are serialized, compared byte for byte with the reference writer's output for the same content
 * as JSON, and read back. The malformed cases start from one valid archive, change a few bytes at
 * computed offsets and look for the expected parts in the error text. Both tests switch full
 * validation on through a scoped guard, as the setting is global.
 */
#include "tavik_asset_cache/asset_cache.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "tavik_archive/archive.hpp"
#include "tavik_archive/testing/reference_writer.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"

namespace {

using namespace tavik_asset_cache;
using nlohmann::json;
using tavik_content_addressable_storage::CheckedArchiveError;
using tavik_content_addressable_storage::Codec;
using tavik_content_addressable_storage::kArchiveValidation;

std::string hex(ByteSpan bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

// Sets the global validation setting for one scope and restores the earlier value on exit, also
// when a failed ASSERT returns early from the test.
class ValidationToggle {
 public:
  explicit ValidationToggle(bool on) : before_(kArchiveValidation.get()) { kArchiveValidation.set(on); }
  ~ValidationToggle() { kArchiveValidation.set(before_); }

 private:
  bool before_;
};

// Byte i is seed * 37 + i * 11, cut to eight bits, so seed 1 starts 37, 48, 59. Seeds that differ
// by a multiple of 256 give the same hash, which matters where the hash is a map key.
BlobHash hash_of(int seed) {
  BlobHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i)
    hash[i] = static_cast<std::uint8_t>(seed * 37 + static_cast<int>(i) * 11);
  return hash;
}

// Varies the entries by index: the codec runs through tags 0 to 4, and the number of identities
// through 0, 1 and 2. Entry 2 is the first to hold both an inline and an out-of-line text.
AssetCache cache_of(int entries) {
  AssetCache cache;
  for (int i = 0; i < entries; ++i) {
    AssetCacheInfo info{.cid = Cid{.codec = static_cast<Codec>(i % 5), .hash = hash_of(1000 + i)},
                        .implicit_cache_identities = {}};
    for (int k = 0; k < i % 3; ++k) {
      // 16 bytes (inline) and 17 bytes (out of line) among them.
      info.implicit_cache_identities.push_back(
          {k == 0 ? "kesh://sixteen/b" : "kesh://seventeen/b", hash_of(2000 + i * 3 + k)});
    }
    cache.cache[hash_of(i)] = info;
  }
  return cache;
}

json cache_json(const AssetCache& cache) {
  json entries = json::array();
  for (const auto& [key, info] : cache.cache) {
    json identities = json::array();
    for (const auto& identity : info.implicit_cache_identities)
      identities.push_back({identity.expected_kesh, hex(identity.expected_hash)});
    // Each entry becomes an array of key, content id and identities, with the codec as its number.
    entries.push_back({hex(key), {static_cast<int>(info.cid.codec), hex(info.cid.hash)}, identities});
  }
  return {{"entries", entries}};
}

TEST(AssetCacheArchiveTest, MatchesIndependentWriterAndReadsBack) {
  const ValidationToggle full(true);
  // Capacity: the larger of count + 1 and count * 8 / 7.
  const std::pair<int, std::uint64_t> sizes[] = {{0, 0}, {1, 2}, {7, 8}, {14, 16}, {40, 45}};
  for (const auto& [entries, capacity] : sizes) {
    SCOPED_TRACE(entries);
    const AssetCache cache = cache_of(entries);
    const Bytes ours = serialize(cache);
    const auto reference = tavik_archive::testing::reference_archive("cache", cache_json(cache).dump());
    ASSERT_EQ(reference.error, "");
    EXPECT_EQ(hex(ours), hex(reference.bytes));
    // The capacity is the last field of the root. For 40 entries 40 * 8 / 7 rounds down to 45,
    // which exceeds 41; an empty cache has capacity 0 rather than the 1 that count + 1 would give.
    EXPECT_EQ(tavik_archive::load_u64(ours, ours.size() - 8), capacity);
    EXPECT_EQ(deserialize_asset_cache(ours), cache);
  }
  // An empty cache is the 24-byte root alone; the 32 zero digits are its count and capacity, eight
  // bytes each.
  EXPECT_EQ(hex(serialize(AssetCache{})), "0100000000000000" + std::string(32, '0'));
}

struct MalformedCase {
  const char* name;
  std::function<void(Bytes&)> alter;
  // Parts that must all occur in the error text, in whatever order.
  std::vector<std::string> named;
};

TEST(AssetCacheArchiveTest, ValidationRefusesMalformedCaches) {
  // One entry with one 16-byte (inline) identity; capacity 2.
  AssetCache cache;
  cache.cache[hash_of(1)] = AssetCacheInfo{.cid = Cid{.codec = Codec::Plain256, .hash = hash_of(2)},
                                           .implicit_cache_identities = {{"kesh://sixteen/b", hash_of(3)}}};
  const Bytes valid = serialize(cache);
  const std::uint64_t root = valid.size() - kAssetCacheSize;
  // Ahead of the root come the two control bytes, one per slot, and ahead of those the two 81-byte
  // slots.
  const std::uint64_t control = root - 2;
  const std::uint64_t entries = control - 2 * kAssetCacheEntrySize;
  // Control byte 0xFF marks an empty slot. The hash decides which slot is used, so the test looks
  // it up.
  const std::uint64_t entry = valid[control] == 0xFF ? entries + kAssetCacheEntrySize : entries;
  const std::vector<MalformedCase> cases = {
      {"cid codec 7",
       [&](Bytes& b) { b[entry + 32 + 16] = 7; },
       {"invalid ArchivedCodec tag 7", "ArchivedAssetCacheInfo.cid", "ArchivedAssetCache.cache"}},
      {"kesh not UTF-8",
       [&](Bytes& b) { b[0] = 0xFE; },
       {"not valid UTF-8", "ArchivedImplicitCacheIdentity.expected_kesh"}},
      {"control byte 0x85",
       [&](Bytes& b) { b[control] = b[control + 1] = 0x85; },
       {"invalid hash map control byte 133"}},
      {"count above the table's",
       [&](Bytes& b) {
         // Claims two entries where one was written. Only the outer field name is expected, which
         // leaves open which check objects first.
         b[root + 8] = 2;
         b[control] = b[control + 1] = 0;
       },
       {"ArchivedAssetCache.cache"}},
      {"capacity past the buffer", [&](Bytes& b) { b[root + 16] = 200; }, {"does not fit", "ArchivedAssetCache.cache"}},
      {"identity list past the table",
       [&](Bytes& b) { b[entry + 32 + 8] = 9; },
       {"not inside", "ArchivedAssetCacheInfo.implicit_cache_identities"}},
      {"shorter than the root", [&](Bytes& b) { b.resize(23); }, {"shorter than its 24-byte root"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Bytes bytes = valid;
    row.alter(bytes);
    // Full checking is needed because a wrong codec tag or bad UTF-8 counts as content, which a
    // structure check lets pass.
    const ValidationToggle full(true);
    const auto result = deserialize_asset_cache(bytes);
    ASSERT_FALSE(result.has_value());
    const auto* error = result.error().as<CheckedArchiveError>();
    ASSERT_NE(error, nullptr);
    for (const std::string& part : row.named) EXPECT_NE(error->text.find(part), std::string::npos) << error->text;
  }
}

}  // namespace
