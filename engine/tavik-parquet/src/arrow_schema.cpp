/*
 * Turns a table schema into the base64 text of an Arrow IPC schema message and back. encode_schema
 * builds the flatbuffer from the inside out, frames it with a marker and length, and encodes the
 * frame; decode_schema undoes these steps in reverse and gives nothing as soon as one fails. The
 * helpers come in pairs, build_type with read_type and build_metadata with read_metadata, and each
 * pair must stay in step for a schema to survive the round trip. Decoding is all or nothing: one
 * field that DataType cannot express rejects the whole schema.
 */
#include "arrow_schema.hpp"

#include <array>
#include <cstring>

#include "arrow_schema_generated.h"

namespace tavik_parquet::arrow {

namespace ipc = tavik_parquet::arrow_ipc;

namespace {

// Tells the two framings apart in decode_schema. All four bytes are equal, so it reads the same in
// either byte order.
constexpr std::uint32_t kContinuation = 0xFFFFFFFF;
// A character's position is its 6-bit value. Encoder and decoder both use this string, so its
// order is part of the format.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A flatbuffers union is stored as a tag and an offset, and CreateField needs both from the same
// type.
struct TypeOffset {
  ipc::Type type;
  flatbuffers::Offset<void> offset;
};

TypeOffset build_type(flatbuffers::FlatBufferBuilder& builder, DataType type) {
  switch (type) {
    case DataType::kUInt32: return {ipc::Type_Int, ipc::CreateInt(builder, 32, false).Union()};
    case DataType::kUInt64: return {ipc::Type_Int, ipc::CreateInt(builder, 64, false).Union()};
    case DataType::kInt32: return {ipc::Type_Int, ipc::CreateInt(builder, 32, true).Union()};
    case DataType::kInt64: return {ipc::Type_Int, ipc::CreateInt(builder, 64, true).Union()};
    case DataType::kFloat32:
      return {ipc::Type_FloatingPoint, ipc::CreateFloatingPoint(builder, ipc::Precision_SINGLE).Union()};
    case DataType::kFloat64:
      return {ipc::Type_FloatingPoint, ipc::CreateFloatingPoint(builder, ipc::Precision_DOUBLE).Union()};
    // A dictionary column is described by the type of its values; encode_schema adds the key type
    // separately.
    case DataType::kUtf8:
    case DataType::kDictionaryUtf8: return {ipc::Type_Utf8, ipc::CreateUtf8(builder).Union()};
  }
  return {ipc::Type_NONE, {}};
}

// Empty metadata gives a null offset, which leaves the field out of the buffer; read_metadata
// turns the absent vector back into an empty list.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<ipc::KeyValue>>> build_metadata(
    flatbuffers::FlatBufferBuilder& builder, const std::vector<KeyValue>& metadata) {
  if (metadata.empty()) return {};
  std::vector<flatbuffers::Offset<ipc::KeyValue>> entries;
  for (const auto& entry : metadata) {
    // Both strings are complete before CreateKeyValue opens its table, as flatbuffers requires.
    // Which of them is written first is up to the compiler, so the bytes may differ between builds
    // while the meaning does not.
    entries.push_back(ipc::CreateKeyValue(builder, builder.CreateString(entry.key), builder.CreateString(entry.value)));
  }
  return builder.CreateVector(entries);
}

std::vector<KeyValue> read_metadata(const flatbuffers::Vector<flatbuffers::Offset<ipc::KeyValue>>* entries) {
  std::vector<KeyValue> metadata;
  if (entries == nullptr) return metadata;
  for (const auto* entry : *entries) {
    metadata.push_back(
        {entry->key() ? entry->key()->str() : std::string{}, entry->value() ? entry->value()->str() : std::string{}});
  }
  return metadata;
}

// Maps an Arrow type back to a DataType, or to nothing when there is no counterpart, such as a
// 16-bit integer or a half-precision float.
std::optional<DataType> read_type(const ipc::Field& field) {
  switch (field.type_type()) {
    // The verifier accepts a union whose type is set but whose table is
    // absent, so every accessor result is checked before use.
    case ipc::Type_Int: {
      const auto* integer = field.type_as_Int();
      if (integer == nullptr) return std::nullopt;
      if (integer->bit_width() == 32) return integer->is_signed() ? DataType::kInt32 : DataType::kUInt32;
      if (integer->bit_width() == 64) return integer->is_signed() ? DataType::kInt64 : DataType::kUInt64;
      return std::nullopt;
    }
    case ipc::Type_FloatingPoint: {
      const auto* floating = field.type_as_FloatingPoint();
      if (floating == nullptr) return std::nullopt;
      const auto precision = floating->precision();
      if (precision == ipc::Precision_SINGLE) return DataType::kFloat32;
      if (precision == ipc::Precision_DOUBLE) return DataType::kFloat64;
      return std::nullopt;
    }
    case ipc::Type_Utf8: {
      const auto* dictionary = field.dictionary();
      if (dictionary == nullptr) return DataType::kUtf8;
      const auto* index = dictionary->index_type();
      // A dictionary without an index type has signed 32-bit keys in Arrow.
      if (index != nullptr && index->bit_width() == 32 && !index->is_signed()) return DataType::kDictionaryUtf8;
      // DictionaryColumn holds unsigned 32-bit keys, so other key types are refused rather than
      // converted.
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::string encode_schema(const Schema& schema) {
  flatbuffers::FlatBufferBuilder builder;
  std::vector<flatbuffers::Offset<ipc::Field>> fields;
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const Field& field = schema.fields[i];
    // Flatbuffers cannot nest construction: the name, type, dictionary, children and metadata must
    // all be finished before CreateField starts.
    const auto name = builder.CreateString(field.name);
    const TypeOffset type = build_type(builder, field.type);
    // Stays null for other columns, and that absence is how read_type tells plain text from
    // dictionary text.
    flatbuffers::Offset<ipc::DictionaryEncoding> dictionary;
    if (field.type == DataType::kDictionaryUtf8) {
      // The field index serves as dictionary id, which keeps the ids distinct within a schema. The
      // key type must remain the one read_type accepts.
      dictionary = ipc::CreateDictionaryEncoding(builder, static_cast<std::int64_t>(i),
                                                 ipc::CreateInt(builder, 32, false), false);
    }
    const auto children = builder.CreateVector(std::vector<flatbuffers::Offset<ipc::Field>>{});
    const auto metadata = build_metadata(builder, field.metadata);
    fields.push_back(
        ipc::CreateField(builder, name, field.nullable, type.type, type.offset, dictionary, children, metadata));
  }
  const auto field_vector = builder.CreateVector(fields);
  const auto schema_metadata = build_metadata(builder, schema.metadata);
  const auto root = ipc::CreateSchema(builder, ipc::Endianness_Little, field_vector, schema_metadata);
  builder.Finish(ipc::CreateMessage(builder, ipc::MetadataVersion_V5, ipc::MessageHeader_Schema, root.Union(), 0));

  // IPC framing: continuation marker, little-endian length of the message
  // padded to eight bytes, the message, the padding.
  const std::size_t size = builder.GetSize();
  // Rounds up to a multiple of eight: a message of 300 bytes gives 307 / 8 * 8 = 304, so the frame
  // is 312 bytes and its last 4 are the zeros it was filled with.
  const std::size_t padded = (size + 7) / 8 * 8;
  std::string framed(8 + padded, '\0');
  const std::uint32_t length = static_cast<std::uint32_t>(padded);
  std::memcpy(framed.data(), &kContinuation, 4);
  std::memcpy(framed.data() + 4, &length, 4);
  std::memcpy(framed.data() + 8, builder.GetBufferPointer(), size);
  return base64_encode(framed);
}

std::optional<Schema> decode_schema(std::string_view base64) {
  const auto bytes = base64_decode(base64);
  if (!bytes || bytes->size() < 4) return std::nullopt;
  // Where the message starts. It is 4 or 8, and the size checks ensure at least that many bytes,
  // so the subtraction below cannot wrap.
  std::size_t offset = 0;
  std::uint32_t word = 0;
  std::memcpy(&word, bytes->data(), 4);
  if (word == kContinuation) {
    if (bytes->size() < 8) return std::nullopt;
    std::memcpy(&word, bytes->data() + 4, 4);
    offset = 8;
  } else {
    offset = 4;  // the older framing has the length alone
  }
  // An empty message is no schema (and would leave nothing to copy into).
  if (word == 0 || word > bytes->size() - offset) return std::nullopt;
  // The verifier wants aligned data, which a std::string does not promise.
  std::vector<std::uint64_t> aligned((word + 7) / 8);
  std::memcpy(aligned.data(), bytes->data() + offset, word);
  const auto* data = reinterpret_cast<const std::uint8_t*>(aligned.data());
  // Bounded by the stated length, not by the rounded-up buffer, so the zero fill does not count as
  // message.
  flatbuffers::Verifier verifier(data, word);
  if (!ipc::VerifyMessageBuffer(verifier)) return std::nullopt;
  const auto* message = ipc::GetMessage(data);
  // Null when the message carries some other kind of header, such as a record batch.
  const auto* schema = message->header_as_Schema();
  if (schema == nullptr || schema->endianness() != ipc::Endianness_Little) return std::nullopt;

  Schema result;
  result.metadata = read_metadata(schema->custom_metadata());
  if (schema->fields() != nullptr) {
    for (const auto* field : *schema->fields()) {
      // Tables here are flat, so a nested field has no equivalent.
      if (field->children() != nullptr && field->children()->size() != 0) return std::nullopt;
      const auto type = read_type(*field);
      if (!type) return std::nullopt;
      result.fields.push_back(Field{field->name() ? field->name()->str() : std::string{}, *type, field->nullable(),
                                    read_metadata(field->custom_metadata())});
    }
  }
  return result;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // The cast matters where char is signed: a byte such as 0xFF would otherwise extend its sign
    // over the whole group. The single byte 0x4D gives 0x4D0000, whose top two sextets are 19 and
    // 16, so the result is "TQ==".
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return out;
}

// Accepts text with or without padding. Whitespace, or '=' before the end, is refused like any
// character outside the alphabet.
std::optional<std::string> base64_decode(std::string_view text) {
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<int>(i);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character carries 6 bits, too few for a byte; two or three leftover characters
  // give one or two bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = values[static_cast<std::uint8_t>(c)];
    if (value < 0) return std::nullopt;
    // Bits already written out stay in the buffer and drop off its top, which is well defined for
    // an unsigned type; the mask below hides them. At most 12 bits are pending at once.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Up to 4 bits can remain and are dropped: "TQ" carries 12 bits, of which 8 form the byte 0x4D.
  return out;
}

}  // namespace tavik_parquet::arrow
