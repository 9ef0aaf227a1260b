#pragma once
// The zero-copy archived layout shared by every stored record and asset kind:
// little-endian, no padding, the root record in the last bytes of the buffer,
// lists and texts as 16-byte fields with signed offsets relative to the field.
// This header holds the writer, the bounds-checked validator and the loads a
// reader uses after validation. Writers are single-threaded values; the
// validator reads only the bytes it is given.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_archive {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline constexpr std::size_t kListSize = 16;
inline constexpr std::size_t kTextSize = 16;
inline constexpr std::size_t kInlineTextMax = 16;
// Written as a 64-bit offset where a field holds no target (an empty hash map,
// an absent tree child): an odd distance no record can start at.
inline constexpr std::int64_t kNoTarget = 1;

// ---------------------------------------------------------------------------
// Writing

// Where an out-of-line block landed: its absolute position and element count.
struct Block {
  std::uint64_t position = 0;
  std::uint64_t count = 0;
};

// A text field ready to be put into a record: inline, or the block of its bytes.
struct PreparedText {
  std::string_view inline_text;
  std::optional<Block> out_of_line;
};

// Appends blocks and records front to back. Out-of-line data must be written
// before the record that points to it, depth first in field order; the root
// goes last. Deterministic: the same calls give the same bytes.
class Writer {
 public:
  std::uint64_t position() const { return bytes_.size(); }
  Block write_bytes(ByteSpan bytes, std::uint64_t count);
  Block write_bytes(ByteSpan bytes) { return write_bytes(bytes, bytes.size()); }
  // Writes the text's bytes now when it is too long to sit inside its field.
  PreparedText prepare_text(std::string_view text);
  Bytes finish() && { return std::move(bytes_); }

 private:
  friend class Record;
  Bytes bytes_;
};

// One fixed-size record, filled in and then appended at the position the
// writer had when the record was made. Nothing else may be written meanwhile.
class Record {
 public:
  Record(Writer& writer, std::size_t size);

  std::uint64_t position() const { return base_; }
  void put_u8(std::size_t at, std::uint8_t value);
  void put_u32(std::size_t at, std::uint32_t value);
  void put_f32(std::size_t at, float value);
  void put_u64(std::size_t at, std::uint64_t value);
  void put_bytes(std::size_t at, ByteSpan bytes);
  // A signed offset from the field at `at` to the absolute `target`.
  void put_offset(std::size_t at, std::uint64_t target);
  void put_list(std::size_t at, Block block);
  void put_text(std::size_t at, const PreparedText& text);
  // Appends the record; returns its position.
  std::uint64_t commit();

 private:
  Writer& writer_;
  std::uint64_t base_;
  Bytes bytes_;
};

// ---------------------------------------------------------------------------
// Reading validated archives. Every load asserts that it stays in `bytes`, so
// a reader that skipped validation stops instead of reading past the end.

std::uint8_t load_u8(ByteSpan bytes, std::uint64_t at);
std::uint32_t load_u32(ByteSpan bytes, std::uint64_t at);
std::uint64_t load_u64(ByteSpan bytes, std::uint64_t at);
float load_f32(ByteSpan bytes, std::uint64_t at);
std::int64_t load_i64(ByteSpan bytes, std::uint64_t at);
ByteSpan load_span(ByteSpan bytes, std::uint64_t at, std::uint64_t size);

// The absolute position a relative offset field at `at` names, or nothing when
// it lies before the buffer or past 2^63.
std::optional<std::uint64_t> target_of(ByteSpan bytes, std::uint64_t at);

// The elements of a list field: absolute start and count.
Block load_list(ByteSpan bytes, std::uint64_t at);
ByteSpan load_byte_string(ByteSpan bytes, std::uint64_t at);
std::string_view load_text(ByteSpan bytes, std::uint64_t at);

// ---------------------------------------------------------------------------
// Validation

struct TraceFrame {
  std::string type;
  std::string field;

  bool operator==(const TraceFrame&) const = default;
};

