/*
 * Converts between a PackedTable and its byte form: a version and an entry count, then each entry
 * as a length-prefixed key and a length-prefixed value. Parsing pulls these through Reader, which
 * only moves forward, and copies them into the table, so the input may go away afterwards.
 * Serialising writes the same layout, and each number passes the range check in append_u32.
 */
#include "tavik_key_value_store_api/packed_index.hpp"

#include <fmt/format.h>

#include "tavik_foundation/panic.hpp"

namespace tavik_key_value_store_api {

namespace {

// Reads the index front to back; every read checks the bytes left first.
class Reader {
 public:
  explicit Reader(ByteSpan bytes) : rest_(bytes) {}

  // Little-endian: the bytes 02 01 00 00 give 258. A failed read consumes nothing.
  std::optional<std::uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    const std::uint32_t value = std::uint32_t{rest_[0]} | std::uint32_t{rest_[1]} << 8 | std::uint32_t{rest_[2]} << 16 |
                                std::uint32_t{rest_[3]} << 24;
    rest_ = rest_.subspan(4);
    return value;
  }

  // A length-prefixed byte string.
  std::optional<ByteSpan> field() {
    const auto len = u32();
    // The length is compared with what is left, not added to a position, so a huge prefix cannot
    // overflow. Zero is valid and gives an empty span.
    if (!len || rest_.size() < *len) return std::nullopt;
    const ByteSpan bytes = rest_.first(*len);
    rest_ = rest_.subspan(*len);
    return bytes;
  }

 private:
  ByteSpan rest_;
};

// Takes 64 bits so that a size_t reaches the assertion before any of it is cut off.
void append_u32(Bytes& out, std::uint64_t value) {
  TAVIK_ASSERT(value <= kPackedIndexLimit, "{} does not fit the packed index's 32-bit lengths", value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::string PackedIndexError::message() const {
  switch (kind) {
    case PackedIndexErrorKind::Truncated: return fmt::format("the packed index ends inside entry {}", entry_index);
    case PackedIndexErrorKind::UnsupportedVersion:
      return fmt::format("the packed index has version {}, expected {}", version, kPackedIndexVersion);
  }
  return "the packed index is malformed";
}

std::expected<PackedTable, PackedIndexError> parse_packed_index(ByteSpan bytes) {
  Reader reader(bytes);
  const auto version = reader.u32();
  const auto count = reader.u32();
  // Both header fields are read before the version is judged, so four bytes of another version
  // count as Truncated, not UnsupportedVersion.
  if (!version || !count) return std::unexpected(PackedIndexError{PackedIndexErrorKind::Truncated});
  if (*version != kPackedIndexVersion) {
    return std::unexpected(PackedIndexError{PackedIndexErrorKind::UnsupportedVersion, *version});
  }
  PackedTable table;
  // The count comes from disk: entries are read one by one, nothing is reserved for it.
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto key = reader.field();
    const auto value = key ? reader.field() : std::nullopt;
    if (!value) return std::unexpected(PackedIndexError{PackedIndexErrorKind::Truncated, 0, i});
    // A repeated key replaces the earlier value, so the table may hold fewer entries than the
    // count.
    table.insert_or_assign(Bytes(key->begin(), key->end()),
                           std::make_shared<const Bytes>(value->begin(), value->end()));
  }
  return table;
}

Bytes serialize_packed_index(const PackedTable& table) {
  // Header plus two 4-byte lengths per entry: "ab" with "xyz" takes 8 + 8 + 2 + 3 = 21 bytes.
  // Values are dereferenced, so no pointer in the table may be null.
  std::size_t size = 8;
  for (const auto& [key, value] : table) size += 8 + key.size() + value->size();
  Bytes out;
  out.reserve(size);
  append_u32(out, kPackedIndexVersion);
  append_u32(out, table.size());
  for (const auto& [key, value] : table) {
    append_u32(out, key.size());
    out.insert(out.end(), key.begin(), key.end());
    append_u32(out, value->size());
    out.insert(out.end(), value->begin(), value->end());
  }
  return out;
}

}  // namespace tavik_key_value_store_api
