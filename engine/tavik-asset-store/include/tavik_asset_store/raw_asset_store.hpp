#pragma once
// `RawAssetStore`: everything the engine needs to find cooked assets over one
// key-value store: the content store through which asset data is read, the
// table of contents ("root.toc"), the build cache ("root.buildcache") and the
// hot-reload table ("hot_reload.toc"). `NaiveRawAssetStore` builds it over any
// `KvStore`; the streaming system builds one over the LMDB store.
//
// Thread safety: every operation may be called from any thread; the store adds
// no lock of its own. Two writes of the same record race and the later wins.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_asset_cache/asset_cache.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_key_value_store_api/kv_store.hpp"
#include "tavik_key_value_store_api/packed_kv_store.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"

namespace tavik_asset_store {

using tavik_key_value_store_api::KvStoreError;

inline constexpr std::string_view kTableOfContentKey = "root.toc";
inline constexpr std::string_view kBuildCacheKey = "root.buildcache";
inline constexpr std::string_view kHotReloadTableOfContentKey = "hot_reload.toc";

// Why the stored table of contents was not used. A store without one is not
// an error: it reads as a new, empty table.
struct TableOfContentReadError {
  enum class Kind : std::uint8_t {
    ReadFailed,      // the key-value store failed other than by a missing key
    Undecodable,     // the stored bytes do not decode
    ForeignVersion,  // a table of another format
  };
  Kind kind;
  std::string detail;

  std::string message() const;
};

class RawAssetStore {
 public:
  virtual ~RawAssetStore() = default;

  virtual tavik_content_addressable_storage::ContentStoreHandle content_store() = 0;
  // The stored cache; an empty one when there is none or it cannot be read
  // (logged as a warning: everything then re-cooks).
  virtual tavik_asset_cache::AssetCache build_cache() = 0;
  // Stores the cache, then writes the packed index back.
  virtual std::expected<void, KvStoreError> set_build_cache(const tavik_asset_cache::AssetCache& cache) = 0;
  // The stored table; a new one of the current version when none is stored.
  virtual std::expected<tavik_table_of_contents::TableOfContent, TableOfContentReadError> table_of_content() = 0;
  virtual std::expected<void, KvStoreError> set_table_of_content(const tavik_table_of_contents::TableOfContent&) = 0;
  // The stored table, or nothing when there is none or it cannot be read (logged).
  virtual std::optional<tavik_table_of_contents::HotReloadTableOfContent> hot_reload_table_of_content() = 0;
  virtual std::expected<void, KvStoreError> set_hot_reload_table_of_content(
      const tavik_table_of_contents::HotReloadTableOfContent&) = 0;
};

class NaiveRawAssetStore final : public RawAssetStore {
 public:
  // Builds the packed store over `kv` and a content store that serves
  // persistent256 ids from it and everything else from `kv`. No input or output.
  explicit NaiveRawAssetStore(tavik_key_value_store_api::KvStoreHandle kv);

  tavik_content_addressable_storage::ContentStoreHandle content_store() override { return content_; }
  tavik_asset_cache::AssetCache build_cache() override;
  std::expected<void, KvStoreError> set_build_cache(const tavik_asset_cache::AssetCache& cache) override;
  std::expected<tavik_table_of_contents::TableOfContent, TableOfContentReadError> table_of_content() override;
  std::expected<void, KvStoreError> set_table_of_content(const tavik_table_of_contents::TableOfContent&) override;
  std::optional<tavik_table_of_contents::HotReloadTableOfContent> hot_reload_table_of_content() override;
  std::expected<void, KvStoreError> set_hot_reload_table_of_content(
      const tavik_table_of_contents::HotReloadTableOfContent&) override;

 private:
  tavik_key_value_store_api::KvStoreHandle kv_;
  std::shared_ptr<tavik_key_value_store_api::PackedKvStore> packed_;
  tavik_content_addressable_storage::ContentStoreHandle content_;
};

}  // namespace tavik_asset_store
