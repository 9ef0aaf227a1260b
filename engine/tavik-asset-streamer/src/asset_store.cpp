/*
 * Hashes asset keys and drives the update pass over the asset stores. The hash lays a key out as
 * bytes in a fixed buffer and runs SeaHash over the filled part. An update walks the stores in the
 * order list and then checks a shared counter, which reads zero when updates and registrations
 * balance. The first failed load is kept apart from this, under its own lock.
 */
#include "tavik_asset_streamer/asset_store.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <tuple>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_key_value_store_lmdb/seahash.hpp"

namespace tavik_asset_streamer {

TAVIK_FEATURE_TOGGLE(kEvictReleasedAssets, "7c03143c0e64c6f9", false);

namespace {
constexpr std::string_view kDatabaseTarget = "tavik_asset_streamer::asset_database";

// Codec, hash length, hash, sub-key presence, sub-key length, sub-key.
constexpr std::size_t kFedKeyBytes = 1 + 8 + std::tuple_size_v<tavik_content_addressable_storage::CasHash> + 8 + 8 + 8;

// Neither put nor put_bytes checks for room, so kFedKeyBytes must grow with any field added to the
// hash.
struct FedKey {
  std::array<std::uint8_t, kFedKeyBytes> bytes{};
  std::size_t size = 0;

  void put(std::uint8_t byte) { bytes[size++] = byte; }
  void put_u64(std::uint64_t value) {
    // Lowest byte first whatever the host's byte order: 0x0102 goes in as 02 01 and then six zero
    // bytes.
    for (int shift = 0; shift < 64; shift += 8) put(static_cast<std::uint8_t>(value >> shift));
  }
  template <std::size_t N>
  void put_bytes(const std::array<std::uint8_t, N>& from) {
    std::copy(from.begin(), from.end(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    size += N;
  }
};
}  // namespace

// SeaHash over the key as the store feeds it: codec, hash length and bytes,
// sub-key presence, then sub-key length and bytes.
std::size_t AssetKeyHash::operator()(const AssetKey& key) const {
  FedKey fed;
  fed.put(static_cast<std::uint8_t>(key.cid.codec));
  fed.put_u64(key.cid.hash.size());
  fed.put_bytes(key.cid.hash);
  fed.put_u64(key.subkey ? 1 : 0);
  if (key.subkey) {
    fed.put_u64(key.subkey->size());
    fed.put_bytes(*key.subkey);
  }
  // Without a sub-key the filled part ends at the presence word, and the unused tail stays out of
  // the hash.
  return tavik_key_value_store_lmdb::seahash(std::span<const std::uint8_t>(fed.bytes.data(), fed.size));
}

void AssetDatabase::update() {
  // Added before the loop, so the count already covers all stores when the first one is updated.
  update_count.fetch_add(static_cast<std::int32_t>(order_.size()), std::memory_order_acq_rel);
  for (const void* identity : order_) stores_.at(identity)->update(*this);
  check_update_count();
}

void AssetDatabase::record_failed_load(FailedLoad failed) {
  std::lock_guard lock(failed_lock_);
  // Later failures are dropped, so the first one stays.
  if (!first_failed_) first_failed_ = std::move(failed);
}

std::optional<AssetDatabase::FailedLoad> AssetDatabase::first_failed_load() const {
  std::lock_guard lock(failed_lock_);
  return first_failed_;
}

void AssetDatabase::check_update_count() const {
  const std::int32_t count = update_count.load(std::memory_order_acquire);
  if (count > 0) {
    TAVIK_ERROR(kDatabaseTarget,
                "Streaming system isn't calling an `update` for every registered asset, did you forget to include a "
                "call to `update` after adding a new asset?");
  } else if (count < 0) {
    TAVIK_ERROR(kDatabaseTarget, "Streaming system has been calling `update` more than once for every asset");
  }
}

}  // namespace tavik_asset_streamer
