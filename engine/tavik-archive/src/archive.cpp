/*
 * Builds, reads and validates archives in which the data a record points to is written before the
 * record itself, so the root record ends the buffer. Writer appends bytes, while Record gathers
 * one fixed-size record in its own buffer and appends it on commit. The load functions decode
 * fields in place and panic on a read past the end, so they expect a buffer that passed
 * validation. Validator reports bad offsets and lengths as ArchiveError values instead, following
 * the blocks in writing order with cursor_ as the shared lower bound.
 */
#include "tavik_archive/archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/utf8.hpp"

namespace tavik_archive {
namespace {

// Offsets are stored as signed 64-bit differences, so a position above this could not be reached
// by one.
constexpr std::uint64_t kMaxPosition = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

void store_u64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Compares by subtraction because at + size could wrap around for a huge size and pass; the first
// test keeps the subtraction from going below zero.
void check_load(ByteSpan bytes, std::uint64_t at, std::uint64_t size) {
  if (at > bytes.size() || size > bytes.size() - at) {
    TAVIK_PANIC("archive read of {} bytes at {} passes the end of a {}-byte buffer", size, at, bytes.size());
  }
}

std::uint64_t load_le(ByteSpan bytes, std::uint64_t at, int width) {
  check_load(bytes, at, static_cast<std::uint64_t>(width));
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

// 0x80 to 0xBF are UTF-8 continuation bytes, which can't start a valid text, so the first byte
// alone tells an out-of-line field from an inline one. The 0xFF that starts an empty inline text
// is outside the range too.
bool is_out_of_line_marker(std::uint8_t first) { return first >= 0x80 && first <= 0xBF; }

// Drops the two marker bits of the low byte: 0x1A4 gives 0x24 = 36 from the low six bits plus 1 <<
// 6 = 64, so 100.
std::uint64_t out_of_line_length(std::uint64_t word) { return (word & 0x3F) | ((word >> 8) << 6); }

}  // namespace

// ---------------------------------------------------------------------------
// Writing

Block Writer::write_bytes(ByteSpan bytes, std::uint64_t count) {
  const Block block{position(), count};
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  TAVIK_ASSERT(position() <= kMaxPosition, "archive grew past the reach of a 64-bit offset");
  return block;
}

// A long text is appended to the writer at once, so call this before making the Record that will
// hold the field, or commit fails its assertion. A short text is only borrowed and must stay alive
// until put_text copies it.
PreparedText Writer::prepare_text(std::string_view text) {
  if (text.size() <= kInlineTextMax) return PreparedText{.inline_text = text, .out_of_line = std::nullopt};
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return PreparedText{.inline_text = {}, .out_of_line = write_bytes(ByteSpan(data, text.size()))};
}

// Fixes the record's position now, since put_offset needs it before the bytes are appended. Bytes
// that no put call fills stay zero.
Record::Record(Writer& writer, std::size_t size) : writer_(writer), base_(writer.position()), bytes_(size, 0) {}

void Record::put_u8(std::size_t at, std::uint8_t value) {
  TAVIK_ASSERT(at < bytes_.size());
  bytes_[at] = value;
}

void Record::put_u32(std::size_t at, std::uint32_t value) {
  TAVIK_ASSERT(at + 4 <= bytes_.size());
  for (int i = 0; i < 4; ++i) bytes_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Record::put_f32(std::size_t at, float value) { put_u32(at, std::bit_cast<std::uint32_t>(value)); }

void Record::put_u64(std::size_t at, std::uint64_t value) {
  TAVIK_ASSERT(at + 8 <= bytes_.size());
  store_u64(bytes_.data() + at, value);
}

void Record::put_bytes(std::size_t at, ByteSpan bytes) {
  TAVIK_ASSERT(at + bytes.size() <= bytes_.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
}

// The stored offset counts from the field, not from the record or buffer start: with base_ 100, at
// 8 and target 40 it is 40 - 108 = -68, and target_of adds 108 back.
void Record::put_offset(std::size_t at, std::uint64_t target) {
  const auto field = static_cast<std::int64_t>(base_ + at);
  put_u64(at, static_cast<std::uint64_t>(static_cast<std::int64_t>(target) - field));
}

void Record::put_list(std::size_t at, Block block) {
  put_offset(at, block.position);
  put_u64(at + 8, block.count);
}

void Record::put_text(std::size_t at, const PreparedText& text) {
  TAVIK_ASSERT(at + kTextSize <= bytes_.size());
  if (!text.out_of_line) {
    // The 0xFF filling marks where the text ends: "abc" becomes three bytes followed by thirteen
    // 0xFF.
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), kTextSize, std::uint8_t{0xFF});
    put_bytes(at, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.inline_text.data()), text.inline_text.size()));
    return;
  }
  const std::uint64_t length = text.out_of_line->count;
  // Splits the length around the marker bits so that the first stored byte falls in 0x80..0xBF:
  // 100 gives (1 << 8) | 0x80 | 36 = 0x1A4, stored as A4 01.
  put_u64(at, ((length >> 6) << 8) | 0x80 | (length & 0x3F));
  put_offset(at + 8, text.out_of_line->position);
}

