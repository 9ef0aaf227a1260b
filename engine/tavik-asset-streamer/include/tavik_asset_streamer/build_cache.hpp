#pragma once
// Loading and storing the asset build cache as one value under
// "root.buildcache" of the key-value store. Each entry's implicit inputs form
// a set: unique, ordered by resource identifier, then by hash; that order is
// what gets written. A cache that cannot be read loads as empty (logged,
// except for a missing key, which is the normal first run).
//
// Thread safety: plain functions; the store is shared as the store allows.
#include <expected>
#include <string_view>

#include "tavik_asset_cache/asset_cache.hpp"
#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_asset_streamer {

inline constexpr std::string_view kBuildCacheKey = "root.buildcache";

// Adds `identity` unless an equal one is there, keeping the set's order.
void add_implicit_identity(tavik_asset_cache::AssetCacheInfo& info, tavik_asset_cache::ImplicitCacheIdentity identity);
// Sorts and de-duplicates every entry's implicit inputs.
void normalize(tavik_asset_cache::AssetCache& cache);

tavik_asset_cache::AssetCache load_build_cache(tavik_key_value_store_api::KvStore& store);
// A failed put or index write is logged and answered.
std::expected<void, tavik_key_value_store_api::KvStoreError> store_build_cache(
    tavik_key_value_store_api::KvStore& store, tavik_asset_cache::AssetCache cache);

}  // namespace tavik_asset_streamer
