#pragma once
// Thrift compact protocol, the encoding of Parquet's file and page metadata.
// The writer appends to a byte vector; the reader works over untrusted bytes
// and reports any overrun, bad type or excessive nesting as a failed read
// instead of trusting a length or count it has not checked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik_parquet::thrift {

enum class Type : std::uint8_t {
  kStop = 0,
  kBoolTrue = 1,
  kBoolFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

class CompactWriter {
 public:
  explicit CompactWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void begin_struct();
  void end_struct();  // writes the stop field

  void field_i32(std::int16_t id, std::int32_t value);
  void field_i64(std::int16_t id, std::int64_t value);
  void field_byte(std::int16_t id, std::int8_t value);
  void field_bool(std::int16_t id, bool value);
  void field_binary(std::int16_t id, std::span<const std::uint8_t> value);
  void field_string(std::int16_t id, std::string_view value);
  // Followed by the element writes, then nothing: lists have no end marker.
  void field_list(std::int16_t id, Type element, std::size_t size);
  // Followed by the nested struct's fields and end_struct().
  void field_struct(std::int16_t id);

  // List elements.
  void element_i32(std::int32_t value) { varint(zigzag(value)); }
  void element_string(std::string_view value);
  void element_struct() { begin_struct(); }

 private:
  void field_header(std::int16_t id, Type type);
  void varint(std::uint64_t value);
  static std::uint64_t zigzag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  }

  std::vector<std::uint8_t>& out_;
  std::vector<std::int16_t> last_ids_;
  std::int16_t last_id_ = 0;
};

// Reads one struct at a time: call next_field() until it returns a stop, read
// or skip the value of each field, and read nested structs with
// begin_struct()/next_field() the same way. Every read returns nothing once
// the input is exhausted or malformed, and the reader stays failed.
class CompactReader {
 public:
  explicit CompactReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  struct FieldHeader {
    std::int16_t id = 0;
    Type type = Type::kStop;
  };
  struct ListHeader {
    Type element = Type::kStop;
    std::uint32_t size = 0;
  };

  bool begin_struct();
  std::optional<FieldHeader> next_field();
  void end_struct();

  std::optional<bool> read_bool(Type field_type);
  std::optional<std::int8_t> read_byte();
  std::optional<std::int32_t> read_i32();
  std::optional<std::int64_t> read_i64();
  std::optional<std::string> read_string();
  std::optional<std::vector<std::uint8_t>> read_binary();
  std::optional<ListHeader> read_list_header();
  bool skip(Type type);

  std::size_t position() const { return pos_; }
  bool failed() const { return failed_; }

 private:
  bool skip_container(Type type);
  std::optional<std::uint64_t> varint();
  std::optional<std::span<const std::uint8_t>> take(std::size_t count);
  bool fail() {
    failed_ = true;
    return false;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::size_t container_depth_ = 0;
  std::vector<std::int16_t> last_ids_;
  std::int16_t last_id_ = 0;
};

}  // namespace tavik_parquet::thrift
