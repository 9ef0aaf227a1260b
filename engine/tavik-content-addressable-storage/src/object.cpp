/*
 * Writes objects as archives, checks stored archives and reads them back, either as owned copies
 * or in place. The writer puts links and payload first and an 81-byte root record last, so readers
 * find the root by counting back from the end. Both ways of reading run `check_object` through
 * `access_archive` before loading any field. The offsets are repeated in the writer, the checks
 * and the loaders, so a layout change must reach all three, and it also changes the ids of
 * objects.
 */
#include "tavik_content_addressable_storage/object.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_content_addressable_storage {
namespace {

using tavik_archive::Block;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::PreparedText;
using tavik_archive::Record;
using tavik_archive::Validator;
using tavik_archive::Writer;

constexpr std::uint8_t kLinkRefTags = 2;
constexpr std::uint8_t kObjectTags = 3;

// What a link's record will refer to, gathered before the record is written; `parts` stays empty
// for a `Direct` link.
struct PreparedLink {
  PreparedText name;
  Block parts;
};

const std::vector<Link>& links_of(const Object& object) {
  return std::visit([](const auto& value) -> const std::vector<Link>& { return value.links; }, object);
}

Block write_links(Writer& writer, const std::vector<Link>& links) {
  std::vector<PreparedLink> prepared;
  // Names and part lists are handled for every link before `start` is taken. The records then lie
  // back to back, as the 50-byte steps in `load_links` require; a part list written between two
  // records would break that.
  for (const Link& link : links) {
    PreparedLink entry{writer.prepare_text(link.name), {}};
    if (const auto* multi = std::get_if<MultiPart>(&link.reference)) {
      entry.parts = write_versioned_cid(writer, VersionedCid{multi->parts});
    }
    prepared.push_back(entry);
  }
  const std::uint64_t start = writer.position();
  for (std::size_t i = 0; i < links.size(); ++i) {
    Record record(writer, kLinkSize);
    record.put_text(0, prepared[i].name);
    // The variant's index is the stored tag, so reordering `LinkRef` would change the format. The
    // reference has the 33 bytes from 17 to 49: an id fills them, while a part list takes 16 and
    // leaves 17 that `check_link` requires to be zero.
    record.put_u8(16, static_cast<std::uint8_t>(links[i].reference.index()));
    if (const auto* direct = std::get_if<Direct>(&links[i].reference)) {
      put_cid(record, 17, direct->cid);
    } else {
      record.put_list(17, prepared[i].parts);
    }
    record.commit();
  }
  return Block{start, links.size()};
}

void write_object(Writer& writer, const Object& object) {
  // The order of writes here is part of the format, since it decides the bytes and therefore the
  // object's id.
  const Block links = write_links(writer, links_of(object));
  std::array<PreparedText, 4> texts{};
  Block data{};
  if (const auto* plain = std::get_if<Plain>(&object)) {
    data = writer.write_bytes(plain->data.data);
  } else if (const auto* commit = std::get_if<Commit>(&object)) {
    // Stored order: author, committer, date, message.
    texts = {writer.prepare_text(commit->data.author), writer.prepare_text(commit->data.committer),
             writer.prepare_text(commit->data.date), writer.prepare_text(commit->data.message)};
  }
  // The root is a tag byte, 16 bytes for the link list and 64 bytes that depend on the kind: four
  // texts of 16 for a commit, a 16-byte list and 48 zeros for a plain object, or 64 zeros for a
  // tree.
  Record root(writer, kObjectSize);
  root.put_u8(0, static_cast<std::uint8_t>(object.index()));
  root.put_list(1, links);
  if (std::holds_alternative<Plain>(object)) {
    root.put_list(17, data);
  } else if (std::holds_alternative<Commit>(object)) {
    for (std::size_t i = 0; i < texts.size(); ++i) root.put_text(17 + 16 * i, texts[i]);
  }
  root.commit();
}

Check check_link(Validator& validator, std::uint64_t link, std::uint64_t limit) {
  if (auto name = validator.text(link, limit); !name) return in_field(std::move(name), "ArchivedLink", "name");
  const std::uint8_t tag = tavik_archive::load_u8(validator.bytes(), link + 16);
  Check reference;
  if (tag == 0) {
    reference = check_cid(validator, link + 17);
  } else if (tag == 1) {
    auto parts = validator.list(link + 17, kCidSize, limit,
                                [&](std::uint64_t at, std::uint64_t) { return check_cid(validator, at); });
    reference = parts ? validator.zeros(link + 33, 17) : Check(std::unexpected(std::move(parts.error())));
  } else if (validator.full()) {
    reference = validator.tag(link + 16, kLinkRefTags, "ArchivedLinkRef");
  }
  return in_field(std::move(reference), "ArchivedLink", "reference");
}

Check check_object(Validator& validator) {
  const auto root = validator.root(kObjectSize);
  if (!root) return in_field(std::unexpected(root.error()), "ArchivedObject", "root");
  if (validator.full()) {
    if (auto tag = validator.tag(*root, kObjectTags, "ArchivedObject"); !tag)
      return in_field(std::move(tag), "ArchivedObject", "tag");
  }
  // The root's own position is the limit for what the object refers to, matching a writer that
  // puts everything ahead of the root.
  auto links = validator.list(*root + 1, kLinkSize, *root,
                              [&](std::uint64_t at, std::uint64_t limit) { return check_link(validator, at, limit); });
  if (!links) return in_field(std::unexpected(std::move(links.error())), "ArchivedObject", "links");
  switch (tavik_archive::load_u8(validator.bytes(), *root)) {
    case 0: {
      auto data = validator.byte_string(*root + 17, *root);
      if (!data) return in_field(std::unexpected(std::move(data.error())), "ArchivedObject", "data");
      return in_field(validator.zeros(*root + 33, 48), "ArchivedObject", "data");
    }
    case 1: return in_field(validator.zeros(*root + 17, 64), "ArchivedObject", "links");
    case 2: {
      constexpr std::array<std::string_view, 4> kFields = {"author", "committer", "date", "message"};
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (auto text = validator.text(*root + 17 + 16 * i, *root); !text) {
          return in_field(std::move(text), "ArchivedObject", kFields[i]);
        }
      }
      return {};
    }
    // With full validation an unknown tag has already failed above, so this is reached only at
    // structure level. `load_object` then reports the tag, while `ArchivedObject` hands it on
    // through `tag()`.
    default: return {};
  }
}

