/*
 * Turns both kinds of table into archive bytes and back, and answers lookups by section and name.
 * Writing goes bottom up, the contents first and the fixed-size root last, so a reader finds the
 * root by counting back from the end of the buffer. Reading first runs a check over the tree and
 * only then walks it to build maps that own their data. The field offsets and entry widths have to
 * agree between the writers, the checks and the readers, so a change of layout touches all three.
 */
#include "tavik_table_of_contents/table_of_contents.hpp"

#include <fmt/format.h>

#include <vector>

#include "tavik_archive/archive.hpp"
#include "tavik_archive/ordered_map.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_table_of_contents {
namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::Block;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::Record;
using tavik_archive::Validator;
using tavik_archive::Writer;

// A value of the outer map is itself a map, so its width is that of a map field and not of a
// section's entries.
constexpr std::size_t kInnerMapWidth = tavik_archive::kMapSize;
constexpr std::size_t kHashWidth = 32;

// The views point into the map's own strings, so the map must outlive the vector and stay
// unchanged while it is used.
template <class Map>
std::vector<std::string_view> keys_of(const Map& map) {
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Walks the map in the same order as keys_of, so one index names the key and the value of the same
// entry.
template <class Map>
std::vector<const typename Map::mapped_type*> values_of(const Map& map) {
  std::vector<const typename Map::mapped_type*> values;
  for (const auto& [key, value] : map) values.push_back(&value);
  return values;
}

// The first callback writes an entry's history outside the node and returns where it went; the
// second puts that reference into the entry's slot.
Block write_section(Writer& writer, const Section& section) {
  const auto keys = keys_of(section);
  const auto values = values_of(section);
  return tavik_archive::write_ordered_map(
      writer, keys, cas::kVersionedCidSize,
      [&](Writer& w, std::size_t index) { return cas::write_versioned_cid(w, *values[index]); },
      [](Record& record, std::size_t at, const Block& history) { record.put_list(at, history); });
}

// Runs for each section met while check_table walks the outer map. The outer node's position comes
// in as the limit, and this map's own nodes are passed on to the check of the versions in turn.
Check check_section(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  return tavik_archive::check_ordered_map(
      validator, at, cas::kVersionedCidSize, limit,
      [&](std::uint64_t value, std::uint64_t node) { return cas::check_versioned_cid(validator, value, node); });
}

// The offsets mirror serialize: the version at 0 and the contents at 16 of the root. The first
// failure ends the check, and in_field adds the place to it, as in
// "ArchivedTableOfContent.contents".
Check check_table(Validator& validator) {
  const auto root = validator.root(kTableOfContentSize);
  if (!root) return in_field(std::unexpected(root.error()), "ArchivedTableOfContent", "root");
  if (auto version = validator.byte_string(*root, *root); !version) {
    return in_field(std::unexpected(std::move(version.error())), "ArchivedTableOfContent", "version");
  }
  return in_field(tavik_archive::check_ordered_map(
                      validator, *root + 16, kInnerMapWidth, *root,
                      [&](std::uint64_t value, std::uint64_t node) { return check_section(validator, value, node); }),
                  "ArchivedTableOfContent", "contents");
}

Check check_hot_reload(Validator& validator) {
  const auto root = validator.root(kHotReloadTableOfContentSize);
  if (!root) return in_field(std::unexpected(root.error()), "ArchivedHotReloadTableOfContent", "root");
  // Any 32 bytes make a valid hash, so the value check accepts everything and only the map around
  // the hashes can fail.
  return in_field(tavik_archive::check_ordered_map(validator, *root, kHashWidth, *root,
                                                   [](std::uint64_t, std::uint64_t) { return Check{}; }),
                  "ArchivedHotReloadTableOfContent", "filename_to_blob_hash");
}

}  // namespace

TableOfContent& TableOfContent::operator=(const TableOfContent& other) {
  if (this != &other) {
    version_ = other.version_;
    contents_ = other.contents_;
    // The flags speak of the old contents. Clearing them lets a section missing from the new
    // contents be logged again; self-assignment keeps them as they are.
    for (auto& logged : missing_logged_) logged.store(false, std::memory_order_relaxed);
  }
  return *this;
}

std::optional<VersionedCid> TableOfContent::entries_of(AssetSection section, std::string_view name) const {
  const auto index = static_cast<std::size_t>(section);
  const SectionInfo& info = kSections[index];
  const auto found = contents_.find(info.key);
  if (found == contents_.end()) {
    // exchange returns the earlier value, so when several threads miss the same section at once,
    // exactly one sees false and logs. Relaxed order is enough because the flag guards no other
    // data.
    if (!missing_logged_[index].exchange(true, std::memory_order_relaxed)) {
      TAVIK_ERROR("tavik_table_of_contents", "Failed to find TableOfContent entry for type {} with key {}",
                  info.type_name, info.key);
    }
    return std::nullopt;
  }
  const auto entry = found->second.find(name);
  // An unlisted name is an ordinary answer and is not logged. A listed name with an empty history
  // still returns a value, so callers can tell the two apart.
  if (entry == found->second.end()) return std::nullopt;
  return entry->second;
}

