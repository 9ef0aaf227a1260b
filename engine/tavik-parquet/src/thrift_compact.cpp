/*
 * Encodes struct fields, list headers and scalar values to bytes and reads them back. Both classes
 * keep the last field id of the struct in progress and a stack of the enclosing structs' ids,
 * because a field header normally stores only the distance from the previous id. begin_struct()
 * and end_struct() must therefore pair up, or later ids come out wrong. On the read side take() is
 * the one place that advances the position, and once failed_ is set it hands out nothing more.
 * skip() and skip_container() call each other to walk over values the caller does not want.
 */
#include "thrift_compact.hpp"

#include <cstring>

namespace tavik_parquet::thrift {

namespace {

// Nesting deeper than Parquet's own metadata ever needs is refused, so a
// crafted footer cannot recurse the skipper off the stack.
constexpr std::size_t kMaxDepth = 32;

// The low bit is the sign and the rest the magnitude, so 0, 1, 2, 3 decode to 0, -1, 1, -2. For 3
// the shift gives 1, and XOR with -1 flips its bits to -2.
std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

bool is_known_type(std::uint8_t type) { return type >= 1 && type <= 12; }

}  // namespace

void CompactWriter::begin_struct() {
  last_ids_.push_back(last_id_);
  // Ids count from 0 again inside the nested struct, so its field 1 is written with delta 1
  // whatever the outer id was.
  last_id_ = 0;
}

void CompactWriter::end_struct() {
  out_.push_back(0);
  // The next outer header takes its delta from the field that held this struct, so that id has to
  // come back. An unmatched call falls back to 0 instead of reading an empty stack.
  last_id_ = last_ids_.empty() ? 0 : last_ids_.back();
  if (!last_ids_.empty()) last_ids_.pop_back();
}

void CompactWriter::field_header(std::int16_t id, Type type) {
  const int delta = id - last_id_;
  // The short form packs delta and type into one byte: id 3 after id 1 with type 5 gives 0x25. A
  // delta of 0 marks the long form, so repeated, descending or distant ids write the type alone
  // and then the full id: id 20 after id 1 gives 0x05, 0x28.
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<std::uint8_t>((delta << 4) | static_cast<int>(type)));
  } else {
    out_.push_back(static_cast<std::uint8_t>(type));
    varint(zigzag(id));
  }
  last_id_ = id;
}

void CompactWriter::varint(std::uint64_t value) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow. 300 becomes
  // 0xAC, 0x02; the cast drops the bits above the first eight.
  while (value >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(value));
}

void CompactWriter::field_i32(std::int16_t id, std::int32_t value) {
  field_header(id, Type::kI32);
  varint(zigzag(value));
}

void CompactWriter::field_i64(std::int16_t id, std::int64_t value) {
  field_header(id, Type::kI64);
  varint(zigzag(value));
}

void CompactWriter::field_byte(std::int16_t id, std::int8_t value) {
  field_header(id, Type::kByte);
  out_.push_back(static_cast<std::uint8_t>(value));
}

void CompactWriter::field_bool(std::int16_t id, bool value) {
  // The type nibble carries the value itself, so no body follows the header.
  field_header(id, value ? Type::kBoolTrue : Type::kBoolFalse);
}

