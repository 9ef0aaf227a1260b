/*
 * Turns an asset cache into one archive and back. Writing goes from the inside out: the identities
 * of each entry, then the hash table that points to them, then the root record at the very end.
 * Reading first runs the check functions over the whole buffer and only then loads fields at fixed
 * offsets, so the offsets in the writer, the checks and the loader must change together.
 */
#include "tavik_asset_cache/asset_cache.hpp"

#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_archive/hash_map.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_asset_cache {

TAVIK_FEATURE_TOGGLE(kAssetCacheToggle, "820609946301c140", false);

namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::Block;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::Record;
using tavik_archive::Validator;
using tavik_archive::Writer;

// Prepares all texts before taking the array's position, because text over 16 bytes is written out
// at once and must not fall between the records. From position 0, a single long text of 17 bytes
// puts the array at 17. An empty list still yields a block, with count 0.
Block write_identities(Writer& writer, const std::vector<ImplicitCacheIdentity>& identities) {
  std::vector<tavik_archive::PreparedText> kesh;
  for (const auto& identity : identities) kesh.push_back(writer.prepare_text(identity.expected_kesh));
  const Block block{writer.position(), identities.size()};
  for (std::size_t i = 0; i < identities.size(); ++i) {
    Record record(writer, kImplicitCacheIdentitySize);
    record.put_text(0, kesh[i]);
    record.put_bytes(16, identities[i].expected_hash);
    record.commit();
  }
  return block;
}

// Only the text can be malformed. The hash at offset 16 is 32 bytes of which every value is valid,
// so it has no check.
Check check_identity(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  return in_field(in_field(validator.text(at, limit), "ArchivedKesh", "0"), "ArchivedImplicitCacheIdentity",
                  "expected_kesh");
}

Check check_info(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  auto identities = validator.list(
      at, kImplicitCacheIdentitySize, limit,
      [&](std::uint64_t identity, std::uint64_t array) { return check_identity(validator, identity, array); });
  if (!identities) {
    // The list check returns a type other than Check, so its error is wrapped anew before the
    // field name can be added.
    return in_field(std::unexpected(std::move(identities.error())), "ArchivedAssetCacheInfo",
                    "implicit_cache_identities");
  }
  return in_field(cas::check_cid(validator, at + 16), "ArchivedAssetCacheInfo", "cid");
}

Check check_cache(Validator& validator) {
  const auto root = validator.root(kAssetCacheSize);
  if (!root) return in_field(std::unexpected(root.error()), "ArchivedAssetCache", "root");
  return in_field(tavik_archive::check_hash_map(validator, *root, kAssetCacheEntrySize, *root,
                                                [&](std::uint64_t entry, std::uint64_t limit) {
                                                  // Skips the 32-byte key, which may hold any value,
                                                  // to reach the info behind it.
                                                  return check_info(validator, entry + 32, limit);
                                                }),
                  "ArchivedAssetCache", "cache");
}

}  // namespace

Bytes serialize(const AssetCache& cache) {
  // Keys and infos run in parallel, so one index serves both. They borrow from the cache, which
  // must stay unchanged until the archive is finished.
  std::vector<ByteSpan> keys;
  std::vector<const AssetCacheInfo*> infos;
  for (const auto& [key, info] : cache.cache) {
    keys.emplace_back(key);
    infos.push_back(&info);
  }
  Writer writer;
  const auto header = tavik_archive::write_hash_map(
      writer, keys, 32, kAssetCacheInfoSize,
      [&](Writer& w, std::size_t index) {
        // The index travels with the block so that the second callback can find the content id
        // that belongs to it.
        return std::make_pair(index, write_identities(w, infos[index]->implicit_cache_identities));
      },
      [&](Record& record, std::size_t at, const std::pair<std::size_t, Block>& prepared) {
        // The info takes 49 bytes: the list at 0 and the 33-byte content id at 16.
        record.put_list(at, prepared.second);
        cas::put_cid(record, at + 16, infos[prepared.first]->cid);
      });
  Record root(writer, kAssetCacheSize);
  tavik_archive::put_hash_map(root, 0, header);
  root.commit();
  return std::move(writer).finish();
}

std::expected<AssetCache, ContentStoreError> deserialize_asset_cache(ByteSpan bytes) {
  // Must come before any load: the code below takes positions and counts from the bytes as they
  // are, and for fewer than 24 bytes the root position computed from the size would wrap around.
  if (auto accessed = cas::access_archive(bytes, check_cache); !accessed) return std::unexpected(accessed.error());
  AssetCache cache;
  tavik_archive::for_each_hash_entry(
      bytes, bytes.size() - kAssetCacheSize, kAssetCacheEntrySize, [&](std::uint64_t entry) {
        BlobHash key{};
        const ByteSpan stored = tavik_archive::load_span(bytes, entry, 32);
        std::copy(stored.begin(), stored.end(), key.begin());
        AssetCacheInfo info{.cid = cas::load_cid(bytes, entry + 32 + 16), .implicit_cache_identities = {}};
        const Block identities = tavik_archive::load_list(bytes, entry + 32);
        for (std::uint64_t i = 0; i < identities.count; ++i) {
          // Records lie back to back: for an array at 17, the record with index 2 starts at 17 + 2
          // * 48 = 113.
          const std::uint64_t at = identities.position + i * kImplicitCacheIdentitySize;
          ImplicitCacheIdentity identity{std::string(tavik_archive::load_text(bytes, at)), {}};
          const ByteSpan hash = tavik_archive::load_span(bytes, at + 16, 32);
          std::copy(hash.begin(), hash.end(), identity.expected_hash.begin());
          info.implicit_cache_identities.push_back(std::move(identity));
        }
        // A key stored twice: the entry met later in table order wins.
        cache.cache.insert_or_assign(key, std::move(info));
      });
  return cache;
}

}  // namespace tavik_asset_cache
