/*
 * Stores and reads cooked objects and the table of contents in a key-value store under a root
 * directory. Writes go straight to the raw content store, while object reads pass through an
 * integrity-checking wrapper over that same store and are then decoded. A table change loads the
 * whole table, edits a copy and writes it back. Errors of the layers below come back as CookError
 * values with a readable message.
 */
#include "tavik_cook/cooked_store.hpp"

#include <fmt/format.h>

#include <system_error>

#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"

namespace tavik_cook {

namespace cas = tavik_content_addressable_storage;
namespace toc = tavik_table_of_contents;

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::filesystem::path database_path(const std::filesystem::path& root) { return root / "cooked_data" / "asset.db"; }

// Refuses a key that differs from a known one only in its trailing blanks. `shader_db` against the
// known `shader_db ` trims to the same text, and the message reports 10 - 9 = 1 blank. A key that
// resembles no known section passes.
std::expected<void, CookError> check_section_key(std::string_view section) {
  if (section.empty()) return std::unexpected(CookError{"a section key cannot be empty"});
  for (const toc::SectionInfo& known : toc::kSections) {
    if (section != known.key && trimmed(section) == trimmed(known.key)) {
      return std::unexpected(CookError{fmt::format("section `{}` is stored as `{}` ({} trailing blanks)", section,
                                                   known.key, known.key.size() - trimmed(known.key).size())});
    }
  }
  return {};
}

// Each member is built from the one before, so they must be declared in the order kv_, raw_,
// checked_.
CookedStore::CookedStore(tavik_key_value_store_api::KvStoreHandle kv)
    : kv_(std::move(kv)),
      raw_(std::make_shared<tavik_asset_store::NaiveRawAssetStore>(kv_)),
      checked_(std::make_shared<cas::IntegrityCheckedContentStore>(raw_->content_store())) {}

std::expected<CookedStore, CookError> CookedStore::open(const std::filesystem::path& root, Mode mode) {
  std::error_code error;
  // The error_code overload does not throw; a path that cannot be examined counts as missing and
  // gets the same message.
  if (mode == Mode::OpenExisting && !std::filesystem::is_directory(database_path(root), error)) {
    return std::unexpected(CookError{fmt::format("no cooked database at `{}`", database_path(root).string())});
  }
  return CookedStore(tavik_key_value_store_lmdb::LmdbKvStore::open_default({.root = root}));
}

std::expected<Cid, CookError> CookedStore::put(const Object& object) {
  auto cid = raw_->content_store()->put(object);
  if (!cid) return std::unexpected(CookError{fmt::format("storing an object failed: {}", cid.error().debug())});
  return *cid;
}

// Copies the payload into the object, so the caller's span need only last for this call.
std::expected<Cid, CookError> CookedStore::put_plain(ByteSpan payload, std::vector<Link> links) {
  return put(cas::Plain{std::move(links), cas::ObjectData{Bytes(payload.begin(), payload.end())}});
}

// A failed read and bytes that do not decode give different messages, which tells a missing object
// from an unreadable one.
std::expected<Object, CookError> CookedStore::get(const Cid& cid) {
  auto blob = checked_->get(cid);
  if (!blob) return std::unexpected(CookError{fmt::format("reading {} failed: {}", cid, blob.error().debug())});
  auto object = cas::deserialize_object((*blob)->bytes());
  if (!object) return std::unexpected(CookError{fmt::format("{} does not decode: {}", cid, object.error().display())});
  return std::move(*object);
}

std::expected<toc::TableOfContent, CookError> CookedStore::table_of_content() {
  auto table = raw_->table_of_content();
  if (!table) return std::unexpected(CookError{table.error().message()});
  return std::move(*table);
}

std::expected<void, CookError> CookedStore::set_table_of_content(const toc::TableOfContent& table) {
  if (auto stored = raw_->set_table_of_content(table); !stored) {
    return std::unexpected(CookError{fmt::format("storing the table of contents failed: {}", stored.error().debug())});
  }
  return {};
}

// An error while loading the table ends the call before anything is written, so a table that
// cannot be read is not overwritten by a fresh one.
std::expected<void, CookError> CookedStore::add_table_entry(std::string_view section, std::string_view name,
                                                            const Cid& cid) {
  if (auto checked = check_section_key(section); !checked) return checked;
  auto table = table_of_content();
  if (!table) return std::unexpected(std::move(table.error()));
  toc::Contents contents = table->contents();
  // Indexing creates the section and the name when they are new, which leaves an empty history to
  // append to.
  std::vector<Cid>& history = contents[std::string(section)][std::string(name)].history;
  // Only the newest version is compared. With history {a, b}, adding b changes nothing and writes
  // nothing, while adding a gives {a, b, a} and makes a current again.
  if (!history.empty() && history.back() == cid) return {};
  history.push_back(cid);
  // Carries over the version of the loaded table instead of choosing a new one.
  return set_table_of_content(toc::TableOfContent(table->version(), std::move(contents)));
}

}  // namespace tavik_cook