const Section* TableOfContent::models() const {
  const auto found = contents_.find(kSections[static_cast<std::size_t>(AssetSection::Models)].key);
  return found == contents_.end() ? nullptr : &found->second;
}

Bytes serialize(const TableOfContent& table) {
  Writer writer;
  const Block version = writer.write_bytes(table.version());
  const auto keys = keys_of(table.contents());
  const auto sections = values_of(table.contents());
  const Block contents = tavik_archive::write_ordered_map(
      writer, keys, kInnerMapWidth, [&](Writer& w, std::size_t index) { return write_section(w, *sections[index]); },
      [](Record& record, std::size_t at, const Block& section) { record.put_list(at, section); });
  // Committed after everything it refers to, which puts it in the last 32 bytes, where
  // deserialize_table_of_content looks for it.
  Record root(writer, kTableOfContentSize);
  root.put_list(0, version);
  root.put_list(16, contents);
  root.commit();
  return std::move(writer).finish();
}

Bytes serialize(const HotReloadTableOfContent& table) {
  Writer writer;
  const auto keys = keys_of(table.filename_to_blob_hash);
  const auto hashes = values_of(table.filename_to_blob_hash);
  // A hash has a fixed width and is stored in the map entry itself, so the first callback writes
  // nothing and only hands on the pointer for put_bytes.
  const Block map = tavik_archive::write_ordered_map(
      writer, keys, kHashWidth, [&](Writer&, std::size_t index) { return hashes[index]; },
      [](Record& record, std::size_t at, const BlobHash* hash) { record.put_bytes(at, *hash); });
  Record root(writer, kHotReloadTableOfContentSize);
  root.put_list(0, map);
  root.commit();
  return std::move(writer).finish();
}

std::expected<TableOfContent, ContentStoreError> deserialize_table_of_content(ByteSpan bytes) {
  if (auto accessed = cas::access_archive(bytes, check_table); !accessed) return std::unexpected(accessed.error());
  // Has to follow the check: for a buffer of 10 bytes the unsigned 10 - 32 would wrap to a huge
  // offset.
  const std::uint64_t root = bytes.size() - kTableOfContentSize;
  const ByteSpan version = tavik_archive::load_byte_string(bytes, root);
  Contents contents;
  tavik_archive::for_each_map_entry(bytes, root + 16, kInnerMapWidth, [&](std::uint64_t key, std::uint64_t value) {
    // Subscripting creates the section before its entries are walked, so a section without names
    // survives the round trip.
    Section& section = contents[std::string(tavik_archive::load_text(bytes, key))];
    tavik_archive::for_each_map_entry(bytes, value, cas::kVersionedCidSize,
                                      [&](std::uint64_t name, std::uint64_t versions) {
                                        section.insert_or_assign(std::string(tavik_archive::load_text(bytes, name)),
                                                                 cas::load_versioned_cid(bytes, versions));
                                      });
  });
  return TableOfContent(Bytes(version.begin(), version.end()), std::move(contents));
}

std::expected<HotReloadTableOfContent, ContentStoreError> deserialize_hot_reload_table_of_content(ByteSpan bytes) {
  if (auto accessed = cas::access_archive(bytes, check_hot_reload); !accessed) return std::unexpected(accessed.error());
  HotReloadTableOfContent table;
  tavik_archive::for_each_map_entry(
      bytes, bytes.size() - kHotReloadTableOfContentSize, kHashWidth, [&](std::uint64_t key, std::uint64_t value) {
        BlobHash hash{};
        const ByteSpan stored = tavik_archive::load_span(bytes, value, kHashWidth);
        std::copy(stored.begin(), stored.end(), hash.begin());
        table.filename_to_blob_hash.insert_or_assign(std::string(tavik_archive::load_text(bytes, key)), hash);
      });
  return table;
}

std::string TableOfContentError::message() const {
  switch (kind) {
    case TableOfContentErrorKind::Undecodable: return "table of contents does not decode: " + detail;
    case TableOfContentErrorKind::ForeignVersion:
      // The tag comes from stored bytes, so {:?} quotes and escapes it; a newline at its end shows
      // up as text.
      return fmt::format("table of contents has format {:?}, expected {}", detail, kTableOfContentVersion);
  }
  return "table of contents error";
}

// Decoding comes first, so ForeignVersion always means a table that did decode. The tag has to
// match in length and case, and an empty one is foreign too.
std::expected<TableOfContent, TableOfContentError> accept_table_of_content(ByteSpan stored) {
  auto table = deserialize_table_of_content(stored);
  if (!table)
    return std::unexpected(TableOfContentError{TableOfContentErrorKind::Undecodable, table.error().display()});
  const Bytes& version = table->version();
  if (std::string_view(reinterpret_cast<const char*>(version.data()), version.size()) != kTableOfContentVersion) {
    return std::unexpected(
        TableOfContentError{TableOfContentErrorKind::ForeignVersion, std::string(version.begin(), version.end())});
  }
  return std::move(*table);
}

}  // namespace tavik_table_of_contents