std::uint64_t Record::commit() {
  // Offsets already in the record were computed from base_, so landing anywhere else would make
  // them all point wrong.
  TAVIK_ASSERT_EQ(writer_.position(), base_, "something was written between making a record and committing it");
  writer_.write_bytes(bytes_);
  return base_;
}

// ---------------------------------------------------------------------------
// Reading

std::uint8_t load_u8(ByteSpan bytes, std::uint64_t at) { return static_cast<std::uint8_t>(load_le(bytes, at, 1)); }
std::uint32_t load_u32(ByteSpan bytes, std::uint64_t at) { return static_cast<std::uint32_t>(load_le(bytes, at, 4)); }
std::uint64_t load_u64(ByteSpan bytes, std::uint64_t at) { return load_le(bytes, at, 8); }
float load_f32(ByteSpan bytes, std::uint64_t at) { return std::bit_cast<float>(load_u32(bytes, at)); }
std::int64_t load_i64(ByteSpan bytes, std::uint64_t at) { return static_cast<std::int64_t>(load_le(bytes, at, 8)); }

ByteSpan load_span(ByteSpan bytes, std::uint64_t at, std::uint64_t size) {
  check_load(bytes, at, size);
  return bytes.subspan(at, size);
}

// Gives nullopt only for a sum that overflows or is negative. A target past the end of the buffer
// still comes back, and is caught later by reserve or by the bounds check of the load.
std::optional<std::uint64_t> target_of(ByteSpan bytes, std::uint64_t at) {
  const std::int64_t offset = load_i64(bytes, at);
  const auto field = static_cast<std::int64_t>(at);
  // Both lie in [-2^63, 2^63) and the field is below 2^63, so only the sum can overflow.
  std::int64_t target = 0;
  if (__builtin_add_overflow(field, offset, &target) || target < 0) return std::nullopt;
  return static_cast<std::uint64_t>(target);
}

Block load_list(ByteSpan bytes, std::uint64_t at) {
  const auto target = target_of(bytes, at);
  TAVIK_ASSERT(target.has_value(), "list offset at {} leaves the archive", at);
  return Block{*target, load_u64(bytes, at + 8)};
}

ByteSpan load_byte_string(ByteSpan bytes, std::uint64_t at) {
  const Block block = load_list(bytes, at);
  return load_span(bytes, block.position, block.count);
}

// The result is a view into the archive buffer and must not outlive it. An inline text that fills
// the whole field has no 0xFF, and then the search ends at the field's end.
std::string_view load_text(ByteSpan bytes, std::uint64_t at) {
  const ByteSpan field = load_span(bytes, at, kTextSize);
  ByteSpan text;
  if (is_out_of_line_marker(field[0])) {
    const auto target = target_of(bytes, at + 8);
    TAVIK_ASSERT(target.has_value(), "text offset at {} leaves the archive", at);
    text = load_span(bytes, *target, out_of_line_length(load_u64(bytes, at)));
  } else {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0xFF});
    text = field.first(static_cast<std::size_t>(end - field.begin()));
  }
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------
// Validation

std::string ArchiveError::text() const {
  std::string text = reason;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    text += fmt::format("{}{}.{}", i == 0 ? " (in " : ", in ", trace[i].type, trace[i].field);
  }
  if (!trace.empty()) text += ")";
  return text;
}

ArchiveError archive_error(std::string reason) { return ArchiveError{std::move(reason), {}}; }

// Each caller on the way out appends its own field, so the trace runs from the innermost field to
// the outermost and text() prints it in that order.
Check in_field(Check check, std::string_view type, std::string_view field) {
  if (!check) check.error().trace.push_back({std::string(type), std::string(field)});
  return check;
}

