/*
 * Loads and stores the build cache as one value under a fixed key of a key-value store. The
 * implicit identities of a source are a vector kept as a sorted set without duplicates: loading
 * and storing both restore that form, and adding an identity relies on it. Read problems end in an
 * empty cache, while write problems go back to the caller.
 */
#include "tavik_asset_streamer/build_cache.hpp"

#include <algorithm>
#include <tuple>

#include "tavik_foundation/log.hpp"

namespace tavik_asset_streamer {
namespace {
constexpr std::string_view kTarget = "tavik_asset_streamer::build_cache";
using tavik_asset_cache::ImplicitCacheIdentity;

// Bytewise on the text (a proper prefix first), then on the hash.
bool identity_less(const ImplicitCacheIdentity& left, const ImplicitCacheIdentity& right) {
  return std::tie(left.expected_kesh, left.expected_hash) < std::tie(right.expected_kesh, right.expected_hash);
}

tavik_key_value_store_api::ByteSpan key_bytes() { return tavik_key_value_store_api::as_bytes(kBuildCacheKey); }
}  // namespace

void add_implicit_identity(tavik_asset_cache::AssetCacheInfo& info, ImplicitCacheIdentity identity) {
  auto& set = info.implicit_cache_identities;
  // The binary search needs the set already sorted by identity_less; on an unsorted one it could
  // miss a duplicate.
  const auto at = std::lower_bound(set.begin(), set.end(), identity, identity_less);
  if (at != set.end() && *at == identity) return;
  set.insert(at, std::move(identity));
}

void normalize(tavik_asset_cache::AssetCache& cache) {
  for (auto& [source, info] : cache.cache) {
    auto& set = info.implicit_cache_identities;
    std::sort(set.begin(), set.end(), identity_less);
    // unique drops only neighbouring duplicates, so the sort has to come first.
    set.erase(std::unique(set.begin(), set.end()), set.end());
  }
}

tavik_asset_cache::AssetCache load_build_cache(tavik_key_value_store_api::KvStore& store) {
  auto stored = store.get(key_bytes());
  if (!stored) {
    // A missing key gives the same empty cache, but without a warning.
    if (!stored.error().is<tavik_key_value_store_api::KeyNotFound>()) {
      TAVIK_WARN(kTarget, "the build cache could not be read, starting empty: {}", stored.error().debug());
    }
    return {};
  }
  auto cache = tavik_asset_cache::deserialize_asset_cache((*stored)->bytes());
  if (!cache) {
    TAVIK_WARN(kTarget, "the stored build cache is damaged, starting empty: {}", cache.error().debug());
    return {};
  }
  normalize(*cache);
  return std::move(*cache);
}

std::expected<void, tavik_key_value_store_api::KvStoreError> store_build_cache(
    tavik_key_value_store_api::KvStore& store, tavik_asset_cache::AssetCache cache) {
  // The cache came by value, so the sort does not touch a caller's own copy.
  normalize(cache);
  const auto bytes = tavik_asset_cache::serialize(cache);
  if (auto put = store.put(key_bytes(), bytes); !put) {
    TAVIK_WARN(kTarget, "the build cache could not be stored: {}", put.error().debug());
    return put;
  }
  // By now the put has succeeded, so an error from here on does not mean that the value was
  // refused.
  if (auto flushed = store.flush(); !flushed) {
    TAVIK_WARN(kTarget, "the store's index could not be written after the build cache: {}", flushed.error().debug());
    return flushed;
  }
  return {};
}

}  // namespace tavik_asset_streamer
