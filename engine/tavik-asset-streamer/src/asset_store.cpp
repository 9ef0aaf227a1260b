#include "tavik_asset_streamer/asset_store.hpp"

#include <cstring>

namespace tavik_asset_streamer {

TAVIK_FEATURE_TOGGLE(kEvictReleasedAssets, "7c03143c0e64c6f9", false);

namespace {
constexpr std::string_view kDatabaseTarget = "tavik_asset_streamer::asset_database";

// FNV-1a over the key's bytes; the content hash is already uniform, so this
// only has to mix the sub-key in.
std::uint64_t mix(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}
}  // namespace

std::size_t AssetKeyHash::operator()(const AssetKey& key) const {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const std::uint8_t has_subkey = key.subkey.has_value() ? 1 : 0;
  hash = mix(hash, std::span(&has_subkey, 1));
  if (key.subkey) hash = mix(hash, *key.subkey);
  const auto codec = static_cast<std::uint8_t>(key.cid.codec);
  hash = mix(hash, std::span(&codec, 1));
  return mix(hash, key.cid.hash);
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
