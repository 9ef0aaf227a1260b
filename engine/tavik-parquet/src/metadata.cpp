/*
 * Maps the footer and page header structs to Thrift compact bytes and back, by field number. The
 * encoders walk the structs from the top down, writing fields in ascending order and leaving out
 * empty optionals. The decoders all run on read_struct(), which hands each field to a visitor that
 * either reads it or skips it, so fields that are unknown or of an unexpected type do no harm to
 * the rest. A failed read ends the whole decode. Whether required fields were present, and whether
 * numbers make sense, is left to the caller.
 */
#include "metadata.hpp"

#include "thrift_compact.hpp"

namespace tavik_parquet::format {

namespace {

using thrift::CompactReader;
using thrift::CompactWriter;
using thrift::Type;

// The caller has opened the struct with field_struct() and this function closes it;
// encode_logical_type() and encode_column_metadata() work the same way. A missing statistic is
// left out, which keeps "unknown" apart from a null count of 0 or an empty minimum.
void encode_statistics(CompactWriter& w, const Statistics& stats) {
  if (stats.null_count) w.field_i64(3, *stats.null_count);
  if (stats.max_value) w.field_binary(5, *stats.max_value);
  if (stats.min_value) w.field_binary(6, *stats.min_value);
  w.end_struct();
}

// The format has a union here, so one branch at most is written, and a string wins over an
// integer. The branch itself is a struct within the union's struct, hence the two end_struct()
// calls on each path.
void encode_logical_type(CompactWriter& w, const LogicalType& logical) {
  if (logical.is_string) {
    // The string type has no parameters: its presence is the whole message.
    w.field_struct(1);
    w.end_struct();
  } else if (logical.integer) {
    w.field_struct(10);
    w.field_byte(1, logical.integer->bit_width);
    w.field_bool(2, logical.integer->is_signed);
    w.end_struct();
  }
  w.end_struct();
}

// Opens its own struct, as an element of the schema list, and closes it. Only the name is written
// unconditionally; the optional fields are what tells a leaf, with a physical type, from a group,
// with a child count.
void encode_schema_element(CompactWriter& w, const SchemaElement& element) {
  w.element_struct();
  if (element.type) w.field_i32(1, static_cast<std::int32_t>(*element.type));
  if (element.repetition) w.field_i32(3, static_cast<std::int32_t>(*element.repetition));
  w.field_string(4, element.name);
  if (element.num_children) w.field_i32(5, *element.num_children);
  if (element.converted_type) w.field_i32(6, *element.converted_type);
  if (element.logical_type) {
    w.field_struct(10);
    encode_logical_type(w, *element.logical_type);
  }
  w.end_struct();
}

void encode_column_metadata(CompactWriter& w, const ColumnMetaData& meta) {
  w.field_i32(1, static_cast<std::int32_t>(meta.type));
  // A list header states the element count in advance, so exactly that many elements must follow,
  // or a reader would take the next field for an element.
  w.field_list(2, Type::kI32, meta.encodings.size());
  for (const auto encoding : meta.encodings) w.element_i32(encoding);
  w.field_list(3, Type::kBinary, meta.path_in_schema.size());
  for (const auto& part : meta.path_in_schema) w.element_string(part);
  w.field_i32(4, meta.codec);
  w.field_i64(5, meta.num_values);
  w.field_i64(6, meta.total_uncompressed_size);
  w.field_i64(7, meta.total_compressed_size);
  w.field_i64(9, meta.data_page_offset);
  // Left out when there is no dictionary page, since an offset of 0 would read as a real position.
  if (meta.dictionary_page_offset) w.field_i64(11, *meta.dictionary_page_offset);
  if (meta.statistics) {
    w.field_struct(12);
    encode_statistics(w, *meta.statistics);
  }
  w.end_struct();
}

void encode_row_group(CompactWriter& w, const RowGroup& group) {
  w.element_struct();
  w.field_list(1, Type::kStruct, group.columns.size());
  for (const auto& chunk : group.columns) {
    w.element_struct();
    w.field_i64(2, chunk.file_offset);
    // The chunk's struct is written even without metadata, so columns keep their positions in the
    // list.
    if (chunk.meta_data) {
      w.field_struct(3);
      encode_column_metadata(w, *chunk.meta_data);
    }
    w.end_struct();
  }
  w.field_i64(2, group.total_byte_size);
  w.field_i64(3, group.num_rows);
  if (group.file_offset) w.field_i64(5, *group.file_offset);
  if (group.total_compressed_size) w.field_i64(6, *group.total_compressed_size);
  w.end_struct();
}

// Decoding: each reader consumes one struct whose begin_struct() the caller
// has done, and skips what it does not know.

template <class Visit>
bool read_struct(CompactReader& r, Visit&& visit) {
  // The struct is opened here and closed after its stop field, so callers pass a reader that
  // stands at the struct's first byte.
  if (!r.begin_struct()) return false;
  while (true) {
    const auto field = r.next_field();
    if (!field) return false;
    if (field->type == Type::kStop) break;
    // The visitor must consume exactly the field's value, by reading or by skipping it. Otherwise
    // the next field header would be read from the middle of a value.
    if (!visit(field->id, field->type)) return false;
  }
  r.end_struct();
  return true;
}

// Passes a read's outcome on as the visitor's result; on failure the target keeps its old value.
template <class T>
bool assign(std::optional<T> value, T& target) {
  if (!value) return false;
  target = *value;
  return true;
}

// Chosen for optional targets, where the overload above cannot deduce a single T. The target
// becomes engaged only when the read succeeds.
template <class T>
bool assign(std::optional<T> value, std::optional<T>& target) {
  if (!value) return false;
  target = std::move(value);
  return true;
}

template <class Enum>
bool assign_enum(CompactReader& r, Type type, Enum& target) {
  if (type != Type::kI32) return r.skip(type);
  const auto value = r.read_i32();
  if (!value) return false;
  // The number is not checked against the enumerators, so a file may give a value that has no
  // name. Code that switches on the result must allow for that.
  target = static_cast<Enum>(*value);
  return true;
}

template <class Enum>
bool assign_enum(CompactReader& r, Type type, std::optional<Enum>& target) {
  Enum value{};
  // The type is tested here as well because the other overload also returns true when it skips.
  // Without this test, a skipped field would set the target to the enum's zero value instead of
  // leaving it empty.
  if (type != Type::kI32) return r.skip(type);
  if (!assign_enum(r, type, value)) return false;
  target = value;
  return true;
}

// A field of another type is skipped and counts as success, with the target unchanged. The three
// functions below follow the same rule, so an i32 where an i64 belongs is passed over and not
// widened.
bool read_i32_field(CompactReader& r, Type type, std::int32_t& target) {
  return type == Type::kI32 ? assign(r.read_i32(), target) : r.skip(type);
}
bool read_i32_field(CompactReader& r, Type type, std::optional<std::int32_t>& target) {
  return type == Type::kI32 ? assign(r.read_i32(), target) : r.skip(type);
}
bool read_i64_field(CompactReader& r, Type type, std::int64_t& target) {
  return type == Type::kI64 ? assign(r.read_i64(), target) : r.skip(type);
}
bool read_i64_field(CompactReader& r, Type type, std::optional<std::int64_t>& target) {
  return type == Type::kI64 ? assign(r.read_i64(), target) : r.skip(type);
}

template <class ReadElement>
bool read_list(CompactReader& r, Type type, Type element_type, ReadElement&& read_element) {
  if (type != Type::kList) return r.skip(type);
  const auto header = r.read_list_header();
  if (!header) return false;
  // Elements of another type are skipped one at a time, which leaves the reader just behind the
  // list. The result is the same as for an empty list.
  if (header->element != element_type) {
    for (std::uint32_t i = 0; i < header->size; ++i) {
      if (!r.skip(header->element)) return false;
    }
    return true;
  }
  // The callbacks append each element after reading it, and nothing is reserved from the stated
  // size. A list that claims far more elements than it has therefore fails at the first missing
  // one, before memory is set aside for the claim.
  for (std::uint32_t i = 0; i < header->size; ++i) {
    if (!read_element()) return false;
  }
  return true;
}

// Reads the same three ids that encode_statistics() writes and skips others, among them the
// deprecated minimum and maximum in fields 1 and 2.
bool read_statistics(CompactReader& r, Statistics& stats) {
  return read_struct(r, [&](std::int16_t id, Type type) {
    switch (id) {
      case 3: return read_i64_field(r, type, stats.null_count);
      case 5: return type == Type::kBinary ? assign(r.read_binary(), stats.max_value) : r.skip(type);
      case 6: return type == Type::kBinary ? assign(r.read_binary(), stats.min_value) : r.skip(type);
      default: return r.skip(type);
    }
  });
}

bool read_int_logical_type(CompactReader& r, IntLogicalType& integer) {
  return read_struct(r, [&](std::int16_t id, Type type) {
    if (id == 1 && type == Type::kByte) return assign(r.read_byte(), integer.bit_width);
    // The compact protocol keeps a boolean field's value in its type code, with no byte after it,
    // so both types are accepted and read_bool() is given the type.
    if (id == 2 && (type == Type::kBoolTrue || type == Type::kBoolFalse)) {
      return assign(r.read_bool(type), integer.is_signed);
    }
    return r.skip(type);
  });
}

bool read_logical_type(CompactReader& r, LogicalType& logical) {
  return read_struct(r, [&](std::int16_t id, Type type) {
    if (id == 1 && type == Type::kStruct) {
      logical.is_string = true;
      // The struct is expected to be empty, but it still has to be consumed, up to its stop field.
      return r.skip(type);
    }
    if (id == 10 && type == Type::kStruct) {
      IntLogicalType integer;
      if (!read_int_logical_type(r, integer)) return false;
      // Set only after the whole struct was read, so a failure cannot leave a half-filled integer
      // type behind.
      logical.integer = integer;
      return true;
    }
    return r.skip(type);
  });
}

bool read_schema_element(CompactReader& r, SchemaElement& element) {
  return read_struct(r, [&](std::int16_t id, Type type) {
    switch (id) {
      case 1: return assign_enum(r, type, element.type);
      case 3: return assign_enum(r, type, element.repetition);
      case 4: return type == Type::kBinary ? assign(r.read_string(), element.name) : r.skip(type);
      case 5: return read_i32_field(r, type, element.num_children);
      case 6: return read_i32_field(r, type, element.converted_type);
      case 10: {
        if (type != Type::kStruct) return r.skip(type);
        LogicalType logical;
        if (!read_logical_type(r, logical)) return false;
        // This happens for kinds that read_logical_type() does not know, too: the optional is then
        // set, with neither the string nor the integer branch filled in.
        element.logical_type = logical;
        return true;
      }
      default: return r.skip(type);
    }
  });
}

bool read_column_metadata(CompactReader& r, ColumnMetaData& meta) {
  return read_struct(r, [&](std::int16_t id, Type type) {
    switch (id) {
      case 1: return assign_enum(r, type, meta.type);
      case 2:
        return read_list(r, type, Type::kI32, [&] {
          const auto value = r.read_i32();
          // The element is appended only if the read worked, and returning false ends the list and
          // with it the whole decode.
          if (value) meta.encodings.push_back(*value);
          return value.has_value();
        });
      case 3:
        return read_list(r, type, Type::kBinary, [&] {
          auto value = r.read_string();
          if (value) meta.path_in_schema.push_back(std::move(*value));
          return value.has_value();
        });
      case 4: return read_i32_field(r, type, meta.codec);
      case 5: return read_i64_field(r, type, meta.num_values);
      case 6: return read_i64_field(r, type, meta.total_uncompressed_size);
      case 7: return read_i64_field(r, type, meta.total_compressed_size);
      case 9: return read_i64_field(r, type, meta.data_page_offset);
      case 11: return read_i64_field(r, type, meta.dictionary_page_offset);
      case 12: {
        if (type != Type::kStruct) return r.skip(type);
        Statistics stats;
        if (!read_statistics(r, stats)) return false;
        // Without field 12 the optional stays empty, so a chunk that has no statistics differs
        // from one whose statistics struct is empty.
        meta.statistics = std::move(stats);
        return true;
      }
      default: return r.skip(type);
    }
  });
}

bool read_column_chunk(CompactReader& r, ColumnChunk& chunk) {
  return read_struct(r, [&](std::int16_t id, Type type) {
    if (id == 2) return read_i64_field(r, type, chunk.file_offset);
    // A chunk without this field decodes successfully with `meta_data` empty, so users must test
    // it before reading a column.
    if (id == 3 && type == Type::kStruct) {
      ColumnMetaData meta;
      if (!read_column_metadata(r, meta)) return false;
      chunk.meta_data = std::move(meta);
      return true;
    }
    return r.skip(type);
  });
}

bool read_row_group(CompactReader& r, RowGroup& group) {
  return read_struct(r, [&](std::int16_t id, Type type) {
    switch (id) {
      case 1:
        return read_list(r, type, Type::kStruct, [&] {
          // A fresh chunk for each element keeps one column's optional fields from carrying over
          // into the next.
          ColumnChunk chunk;
          if (!read_column_chunk(r, chunk)) return false;
          group.columns.push_back(std::move(chunk));
          return true;
        });
      case 2: return read_i64_field(r, type, group.total_byte_size);
      case 3: return read_i64_field(r, type, group.num_rows);
      case 5: return read_i64_field(r, type, group.file_offset);
      case 6: return read_i64_field(r, type, group.total_compressed_size);
      default: return r.skip(type);
    }
  });
}

// The value is optional in the format. When it is missing, the entry keeps its default value, just
// as it would for an empty one.
bool read_key_value(CompactReader& r, KeyValue& entry) {
  return read_struct(r, [&](std::int16_t id, Type type) {
    if (id == 1 && type == Type::kBinary) return assign(r.read_string(), entry.key);
    if (id == 2 && type == Type::kBinary) return assign(r.read_string(), entry.value);
    return r.skip(type);
  });
}

}  // namespace

void encode(const FileMetaData& metadata, std::vector<std::uint8_t>& out) {
  CompactWriter w(out);
  // The outermost struct has no field header or list around it, so it is opened with
  // begin_struct(), not with field_struct() or element_struct() as the nested ones are.
  w.begin_struct();
  w.field_i32(1, metadata.version);
  w.field_list(2, Type::kStruct, metadata.schema.size());
  for (const auto& element : metadata.schema) encode_schema_element(w, element);
  w.field_i64(3, metadata.num_rows);
  w.field_list(4, Type::kStruct, metadata.row_groups.size());
  for (const auto& group : metadata.row_groups) encode_row_group(w, group);
  // An absent list and an empty one decode to the same empty vector, so the field is saved.
  if (!metadata.key_value_metadata.empty()) {
    w.field_list(5, Type::kStruct, metadata.key_value_metadata.size());
    for (const auto& entry : metadata.key_value_metadata) {
      w.element_struct();
      w.field_string(1, entry.key);
      w.field_string(2, entry.value);
      w.end_struct();
    }
  }
  if (metadata.created_by) w.field_string(6, *metadata.created_by);
  // Readers need these entries to know how the minimum and maximum values were ordered. Only their
  // number is kept, since each one is identical. decode_file_metadata() skips field 7, so the
  // number is not restored on reading.
  if (metadata.type_defined_column_orders > 0) {
    w.field_list(7, Type::kStruct, metadata.type_defined_column_orders);
    for (std::size_t i = 0; i < metadata.type_defined_column_orders; ++i) {
      w.element_struct();
      w.field_struct(1);  // TYPE_ORDER, an empty struct
      // The first call closes the empty order struct, the second the union that is the list
      // element.
      w.end_struct();
      w.end_struct();
    }
  }
  w.end_struct();
}

// The two page kinds have separate sub-structs, and whichever is set gets written. Nothing here
// compares them with `header.type`, so the caller must fill in the one that matches.
void encode(const PageHeader& header, std::vector<std::uint8_t>& out) {
  CompactWriter w(out);
  w.begin_struct();
  w.field_i32(1, static_cast<std::int32_t>(header.type));
  w.field_i32(2, header.uncompressed_page_size);
  // Both sizes count the page's bytes only, not this header, which is why a reader must learn the
  // header's own length from decoding it.
  w.field_i32(3, header.compressed_page_size);
  if (header.data_page) {
    w.field_struct(5);
    w.field_i32(1, header.data_page->num_values);
    w.field_i32(2, header.data_page->encoding);
    w.field_i32(3, header.data_page->definition_level_encoding);
    w.field_i32(4, header.data_page->repetition_level_encoding);
    w.end_struct();
  }
  if (header.dictionary_page) {
    w.field_struct(7);
    w.field_i32(1, header.dictionary_page->num_values);
    w.field_i32(2, header.dictionary_page->encoding);
    w.end_struct();
  }
  w.end_struct();
}

// Success means that the bytes had the right structure, not that the footer is complete: absent
// fields keep their initial values, and bytes after the struct's end are not looked at.
std::optional<FileMetaData> decode_file_metadata(std::span<const std::uint8_t> bytes) {
  CompactReader r(bytes);
  FileMetaData metadata;
  // Makes a missing version field show up as 0 instead of as the struct's own default.
  metadata.version = 0;
  const bool ok = read_struct(r, [&](std::int16_t id, Type type) {
    switch (id) {
      case 1: return read_i32_field(r, type, metadata.version);
      case 2:
        return read_list(r, type, Type::kStruct, [&] {
          SchemaElement element;
          if (!read_schema_element(r, element)) return false;
          metadata.schema.push_back(std::move(element));
          return true;
        });
      case 3: return read_i64_field(r, type, metadata.num_rows);
      case 4:
        return read_list(r, type, Type::kStruct, [&] {
          RowGroup group;
          if (!read_row_group(r, group)) return false;
          metadata.row_groups.push_back(std::move(group));
          return true;
        });
      case 5:
        return read_list(r, type, Type::kStruct, [&] {
          KeyValue entry;
          if (!read_key_value(r, entry)) return false;
          metadata.key_value_metadata.push_back(std::move(entry));
          return true;
        });
      case 6: return type == Type::kBinary ? assign(r.read_string(), metadata.created_by) : r.skip(type);
      default: return r.skip(type);
    }
  });
  if (!ok || r.failed()) return std::nullopt;
  return metadata;
}

// The span may reach past the header, since the length of a header is known only once it has been
// read. `header_size` is written on success alone.
std::optional<PageHeader> decode_page_header(std::span<const std::uint8_t> bytes, std::size_t& header_size) {
  CompactReader r(bytes);
  PageHeader header;
  const bool ok = read_struct(r, [&](std::int16_t id, Type type) {
    switch (id) {
      case 1: return assign_enum(r, type, header.type);
      case 2: return read_i32_field(r, type, header.uncompressed_page_size);
      case 3: return read_i32_field(r, type, header.compressed_page_size);
      case 5: {
        if (type != Type::kStruct) return r.skip(type);
        DataPageHeader page;
        const bool read = read_struct(r, [&](std::int16_t field, Type field_type) {
          switch (field) {
            case 1: return read_i32_field(r, field_type, page.num_values);
            case 2: return read_i32_field(r, field_type, page.encoding);
            case 3: return read_i32_field(r, field_type, page.definition_level_encoding);
            case 4: return read_i32_field(r, field_type, page.repetition_level_encoding);
            default: return r.skip(field_type);
          }
        });
        // The sub-header is stored only when read whole. Page kinds with other field numbers, such
        // as version 2 data pages, are skipped, so the result may have neither sub-header and
        // callers must test before use.
        if (read) header.data_page = page;
        return read;
      }
      case 7: {
        if (type != Type::kStruct) return r.skip(type);
        DictionaryPageHeader page;
        const bool read = read_struct(r, [&](std::int16_t field, Type field_type) {
          switch (field) {
            case 1: return read_i32_field(r, field_type, page.num_values);
            case 2: return read_i32_field(r, field_type, page.encoding);
            default: return r.skip(field_type);
          }
        });
        if (read) header.dictionary_page = page;
        return read;
      }
      default: return r.skip(type);
    }
  });
  if (!ok || r.failed()) return std::nullopt;
  // The stop field has been consumed by now, so this is the offset at which the page's own bytes
  // begin.
  header_size = r.position();
  return header;
}

}  // namespace tavik_parquet::format