CheckedArchiveError conversion_error(std::string text) { return CheckedArchiveError{std::move(text)}; }

std::expected<std::vector<Link>, ContentStoreError> load_links(ByteSpan bytes, std::uint64_t at) {
  const Block block = tavik_archive::load_list(bytes, at);
  std::vector<Link> links;
  for (std::uint64_t i = 0; i < block.count; ++i) {
    const std::uint64_t link = block.position + i * kLinkSize;
    // `Direct{}` is only a starting value; the switch replaces it or leaves with an error.
    Link owned{std::string(tavik_archive::load_text(bytes, link)), Direct{}};
    switch (tavik_archive::load_u8(bytes, link + 16)) {
      case 0: owned.reference = Direct{load_cid(bytes, link + 17)}; break;
      case 1: owned.reference = MultiPart{load_versioned_cid(bytes, link + 17).history}; break;
      default:
        return std::unexpected(
            conversion_error(fmt::format("invalid ArchivedLinkRef tag {}", tavik_archive::load_u8(bytes, link + 16))));
    }
    links.push_back(std::move(owned));
  }
  return links;
}

}  // namespace

Bytes serialize(const Object& object) {
  Writer writer;
  write_object(writer, object);
  return std::move(writer).finish();
}

Bytes serialize(const Cid& cid) {
  const auto key = cid.key();
  return Bytes(key.begin(), key.end());
}

Codec object_codec(const Object& object) {
  // Indexed by the object's variant order, which differs from the codec numbers: a tree has tag 1
  // but codec 3, and a commit has tag 2 and codec 2. Casting the tag would therefore give wrong
  // ids.
  constexpr std::array<Codec, 3> kCodecs = {Codec::Plain256, Codec::Tree256, Codec::Commit256};
  return kCodecs[object.index()];
}

Cid object_cid(const Object& object) { return Cid{.codec = object_codec(object), .hash = cas_hash(serialize(object))}; }

