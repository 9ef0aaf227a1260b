#pragma once
// `CookedStore`: the writer side of the cooked asset database, used by the
// `tavik-cook` tool that makes test fixtures and the default scene. It opens
// "cooked_data/asset.db" below a root directory (the engine's LMDB store, 16
// shards), stores content-addressed objects and keeps the table of contents
// ("root.toc"), all through the engine's own store and archive libraries, so
// whatever it writes is read by the engine's readers as they are.
//
// Not thread-safe as a whole: one cook owns a store. Each write is committed
// when the call returns; a later cook may open the same root again.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_asset_store/raw_asset_store.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/kv_store.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"

namespace tavik_cook {

using tavik_content_addressable_storage::Bytes;
using tavik_content_addressable_storage::ByteSpan;
using tavik_content_addressable_storage::Cid;
using tavik_content_addressable_storage::Link;
using tavik_content_addressable_storage::Object;

inline constexpr std::string_view kLogTarget = "tavik_cook";

// One line, for a person running the tool.
struct CookError {
  std::string message;
};

// <root>/cooked_data/asset.db, where the engine looks for the database.
std::filesystem::path database_path(const std::filesystem::path& root);

// Refuses an empty section key and a known section key written without its
// trailing blank ("shader_db" for "shader_db "): the engine would never find
// entries stored under it.
std::expected<void, CookError> check_section_key(std::string_view section);

class CookedStore {
 public:
  enum class Mode {
    OpenOrCreate,  // for writing: creates the root and the shards as needed
    OpenExisting,  // for reading: refuses a root without a database
  };

  // Stops the program, as the engine's store does, when a shard directory
  // cannot be created or opened.
  static std::expected<CookedStore, CookError> open(const std::filesystem::path& root, Mode mode);

  // Stores the object under its id (trees and commits as well as payloads).
  std::expected<Cid, CookError> put(const Object& object);
  std::expected<Cid, CookError> put_plain(ByteSpan payload, std::vector<Link> links = {});

  // A stored object, read back as the engine reads it: integrity-checked
  // against its id and validated.
  std::expected<Object, CookError> get(const Cid& cid);

  // The stored table, a new one when none is stored, or an error when the
  // stored one cannot be used (it is then never overwritten).
  std::expected<tavik_table_of_contents::TableOfContent, CookError> table_of_content();
  std::expected<void, CookError> set_table_of_content(const tavik_table_of_contents::TableOfContent& table);
  // Appends `cid` to the versions of section/name, unless it is already the
  // current version, so cooking the same content twice adds no history.
  std::expected<void, CookError> add_table_entry(std::string_view section, std::string_view name, const Cid& cid);

  tavik_key_value_store_api::KvStoreHandle key_value_store() const { return kv_; }

 private:
  explicit CookedStore(tavik_key_value_store_api::KvStoreHandle kv);

  tavik_key_value_store_api::KvStoreHandle kv_;
  std::shared_ptr<tavik_asset_store::RawAssetStore> raw_;
  tavik_content_addressable_storage::ContentStoreHandle checked_;
};

}  // namespace tavik_cook
