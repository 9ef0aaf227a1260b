#include "tavik_asset_streamer/asset_store.hpp"

#include <vector>

#include "tavik_key_value_store_lmdb/seahash.hpp"

namespace tavik_asset_streamer {

TAVIK_FEATURE_TOGGLE(kEvictReleasedAssets, "7c03143c0e64c6f9", false);

namespace {
constexpr std::string_view kDatabaseTarget = "tavik_asset_streamer::asset_database";

void append_u64(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}
}  // namespace

// SeaHash over the key as the store feeds it: codec, hash length and bytes,
// sub-key presence, then sub-key length and bytes.
std::size_t AssetKeyHash::operator()(const AssetKey& key) const {
  std::vector<std::uint8_t> fed;
  fed.reserve(1 + 8 + 32 + 8 + 8 + 8);
  fed.push_back(static_cast<std::uint8_t>(key.cid.codec));
  append_u64(fed, key.cid.hash.size());
  fed.insert(fed.end(), key.cid.hash.begin(), key.cid.hash.end());
  append_u64(fed, key.subkey ? 1 : 0);
  if (key.subkey) {
    append_u64(fed, key.subkey->size());
    fed.insert(fed.end(), key.subkey->begin(), key.subkey->end());
  }
  return tavik_key_value_store_lmdb::seahash(fed);
}

void AssetDatabase::update() {
  update_count.fetch_add(static_cast<std::int32_t>(order_.size()), std::memory_order_acq_rel);
  for (const void* identity : order_) stores_.at(identity)->update(*this);
  check_update_count();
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
