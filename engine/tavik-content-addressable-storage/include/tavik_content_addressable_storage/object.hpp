#pragma once
// Content-addressed objects (plain payloads, trees, commits) and their links,
// their archived form, and the zero-copy view of a stored object. The archive
// writer is deterministic, so an object's id is the digest of exactly the bytes
// stored under it. Plain values and views; a view lives as long as its bytes.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_content_addressable_storage/error.hpp"

namespace tavik_content_addressable_storage {

struct Direct {
  Cid cid;
  bool operator==(const Direct&) const = default;
};
// Content held as several parts, in order.
struct MultiPart {
  std::vector<Cid> parts;
  bool operator==(const MultiPart&) const = default;
};
using LinkRef = std::variant<Direct, MultiPart>;

struct Link {
  std::string name;
  LinkRef reference;
  bool operator==(const Link&) const = default;
};

struct ObjectData {
  Bytes data;
  bool operator==(const ObjectData&) const = default;
};
struct CommitData {
  std::string message;
  std::string date;
  std::string committer;
  std::string author;
  bool operator==(const CommitData&) const = default;
};

struct Plain {
  std::vector<Link> links;
  ObjectData data;
  bool operator==(const Plain&) const = default;
};
struct Tree {
  std::vector<Link> links;
  bool operator==(const Tree&) const = default;
};
struct Commit {
  std::vector<Link> links;
  CommitData data;
  bool operator==(const Commit&) const = default;
};
// The alternatives are in tag order.
using Object = std::variant<Plain, Tree, Commit>;

inline constexpr std::size_t kObjectSize = 81;
inline constexpr std::size_t kLinkSize = 50;

Bytes serialize(const Object& object);
Bytes serialize(const Cid& cid);
Codec object_codec(const Object& object);
// The id `put` would store the object under.
Cid object_cid(const Object& object);
// An owned copy of a stored object; `CheckedArchiveError` when it does not
// validate, holds tags no reader knows, or is not byte for byte what
// `serialize` gives for it (its id would not name it).
std::expected<Object, ContentStoreError> deserialize_object(ByteSpan bytes);

enum class ObjectKind : std::uint8_t { Plain = 0, Tree = 1, Commit = 2 };

// A stored object read in place.
class ArchivedObject {
 public:
  static std::expected<ArchivedObject, ContentStoreError> from_bytes(ByteSpan stored);

  // The stored tag: an unknown one is possible only with full validation off.
  std::uint8_t tag() const;
  std::uint64_t link_count() const;
  // The payload of a `Plain` object, inside the stored bytes. Stops the
  // program with "No raw data in Commit or Tree object" for any other kind.
  ByteSpan raw_data() const;

  // Where a `Plain` object's payload starts in its stored bytes. Stops the
  // program with "object archive does not validate" or "payload does not live
  // inside its archive".
  static std::uint64_t payload_offset(ByteSpan stored);

 private:
  explicit ArchivedObject(ByteSpan stored) : bytes_(stored) {}
  std::uint64_t root() const { return bytes_.size() - kObjectSize; }

  ByteSpan bytes_;
};

// The payload offset of a link-less `Plain` object in its stored value; the
// storage queue adds it to its range reads. Computed once per process.
std::uint64_t plain_payload_offset();

}  // namespace tavik_content_addressable_storage