namespace {

std::expected<Object, ContentStoreError> load_object(ByteSpan bytes) {
  if (auto accessed = access_archive(bytes, check_object); !accessed) return std::unexpected(accessed.error());
  // Must follow the access check, which covers the root's size; with fewer than 81 bytes this
  // subtraction would wrap around.
  const std::uint64_t root = bytes.size() - kObjectSize;
  auto links = load_links(bytes, root + 1);
  if (!links) return std::unexpected(links.error());
  const auto text = [&](std::size_t at) { return std::string(tavik_archive::load_text(bytes, root + at)); };
  switch (const std::uint8_t tag = tavik_archive::load_u8(bytes, root)) {
    case 0: {
      const ByteSpan data = tavik_archive::load_byte_string(bytes, root + 17);
      return Plain{std::move(*links), ObjectData{Bytes(data.begin(), data.end())}};
    }
    case 1: return Tree{std::move(*links)};
    case 2:
      // These offsets mirror the writer's 17 + 16 * i, with author at i = 0 and message at i = 3,
      // so 65. The struct's fields are declared in the opposite order, hence the falling numbers.
      return Commit{std::move(*links),
                    CommitData{.message = text(65), .date = text(49), .committer = text(33), .author = text(17)}};
    default: return std::unexpected(conversion_error(fmt::format("invalid ArchivedObject tag {}", tag)));
  }
}

}  // namespace

std::expected<Object, ContentStoreError> deserialize_object(ByteSpan bytes) {
  auto object = load_object(bytes);
  if (!object) return object;
  // An object is named by the digest of its bytes, so only the bytes our
  // writer gives for it are that object; any other form (filler that is not
  // zero, a block left unused) would be stored again under another id.
  const Bytes canonical = serialize(*object);
  // Comparing with both end iterators also rejects a difference in length, such as extra bytes
  // ahead of otherwise equal content.
  if (!std::equal(canonical.begin(), canonical.end(), bytes.begin(), bytes.end())) {
    return std::unexpected(conversion_error("the object is not stored in the form its writer gives it"));
  }
  return object;
}

std::expected<ArchivedObject, ContentStoreError> ArchivedObject::from_bytes(ByteSpan stored) {
  // Unlike `deserialize_object`, this does not compare the bytes with a fresh serialization, so a
  // view may cover a form the writer would not produce.
  if (auto accessed = access_archive(stored, check_object); !accessed) return std::unexpected(accessed.error());
  return ArchivedObject(stored);
}

std::uint8_t ArchivedObject::tag() const { return tavik_archive::load_u8(bytes_, root()); }

// The link list starts at 1 with an eight-byte position, so its count is at 9.
std::uint64_t ArchivedObject::link_count() const { return tavik_archive::load_u64(bytes_, root() + 9); }

ByteSpan ArchivedObject::raw_data() const {
  // The tag must be tested first, because a commit keeps its author text at offset 17, where a
  // plain object keeps its payload.
  if (tag() != static_cast<std::uint8_t>(ObjectKind::Plain)) tavik_panic("No raw data in Commit or Tree object");
  return tavik_archive::load_byte_string(bytes_, root() + 17);
}

std::uint64_t ArchivedObject::payload_offset(ByteSpan stored) {
  const auto object = from_bytes(stored);
  if (!object) tavik_panic("object archive does not validate");
  const ByteSpan payload = object->raw_data();
  const auto* begin = stored.data();
  // The end may equal the end of the buffer; only a payload reaching past it, or starting before
  // it, stops the program.
  if (payload.data() < begin || payload.data() + payload.size() > begin + stored.size()) {
    tavik_panic("payload does not live inside its archive");
  }
  return static_cast<std::uint64_t>(payload.data() - begin);
}

std::uint64_t plain_payload_offset() {
  // A static local is initialized once even when several threads arrive together; the others wait
  // for the result.
  static const std::uint64_t offset = [] {
    // The 16 zero bytes are just a sample payload. With no links, nothing is written ahead of the
    // payload, so its start does not depend on what it holds.
    const Bytes stored = serialize(Object{Plain{{}, ObjectData{Bytes(16, 0)}}});
    return ArchivedObject::payload_offset(stored);
  }();
  return offset;
}

}  // namespace tavik_content_addressable_storage
