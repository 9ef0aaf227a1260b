#pragma once
// The asset build cache: per build input (by the hash of its bytes) the id of
// the cooked object and the resources the cook read implicitly, each with the
// hash it is expected to have. Stored as one archive under "root.buildcache";
// this library only reads and writes the record, it never judges an entry.
// Plain values; pure functions.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/error.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_asset_cache {

using tavik_content_addressable_storage::BlobHash;
using tavik_content_addressable_storage::Bytes;
using tavik_content_addressable_storage::ByteSpan;
using tavik_content_addressable_storage::Cid;
using tavik_content_addressable_storage::ContentStoreError;

// Registered for the asset build; nothing in the engine reads it
// (820609946301c140, retail false).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kAssetCacheToggle;

struct ImplicitCacheIdentity {
  std::string expected_kesh;
  BlobHash expected_hash{};

  bool operator==(const ImplicitCacheIdentity&) const = default;
};

struct AssetCacheInfo {
  Cid cid;
  // In the order recorded.
  std::vector<ImplicitCacheIdentity> implicit_cache_identities;

  bool operator==(const AssetCacheInfo&) const = default;
};

struct AssetCache {
  // Ordered so that the same cache always archives to the same bytes.
  std::map<BlobHash, AssetCacheInfo> cache;

  bool operator==(const AssetCache&) const = default;
};

inline constexpr std::size_t kImplicitCacheIdentitySize = 48;
inline constexpr std::size_t kAssetCacheInfoSize = 49;
inline constexpr std::size_t kAssetCacheEntrySize = 32 + kAssetCacheInfoSize;
inline constexpr std::size_t kAssetCacheSize = 24;

Bytes serialize(const AssetCache& cache);
// `CheckedArchiveError` when the bytes do not validate.
std::expected<AssetCache, ContentStoreError> deserialize_asset_cache(ByteSpan bytes);

}  // namespace tavik_asset_cache