std::expected<std::uint64_t, ArchiveError> Validator::root(std::size_t size) const {
  if (bytes_.size() < size) {
    return std::unexpected(
        archive_error(fmt::format("the {}-byte buffer is shorter than its {}-byte root record", bytes_.size(), size)));
  }
  return bytes_.size() - size;
}

// Checks that a block lies between cursor_ and limit but leaves cursor_ alone; the caller claims
// the block's end afterwards. Blocks must therefore be checked in the order they were written, or
// a sound one would fall below cursor_. With cursor_ 40 and limit 100, three 16-byte elements fit
// at 48 (48..96) but not at 56.
Check Validator::reserve(std::uint64_t start, std::uint64_t count, std::uint64_t element_size,
                         std::uint64_t limit) const {
  // Keeps the product below from wrapping to a small size that would fit; the zero test guards the
  // division.
  if (element_size != 0 && count > kMaxPosition / element_size) {
    return std::unexpected(
        archive_error(fmt::format("{} elements of {} bytes overflow the archive", count, element_size)));
  }
  const std::uint64_t size = count * element_size;
  if (start < cursor_ || start > limit || size > limit - start) {
    return std::unexpected(archive_error(fmt::format(
        "block of {} bytes at {} is not inside {}..{} (after earlier blocks, before the record that points to it)",
        size, start, cursor_, limit)));
  }
  return {};
}

// Reserves without claiming, because data that the elements point to lies before this block and
// has yet to be checked against the present cursor_.
std::expected<Block, ArchiveError> Validator::list_block(std::uint64_t at, std::uint64_t element_size,
                                                         std::uint64_t limit) {
  const auto target = target_of(bytes_, at);
  if (!target) return std::unexpected(archive_error(fmt::format("offset at {} leaves the archive", at)));
  const Block block{*target, load_u64(bytes_, at + 8)};
  if (auto reserved = reserve(block.position, block.count, element_size, limit); !reserved) {
    return std::unexpected(std::move(reserved.error()));
  }
  return block;
}

// The field itself must already be known to lie inside the buffer, as load_span panics otherwise.
// Filling and UTF-8 are checked only when full() holds, while the bounds of an out-of-line text
// are checked regardless.
Check Validator::text(std::uint64_t at, std::uint64_t limit) {
  const ByteSpan field = load_span(bytes_, at, kTextSize);
  if (!is_out_of_line_marker(field[0])) {
    if (!full()) return {};
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0xFF});
    if (!std::all_of(end, field.end(), [](std::uint8_t b) { return b == 0xFF; })) {
      return std::unexpected(archive_error("inline text is not filled up with 0xFF"));
    }
    const std::string_view text(reinterpret_cast<const char*>(field.data()),
                                static_cast<std::size_t>(end - field.begin()));
    if (!tavik_foundation::is_valid_utf8(text)) return std::unexpected(archive_error("text is not valid UTF-8"));
    return {};
  }
  const std::uint64_t length = out_of_line_length(load_u64(bytes_, at));
  const auto target = target_of(bytes_, at + 8);
  if (!target) return std::unexpected(archive_error(fmt::format("text offset at {} leaves the archive", at)));
  if (auto reserved = reserve(*target, length, 1, limit); !reserved) return reserved;
  claim(*target + length);
  // Checked at every level: a short text read from out of line would be
  // written back inline, where a 0xFF byte in it ends it early.
  if (length <= kInlineTextMax) {
    return std::unexpected(archive_error(fmt::format("text of {} bytes is stored out of line", length)));
  }
  if (!full()) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + *target), length);
  if (!tavik_foundation::is_valid_utf8(text)) return std::unexpected(archive_error("text is not valid UTF-8"));
  return {};
}

// Valid tags are 0 to count - 1, so a count of 3 rejects 3.
Check Validator::tag(std::uint64_t at, std::uint8_t count, std::string_view type) const {
  const std::uint8_t value = load_u8(bytes_, at);
  if (value >= count) return std::unexpected(archive_error(fmt::format("invalid {} tag {}", type, value)));
  return {};
}

Check Validator::zeros(std::uint64_t at, std::uint64_t size) const {
  if (!full()) return {};
  const ByteSpan span = load_span(bytes_, at, size);
  if (!std::all_of(span.begin(), span.end(), [](std::uint8_t b) { return b == 0; })) {
    return std::unexpected(archive_error(fmt::format("{} bytes at {} that must be zero are not", size, at)));
  }
  return {};
}

}  // namespace tavik_archive
