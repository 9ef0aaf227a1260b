/*
 * Keeps three records under fixed keys in one key-value store and hands out a content store
 * layered over that same store. Each getter fetches its bytes through `read_record`, which tells a
 * missing record from a failed read, and then decodes them. The build cache and the hot-reload
 * table are optional, so trouble with them is logged and yields an empty or absent result, while
 * the table of contents returns a typed error to its caller. The setters serialize and write
 * straight to `kv_`, and the build cache write is followed by the packed index.
 */
#include "tavik_asset_store/raw_asset_store.hpp"

#include "tavik_foundation/log.hpp"

namespace tavik_asset_store {

namespace {

constexpr const char* kLogTarget = "tavik_asset_store::raw_asset_store";

using tavik_content_addressable_storage::KvContentStore;
using tavik_content_addressable_storage::SplitContentStore;
using tavik_key_value_store_api::as_bytes;
using tavik_key_value_store_api::KeyNotFound;

// The stored record's bytes, nothing when absent, or the read failure.
using Stored = std::expected<std::optional<std::unique_ptr<tavik_key_value_store_api::Blob>>, KvStoreError>;

// The two layers keep three outcomes apart: the outer error is a failed read, the inner empty
// optional is a missing key. Callers must therefore test `stored` first, then `*stored`, and only
// then reach the blob through `**stored`.
Stored read_record(tavik_key_value_store_api::KvStore& kv, std::string_view key) {
  auto blob = kv.get(as_bytes(key));
  if (blob) return std::optional(std::move(*blob));
  if (blob.error().is<KeyNotFound>()) return std::nullopt;
  return std::unexpected(std::move(blob.error()));
}

}  // namespace

// For `ForeignVersion`, `detail` is printed as the version itself, so it must hold the bare
// version and not a sentence.
std::string TableOfContentReadError::message() const {
  switch (kind) {
    case Kind::ReadFailed: return fmt::format("`{}` could not be read: {}", kTableOfContentKey, detail);
    case Kind::Undecodable: return fmt::format("`{}` does not decode: {}", kTableOfContentKey, detail);
    case Kind::ForeignVersion:
      return fmt::format("`{}` is of version `{}`, not the current `{}`", kTableOfContentKey, detail,
                         tavik_table_of_contents::kTableOfContentVersion);
  }
  // Reached only when `kind` holds a value outside its enumerators, since each case returns.
  return "the table of contents cannot be used";
}

// Members initialise in declaration order, so `kv_` is set before `packed_` and `content_` copy
// it. `content_` shares the `packed_` instance, so the index written by `set_build_cache` belongs
// to the store that content passes through.
NaiveRawAssetStore::NaiveRawAssetStore(tavik_key_value_store_api::KvStoreHandle kv)
    : kv_(std::move(kv)),
      packed_(std::make_shared<tavik_key_value_store_api::PackedKvStore>(kv_)),
      content_(std::make_shared<SplitContentStore>(std::make_shared<KvContentStore>(packed_),
                                                   std::make_shared<KvContentStore>(kv_))) {}

tavik_asset_cache::AssetCache NaiveRawAssetStore::build_cache() {
  auto stored = read_record(*kv_, kBuildCacheKey);
  if (!stored) {
    TAVIK_WARN(kLogTarget, "The build cache could not be read, so everything re-cooks: {}", stored.error().debug());
    return {};
  }
  // A new store has no cache yet, so this path gives no warning.
  if (!*stored) return {};
  auto cache = tavik_asset_cache::deserialize_asset_cache((**stored)->bytes());
  if (!cache) {
    TAVIK_WARN(kLogTarget, "The build cache does not decode, so everything re-cooks: {}", cache.error().debug());
    return {};
  }
  return std::move(*cache);
}

std::expected<void, KvStoreError> NaiveRawAssetStore::set_build_cache(const tavik_asset_cache::AssetCache& cache) {
  const auto bytes = tavik_asset_cache::serialize(cache);
  // A failed put returns before the index is touched, so success means that both writes went
  // through.
  if (auto put = kv_->put(as_bytes(kBuildCacheKey), bytes); !put) return put;
  // The cache names objects that may live in the packed store; both must land together.
  return packed_->write_index();
}

// Nothing is logged here: the caller gets the reason and decides, and a damaged table is not
// mistaken for an empty one.
std::expected<tavik_table_of_contents::TableOfContent, TableOfContentReadError> NaiveRawAssetStore::table_of_content() {
  using Kind = TableOfContentReadError::Kind;
  auto stored = read_record(*kv_, kTableOfContentKey);
  if (!stored) return std::unexpected(TableOfContentReadError{Kind::ReadFailed, stored.error().debug()});
  if (!*stored) return tavik_table_of_contents::TableOfContent();
  auto table = tavik_table_of_contents::accept_table_of_content((**stored)->bytes());
  if (table) return std::move(*table);
  // Decoding errors other than a foreign version are all reported as `Undecodable`.
  const bool foreign = table.error().kind == tavik_table_of_contents::TableOfContentErrorKind::ForeignVersion;
  return std::unexpected(
      TableOfContentReadError{foreign ? Kind::ForeignVersion : Kind::Undecodable, std::move(table.error().detail)});
}

// The table's version is not checked on writing. A table carrying another version is stored, and
// `table_of_content` then refuses it as `ForeignVersion`.
std::expected<void, KvStoreError> NaiveRawAssetStore::set_table_of_content(
    const tavik_table_of_contents::TableOfContent& table) {
  return kv_->put(as_bytes(kTableOfContentKey), tavik_table_of_contents::serialize(table));
}

// A missing, unreadable or undecodable table all give nothing, so only the log tells them apart.
std::optional<tavik_table_of_contents::HotReloadTableOfContent> NaiveRawAssetStore::hot_reload_table_of_content() {
  auto stored = read_record(*kv_, kHotReloadTableOfContentKey);
  if (!stored) {
    TAVIK_WARN(kLogTarget, "The hot-reload table could not be read: {}", stored.error().debug());
    return std::nullopt;
  }
  if (!*stored) return std::nullopt;
  auto table = tavik_table_of_contents::deserialize_hot_reload_table_of_content((**stored)->bytes());
  if (!table) {
    TAVIK_WARN(kLogTarget, "The hot-reload table does not decode: {}", table.error().debug());
    return std::nullopt;
  }
  return std::move(*table);
}

std::expected<void, KvStoreError> NaiveRawAssetStore::set_hot_reload_table_of_content(
    const tavik_table_of_contents::HotReloadTableOfContent& table) {
  return kv_->put(as_bytes(kHotReloadTableOfContentKey), tavik_table_of_contents::serialize(table));
}

}  // namespace tavik_asset_store