void CompactWriter::field_binary(std::int16_t id, std::span<const std::uint8_t> value) {
  field_header(id, Type::kBinary);
  varint(value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

void CompactWriter::field_string(std::int16_t id, std::string_view value) {
  field_binary(id, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
}

void CompactWriter::field_list(std::int16_t id, Type element, std::size_t size) {
  field_header(id, Type::kList);
  // Sizes up to 14 share a byte with the element type, so three i32 elements give 0x35. The nibble
  // 15 announces a separate varint, which is why a size of exactly 15 already takes the long form.
  if (size < 15) {
    out_.push_back(static_cast<std::uint8_t>((size << 4) | static_cast<std::size_t>(element)));
  } else {
    out_.push_back(static_cast<std::uint8_t>(0xF0 | static_cast<int>(element)));
    varint(size);
  }
}

void CompactWriter::field_struct(std::int16_t id) {
  field_header(id, Type::kStruct);
  begin_struct();
}

void CompactWriter::element_string(std::string_view value) {
  // No field header here: the element type was given once by field_list(), and elements follow
  // each other directly.
  varint(value.size());
  out_.insert(out_.end(), value.begin(), value.end());
}

std::optional<std::span<const std::uint8_t>> CompactReader::take(std::size_t count) {
  // pos_ never exceeds the size, so the subtraction cannot wrap, whereas pos_ + count could for a
  // huge count. The returned span points into the caller's bytes and copies nothing.
  if (failed_ || count > bytes_.size() - pos_) {
    failed_ = true;
    return std::nullopt;
  }
  auto part = bytes_.subspan(pos_, count);
  pos_ += count;
  return part;
}

std::optional<std::uint64_t> CompactReader::varint() {
  std::uint64_t value = 0;
  // Shifts run from 0 to 63, which allows ten bytes. If the tenth still has its continuation bit
  // set, the loop ends and the reader fails.
  for (int shift = 0; shift < 64; shift += 7) {
    const auto byte = take(1);
    if (!byte) return std::nullopt;
    value |= static_cast<std::uint64_t>((*byte)[0] & 0x7F) << shift;
    if (((*byte)[0] & 0x80) == 0) return value;
  }
  failed_ = true;
  return std::nullopt;
}

bool CompactReader::begin_struct() {
  if (failed_) return false;
  // The stack size doubles as the nesting depth, so a 33rd open struct is refused before anything
  // is pushed.
  if (last_ids_.size() >= kMaxDepth) return fail();
  last_ids_.push_back(last_id_);
  last_id_ = 0;
  return true;
}

void CompactReader::end_struct() {
  if (last_ids_.empty()) return;
  last_id_ = last_ids_.back();
  last_ids_.pop_back();
}

std::optional<CompactReader::FieldHeader> CompactReader::next_field() {
  const auto byte = take(1);
  if (!byte) return std::nullopt;
  const std::uint8_t header = (*byte)[0];
  const std::uint8_t type = header & 0x0F;
  // Only an all-zero byte is a stop. A zero type with a nonzero delta, such as 0x10, is malformed.
  // The stop leaves the id stack alone, so the caller still has to call end_struct().
  if (type == 0) {
    if (header != 0) {
      failed_ = true;
      return std::nullopt;
    }
    return FieldHeader{0, Type::kStop};
  }
  if (!is_known_type(type)) {
    failed_ = true;
    return std::nullopt;
  }
  const std::uint8_t delta = header >> 4;
  std::int64_t id = 0;
  if (delta != 0) {
    // The sum is held in 64 bits, so id 32767 plus delta 1 reaches the range check below as 32768
    // and fails instead of wrapping.
    id = last_id_ + delta;
  } else {
    const auto raw = varint();
    if (!raw) return std::nullopt;
    id = unzigzag(*raw);
  }
  if (id < INT16_MIN || id > INT16_MAX) {
    failed_ = true;
    return std::nullopt;
  }
  last_id_ = static_cast<std::int16_t>(id);
  return FieldHeader{last_id_, static_cast<Type>(type)};
}

std::optional<bool> CompactReader::read_bool(Type field_type) {
  // Consumes no input, because next_field() already read the value as part of the type.
  if (failed_) return std::nullopt;
  if (field_type == Type::kBoolTrue) return true;
  if (field_type == Type::kBoolFalse) return false;
  failed_ = true;
  return std::nullopt;
}

std::optional<std::int8_t> CompactReader::read_byte() {
  const auto byte = take(1);
  if (!byte) return std::nullopt;
  return static_cast<std::int8_t>((*byte)[0]);
}

std::optional<std::int32_t> CompactReader::read_i32() {
  const auto raw = varint();
  if (!raw) return std::nullopt;
  const std::int64_t value = unzigzag(*raw);
  // A varint can hold 64 bits, so a value such as 2147483648 is rejected here rather than cut down
  // to 32.
  if (value < INT32_MIN || value > INT32_MAX) {
    failed_ = true;
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int64_t> CompactReader::read_i64() {
  const auto raw = varint();
  if (!raw) return std::nullopt;
  return unzigzag(*raw);
}

std::optional<std::vector<std::uint8_t>> CompactReader::read_binary() {
  const auto size = varint();
  if (!size) return std::nullopt;
  // The length is checked against the remaining input before the copy is allocated, so a huge
  // claimed size fails without reserving memory.
  const auto part = take(*size);
  if (!part) return std::nullopt;
  return std::vector<std::uint8_t>(part->begin(), part->end());
}

std::optional<std::string> CompactReader::read_string() {
  const auto size = varint();
  if (!size) return std::nullopt;
  const auto part = take(*size);
  if (!part) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(part->data()), part->size());
}

std::optional<CompactReader::ListHeader> CompactReader::read_list_header() {
  const auto byte = take(1);
  if (!byte) return std::nullopt;
  const std::uint8_t type = (*byte)[0] & 0x0F;
  std::uint64_t size = (*byte)[0] >> 4;
  if (size == 15) {
    const auto long_size = varint();
    if (!long_size) return std::nullopt;
    size = *long_size;
  }
  // Every element takes at least one byte, which bounds any honest count.
  if (!is_known_type(type) || size > bytes_.size() - pos_) {
    failed_ = true;
    return std::nullopt;
  }
  return ListHeader{static_cast<Type>(type), static_cast<std::uint32_t>(size)};
}

bool CompactReader::skip(Type type) {
  if (failed_) return false;
  if (type == Type::kList || type == Type::kSet || type == Type::kMap) {
    // Containers have their own depth counter because lists nested in lists never touch the struct
    // stack. It is lowered again on failure as well as success.
    if (container_depth_ >= kMaxDepth) return fail();
    ++container_depth_;
    const bool ok = skip_container(type);
    --container_depth_;
    return ok;
  }
  switch (type) {
    case Type::kBoolTrue:
    case Type::kBoolFalse: return true;
    case Type::kByte: return take(1).has_value();
    case Type::kI16:
    case Type::kI32:
    case Type::kI64: return varint().has_value();
    case Type::kDouble: return take(8).has_value();
    case Type::kBinary: {
      const auto size = varint();
      return size && take(*size).has_value();
    }
    case Type::kStruct: {
      if (!begin_struct()) return false;
      while (true) {
        const auto field = next_field();
        // Returning without end_struct() leaves the stack unbalanced, which does no harm because
        // the reader is already failed and stays so.
        if (!field) return false;
        if (field->type == Type::kStop) break;
        if (!skip(field->type)) return false;
      }
      end_struct();
      return true;
    }
    default: break;
  }
  return fail();
}

bool CompactReader::skip_container(Type type) {
  switch (type) {
    case Type::kList:
    case Type::kSet: {
      const auto header = read_list_header();
      if (!header) return false;
      const bool bools = header->element == Type::kBoolTrue || header->element == Type::kBoolFalse;
      for (std::uint32_t i = 0; i < header->size; ++i) {
        // Booleans inside a list are whole bytes, not folded into a type nibble.
        const bool ok = bools ? take(1).has_value() : skip(header->element);
        if (!ok) return fail();
      }
      return true;
    }
    case Type::kMap: {
      const auto size = varint();
      if (!size) return false;
      // An empty map is just its zero size; the byte holding the key and value types is present
      // only when there are entries.
      if (*size == 0) return true;
      if (*size > bytes_.size() - pos_) return fail();
      const auto kinds = take(1);
      if (!kinds) return false;
      const std::uint8_t key = (*kinds)[0] >> 4;
      const std::uint8_t value = (*kinds)[0] & 0x0F;
      if (!is_known_type(key) || !is_known_type(value)) return fail();
      for (std::uint64_t i = 0; i < *size; ++i) {
        if (!skip(static_cast<Type>(key)) || !skip(static_cast<Type>(value))) return fail();
      }
      return true;
    }
    default: break;
  }
  return fail();
}

}  // namespace tavik_parquet::thrift