// Why an archive was refused, and where: `trace` runs from the innermost
// record to the root.
struct ArchiveError {
  std::string reason;
  std::vector<TraceFrame> trace;

  // "reason (in ArchivedCid.codec, in ArchivedLink.reference, ...)".
  std::string text() const;
};

using Check = std::expected<void, ArchiveError>;

ArchiveError archive_error(std::string reason);
// Adds the frame of `type`.`field` to a failed check on its way out.
Check in_field(Check check, std::string_view type, std::string_view field);

enum class CheckLevel : std::uint8_t {
  // Everything a reader needs to stay inside the buffer: the root fits, every
  // followed offset names bytes inside the buffer, before the record that
  // points to them and after every block met earlier (so no block is claimed
  // twice and no walk loops), counts do not overflow, layout tags are known,
  // and texts short enough to sit inline do.
  Structure,
  // Structure, plus contents: enumeration tags, UTF-8 and the inline form of
  // texts, filler bytes.
  Full,
};

// Walks one archive. Blocks are claimed in stored order; `limit` is the
// position of the record or array whose fields are being checked, which every
// block they point to must end at or before.
class Validator {
 public:
  Validator(ByteSpan bytes, CheckLevel level) : bytes_(bytes), level_(level) {}

  ByteSpan bytes() const { return bytes_; }
  bool full() const { return level_ == CheckLevel::Full; }

  // The position of a root record of `size` bytes at the end of the buffer.
  std::expected<std::uint64_t, ArchiveError> root(std::size_t size) const;

  // Checks that `count` elements of `element_size` bytes at `start` lie after
  // everything claimed so far and end at or before `limit`. The caller checks
  // the elements' own fields (with `start` as their limit) and then calls
  // `claim`.
  Check reserve(std::uint64_t start, std::uint64_t count, std::uint64_t element_size, std::uint64_t limit) const;
  void claim(std::uint64_t end) { cursor_ = end; }

  // The list field at `at`: reserved, elements checked by `element`, claimed.
  // `element(position, limit)` checks one element.
  template <class CheckElement>
  std::expected<Block, ArchiveError> list(std::uint64_t at, std::uint64_t element_size, std::uint64_t limit,
                                          CheckElement&& element);
  // A list field whose elements have no fields of their own (bytes,
  // numbers): reserved and claimed whole, without a walk over its elements.
  std::expected<Block, ArchiveError> plain_list(std::uint64_t at, std::uint64_t element_size, std::uint64_t limit) {
    auto block = list_block(at, element_size, limit);
    if (block) claim(block->position + block->count * element_size);
    return block;
  }
  std::expected<Block, ArchiveError> byte_string(std::uint64_t at, std::uint64_t limit) {
    return plain_list(at, 1, limit);
  }
  Check text(std::uint64_t at, std::uint64_t limit);
  // A one-byte tag at `at` that must be below `count`; `type` names the
  // enumeration in the failure.
  Check tag(std::uint64_t at, std::uint8_t count, std::string_view type) const;
  // Bytes that only full checking requires to be zero.
  Check zeros(std::uint64_t at, std::uint64_t size) const;

 private:
  std::expected<Block, ArchiveError> list_block(std::uint64_t at, std::uint64_t element_size, std::uint64_t limit);

  ByteSpan bytes_;
  CheckLevel level_;
  std::uint64_t cursor_ = 0;
};

template <class CheckElement>
std::expected<Block, ArchiveError> Validator::list(std::uint64_t at, std::uint64_t element_size, std::uint64_t limit,
                                                   CheckElement&& element) {
  auto block = list_block(at, element_size, limit);
  if (!block) return block;
  for (std::uint64_t i = 0; i < block->count; ++i) {
    const std::uint64_t position = block->position + i * element_size;
    if (auto checked = element(position, block->position); !checked) return std::unexpected(std::move(checked.error()));
  }
  claim(block->position + block->count * element_size);
  return block;
}

}  // namespace tavik_archive
