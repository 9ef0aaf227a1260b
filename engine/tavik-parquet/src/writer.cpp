/*
 * Validates a table and its options, then builds a complete Parquet file in one byte vector:
 * magic, row groups, footer, footer length, magic. For each row group, write_table() gives every
 * column a ChunkWriter over that shared vector. write_column() packs the non-null values, computes
 * their statistics and passes them to write_chunk(), which settles the encoding and emits the
 * pages. The vector starts at byte 0 of the file, so its size is the current file offset and must
 * be recorded before a page is appended. The metadata gathered on the way is encoded last.
 */
#include "tavik_parquet/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "arrow_schema.hpp"
#include "compression.hpp"
#include "encodings.hpp"
#include "metadata.hpp"
#include "physical.hpp"

namespace tavik_parquet {

// append_plain(), encode_values(), the level length prefix and the footer length all copy integers
// byte for byte, and Parquet stores them little-endian.
static_assert(std::endian::native == std::endian::little, "plain encoding copies values as they lie in memory");

namespace {

using WriterBytes = std::vector<std::uint8_t>;
using format::PageEncoding;

std::unexpected<WriteError> write_fail(std::string message) { return std::unexpected(WriteError{std::move(message)}); }

bool is_integer(DataType type) {
  return type == DataType::kUInt32 || type == DataType::kUInt64 || type == DataType::kInt32 || type == DataType::kInt64;
}

// The non-null values of a column in their Parquet physical form, with the
// definition level of every row when the column is nullable.
template <class P>
struct Physical {
  // Packed without gaps for nulls: rows 7, null, 9 give values {7, 9} and levels {1, 0, 1}. The
  // number of 1s always equals values.size(), which write_chunk() relies on to find each page's
  // values. For text the elements are views, so the table must outlive this struct.
  std::vector<P> values;
  // Stays empty for a column that is not nullable.
  std::vector<std::uint32_t> levels;
};

template <class P>
void append_plain(const P& value, WriterBytes& out) {
  // Text gets a 4-byte length before its bytes, so "ab" takes 6 bytes; other types are copied as
  // they lie in memory. plain_size() must give the same count.
  if constexpr (std::is_same_v<P, std::string_view>) {
    const auto length = static_cast<std::uint32_t>(value.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&length);
    out.insert(out.end(), bytes, bytes + 4);
    out.insert(out.end(), value.begin(), value.end());
  } else {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(P));
  }
}

template <class P>
std::size_t plain_size(const P& value) {
  if constexpr (std::is_same_v<P, std::string_view>) {
    return 4 + value.size();
  } else {
    return sizeof(P);
  }
}

// Hash keys that tell apart every bit pattern, so dictionary encoding keeps
// NaN payloads and the sign of zero.
template <class P>
auto dictionary_key(const P& value) {
  if constexpr (std::is_same_v<P, float>) {
    return std::bit_cast<std::uint32_t>(value);
  } else if constexpr (std::is_same_v<P, double>) {
    return std::bit_cast<std::uint64_t>(value);
  } else {
    return value;
  }
}

template <class P>
struct Dictionary {
  std::vector<P> values;
  std::vector<std::uint32_t> indices;  // one per non-null value
  // Size of the dictionary page body before compression, compared with dictionary_limit_bytes in
  // write_chunk().
  std::size_t plain_bytes = 0;
};

template <class P>
Dictionary<P> build_dictionary(const std::vector<P>& values) {
  Dictionary<P> dictionary;
  std::unordered_map<decltype(dictionary_key(P{})), std::uint32_t> index;
  dictionary.indices.reserve(values.size());
  for (const P& value : values) {
    // The map's size is read before the insertion, so a new value gets the next free index, which
    // is also its position in dictionary.values. Values a, b, a give the dictionary {a, b} and the
    // indices 0, 1, 0.
    const auto [it, inserted] = index.try_emplace(dictionary_key(value), static_cast<std::uint32_t>(index.size()));
    if (inserted) {
      dictionary.values.push_back(value);
      dictionary.plain_bytes += plain_size(value);
    }
    dictionary.indices.push_back(it->second);
  }
  return dictionary;
}

struct ChunkWriter {
  // The whole file so far, shared by all chunks, not a buffer for this chunk alone.
  WriterBytes& out;
  Compression compression;
  int zstd_level;
  format::ColumnMetaData meta;

  std::expected<void, WriteError> write_page(format::PageHeader header, const WriterBytes& body) {
    auto compressed = codec::compress(compression, zstd_level, body);
    if (!compressed) return write_fail("compressing a page failed");
    // Both sizes are checked before they are narrowed to the header's 32-bit fields, and before
    // anything is appended to the file.
    if (body.size() > kMaxPageBytes || compressed->size() > kMaxPageBytes) {
      return write_fail(fmt::format("a page is larger than {} bytes; lower max_rows_per_page", kMaxPageBytes));
    }
    header.uncompressed_page_size = static_cast<std::int32_t>(body.size());
    header.compressed_page_size = static_cast<std::int32_t>(compressed->size());
    WriterBytes header_bytes_out;
    format::encode(header, header_bytes_out);
    out.insert(out.end(), header_bytes_out.begin(), header_bytes_out.end());
    out.insert(out.end(), compressed->begin(), compressed->end());
    // Both totals include the page header, which is itself never compressed. A 20-byte header with
    // a 100-byte body compressed to 40 adds 120 and 60.
    meta.total_uncompressed_size += static_cast<std::int64_t>(header_bytes_out.size() + body.size());
    meta.total_compressed_size += static_cast<std::int64_t>(header_bytes_out.size() + compressed->size());
    return {};
  }
};

template <class P>
void encode_values(std::span<const P> values, Encoding encoding, std::span<const std::uint32_t> indices,
                   int dictionary_bits, WriterBytes& body) {
  switch (encoding) {
    case Encoding::kDictionary:
      // In a data page the index width comes first as a single byte, since a reader needs it to
      // unpack the runs that follow.
      body.push_back(static_cast<std::uint8_t>(dictionary_bits));
      encoding::rle_hybrid_encode(indices, dictionary_bits, body);
      return;
    case Encoding::kDeltaBinaryPacked:
      // Other types would write nothing here. validate_options() refuses this encoding for a named
      // column that is not an integer, and integer_encoding is applied to integer columns only.
      if constexpr (std::is_same_v<P, std::int32_t> || std::is_same_v<P, std::int64_t>) {
        std::vector<std::uint64_t> patterns;
        patterns.reserve(values.size());
        // Going through the unsigned type of the same width keeps a negative 32-bit value from
        // being sign-extended: -1 becomes 0x00000000FFFFFFFF, matching the bit width passed to
        // delta_encode().
        for (const P value : values) patterns.push_back(static_cast<std::make_unsigned_t<P>>(value));
        encoding::delta_encode(patterns, sizeof(P) * 8, body);
      }
      return;
    case Encoding::kPlain:
    case Encoding::kDefault:
      if constexpr (std::is_same_v<P, std::string_view>) {
        for (const auto& value : values) append_plain(value, body);
      } else {
        // Fixed-width values already lie next to each other in plain form, so the page's slice is
        // copied in one go.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
        body.insert(body.end(), bytes, bytes + values.size() * sizeof(P));
      }
      return;
  }
}

PageEncoding page_encoding(Encoding encoding) {
  switch (encoding) {
    case Encoding::kDictionary: return PageEncoding::kRleDictionary;
    case Encoding::kDeltaBinaryPacked: return PageEncoding::kDeltaBinaryPacked;
    case Encoding::kPlain:
    case Encoding::kDefault: break;
  }
  return PageEncoding::kPlain;
}

template <class P>
std::expected<void, WriteError> write_chunk(ChunkWriter& chunk, const Physical<P>& column, std::size_t rows,
                                            bool nullable, Encoding requested, const WriteOptions& options) {
  Encoding encoding = requested;
  Dictionary<P> dictionary;
  // kDefault tries a dictionary and drops it when its distinct values exceed the byte limit, while
  // an explicit kDictionary ignores the limit. A chunk with no non-null values goes plain in
  // either case, which also keeps the size() - 1 below from wrapping.
  if (requested == Encoding::kDefault || requested == Encoding::kDictionary) {
    dictionary = build_dictionary(column.values);
    const bool too_large = requested == Encoding::kDefault && dictionary.plain_bytes > options.dictionary_limit_bytes;
    encoding = (too_large || column.values.empty()) ? Encoding::kPlain : Encoding::kDictionary;
  }
  const int dictionary_bits =
      encoding == Encoding::kDictionary ? encoding::bit_width_for(dictionary.values.size() - 1) : 0;

  if (encoding == Encoding::kDictionary) {
    WriterBytes body;
    for (const P& value : dictionary.values) append_plain(value, body);
    // Must be taken before write_page() appends, so that it points at the page's header. It stays
    // unset when there is no dictionary.
    chunk.meta.dictionary_page_offset = static_cast<std::int64_t>(chunk.out.size());
    format::PageHeader header;
    header.type = format::PageType::kDictionaryPage;
    header.dictionary_page = format::DictionaryPageHeader{static_cast<std::int32_t>(dictionary.values.size()),
                                                          static_cast<std::int32_t>(PageEncoding::kPlain)};
    if (auto written = chunk.write_page(header, body); !written) return written;
  }

  chunk.meta.data_page_offset = static_cast<std::int64_t>(chunk.out.size());
  // Rows and values advance separately because nulls take no value slot. With pages of four rows
  // and levels 1, 0, 1, 1 then 0, 1, the first page takes values 0 to 2 and the second takes only
  // value 3.
  std::size_t value_start = 0;
  // validate_options() guarantees a step of at least 1; with 0 this loop would never end. Ten rows
  // at four per page give pages of 4, 4 and 2.
  for (std::size_t row_start = 0; row_start < rows; row_start += options.max_rows_per_page) {
    const std::size_t row_end = std::min(rows, row_start + options.max_rows_per_page);
    WriterBytes body;
    std::size_t value_count = row_end - row_start;
    if (nullable) {
      const std::span<const std::uint32_t> levels(column.levels.data() + row_start, row_end - row_start);
      // A level of 1 means present, so counting them gives the number of values this page owns.
      value_count = static_cast<std::size_t>(std::count(levels.begin(), levels.end(), 1u));
      WriterBytes encoded;
      encoding::rle_hybrid_encode(levels, 1, encoded);
      // The run-length data does not tell where it ends, so its byte length goes in front and lets
      // a reader find the start of the values.
      const auto length = static_cast<std::uint32_t>(encoded.size());
      const auto* length_bytes = reinterpret_cast<const std::uint8_t*>(&length);
      body.insert(body.end(), length_bytes, length_bytes + 4);
      body.insert(body.end(), encoded.begin(), encoded.end());
    }
    const std::span<const P> values(column.values.data() + value_start, value_count);
    const std::span<const std::uint32_t> indices =
        encoding == Encoding::kDictionary
            ? std::span<const std::uint32_t>(dictionary.indices.data() + value_start, value_count)
            : std::span<const std::uint32_t>();
    encode_values(values, encoding, indices, dictionary_bits, body);
    value_start += value_count;

    format::PageHeader header;
    header.type = format::PageType::kDataPage;
    header.data_page = format::DataPageHeader{
        static_cast<std::int32_t>(row_end - row_start), static_cast<std::int32_t>(page_encoding(encoding)),
        static_cast<std::int32_t>(PageEncoding::kRle), static_cast<std::int32_t>(PageEncoding::kRle)};
    if (auto written = chunk.write_page(header, body); !written) return written;
  }

  auto& encodings = chunk.meta.encodings;
  // The plain entry stands for the dictionary page; the data pages' own encoding is added last.
  if (encoding == Encoding::kDictionary) encodings.push_back(static_cast<std::int32_t>(PageEncoding::kPlain));
  if (nullable) encodings.push_back(static_cast<std::int32_t>(PageEncoding::kRle));
  encodings.push_back(static_cast<std::int32_t>(page_encoding(encoding)));
  return {};
}

std::expected<void, WriteError> validate_options(const Table& table, const WriteOptions& options) {
  // write_chunk() steps by this number, and write_table() steps by max_rows_per_group in the same
  // way, so zero has to be refused for both.
  if (options.max_rows_per_page == 0 || options.max_rows_per_page > kMaxPageRows) {
    return write_fail(
        fmt::format("max_rows_per_page must be 1 to {}, not {}", kMaxPageRows, options.max_rows_per_page));
  }
  if (options.max_rows_per_group == 0) return write_fail("max_rows_per_group must be at least 1");
  if (table.row_count() > kMaxTableRows) {
    return write_fail(
        fmt::format("the table has {} rows, more than the {} a file may hold", table.row_count(), kMaxTableRows));
  }
  // A name that matches no field is an error rather than ignored, so a misspelt column does not
  // silently get default settings.
  for (const auto& [name, column] : options.columns) {
    const auto field = std::find_if(table.schema.fields.begin(), table.schema.fields.end(),
                                    [&](const Field& f) { return f.name == name; });
    if (field == table.schema.fields.end())
      return write_fail(fmt::format("options name column {}, which the table lacks", name));
    if (column.encoding == Encoding::kDeltaBinaryPacked && !is_integer(field->type)) {
      return write_fail(
          fmt::format("column {} is {}; DELTA_BINARY_PACKED needs an integer column", name, to_string(field->type)));
    }
  }
  for (const auto& entry : options.key_value_metadata) {
    // write_table() adds its own entry under this key, and a second one would leave readers with
    // two schemas to choose from.
    if (entry.key == arrow::kSchemaKey) return write_fail("the key ARROW:schema is the writer's own");
  }
  return {};
}

format::SchemaElement leaf_element(const Field& field) {
  format::SchemaElement element;
  element.name = field.name;
  element.repetition = field.nullable ? format::Repetition::kOptional : format::Repetition::kRequired;
  element.type = physical::type_of(field.type);
  switch (field.type) {
    // Parquet has no unsigned physical type, so the values are stored as signed bit patterns and
    // only these annotations tell a reader to treat them as unsigned. The older converted type and
    // the newer logical type are both written so that readers of either understand the column.
    case DataType::kUInt32:
      element.converted_type = static_cast<std::int32_t>(format::ConvertedType::kUInt32);
      element.logical_type = format::LogicalType{false, format::IntLogicalType{32, false}};
      break;
    case DataType::kUInt64:
      element.converted_type = static_cast<std::int32_t>(format::ConvertedType::kUInt64);
      element.logical_type = format::LogicalType{false, format::IntLogicalType{64, false}};
      break;
    case DataType::kUtf8:
    case DataType::kDictionaryUtf8:
      element.converted_type = static_cast<std::int32_t>(format::ConvertedType::kUtf8);
      element.logical_type = format::LogicalType{true, std::nullopt};
      break;
    case DataType::kInt32:
    case DataType::kInt64:
    case DataType::kFloat32:
    case DataType::kFloat64: break;
  }
  return element;
}

template <class P>
std::vector<std::uint8_t> plain_bytes(const P& value) {
  WriterBytes out;
  if constexpr (std::is_same_v<P, std::string_view>) {
    // Text bounds in statistics are the bare bytes, without the length prefix that append_plain()
    // writes.
    out.assign(value.begin(), value.end());
  } else {
    append_plain(value, out);
  }
  return out;
}

// Min and max in the column's logical order: unsigned for unsigned columns,
// NaN left out of floats, and -0 as the lower and +0 as the upper bound of zero.
template <class Logical, class P>
format::Statistics statistics(const Physical<P>& column, std::size_t rows) {
  format::Statistics stats;
  // The values are already stripped of nulls, so the shortfall against the row count is the number
  // of nulls.
  stats.null_count = static_cast<std::int64_t>(rows - column.values.size());
  std::optional<Logical> min;
  std::optional<Logical> max;
  for (const P& raw : column.values) {
    Logical value;
    if constexpr (std::is_same_v<P, std::string_view>) {
      value = raw;
    } else {
      // Restores the column's own type before comparing. A uint32 of 4294967295 is held as -1;
      // compared as signed it would become the minimum instead of the maximum.
      value = std::bit_cast<Logical>(raw);
    }
    if constexpr (std::is_floating_point_v<Logical>) {
      // Every comparison with NaN is false, so a NaN arriving first would stay as both bounds.
      if (std::isnan(value)) continue;
    }
    if (!min || value < *min) min = value;
    if (!max || value > *max) max = value;
  }
  // With only nulls or NaNs there are no bounds to give, and just the null count is reported.
  if (!min) return stats;
  if constexpr (std::is_floating_point_v<Logical>) {
    // The two zeros compare equal, so the loop keeps whichever came first. Widening to -0 and +0
    // makes the bounds cover both, so a reader that tells them apart does not skip matching rows.
    if (*min == 0) min = -Logical{0};
    if (*max == 0) max = Logical{0};
  }
  if constexpr (std::is_same_v<P, std::string_view>) {
    // Bounds are stored whole, so one very long string makes the footer grow by its full length.
    stats.min_value = plain_bytes<P>(*min);
    stats.max_value = plain_bytes<P>(*max);
  } else {
    stats.min_value = plain_bytes(std::bit_cast<P>(*min));
    stats.max_value = plain_bytes(std::bit_cast<P>(*max));
  }
  return stats;
}

// Rows `[begin, end)` of a column: one row group's chunk.
struct RowRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// Copies one row group's slice of a column, dropping nulls. Logical is not deduced and only names
// the caller's type; the conversion to P is a bit_cast, so sizes must match and no value is
// changed.
template <class Logical, class P, class Values>
Physical<P> to_physical(const Values& values, const ColumnArray& column, bool nullable, RowRange rows) {
  Physical<P> physical;
  physical.values.reserve(rows.size());
  if (nullable) physical.levels.reserve(rows.size());
  for (std::size_t row = rows.begin; row < rows.end; ++row) {
    const bool valid = !column.is_null(row);
    if (nullable) physical.levels.push_back(valid ? 1 : 0);
    // The level is recorded before this skip, so a null still counts as a row while the slot under
    // it is never read.
    if (!valid) continue;
    if constexpr (std::is_same_v<P, std::string_view>) {
      physical.values.push_back(values[row]);
    } else {
      physical.values.push_back(std::bit_cast<P>(values[row]));
    }
  }
  return physical;
}

Physical<std::string_view> dictionary_to_physical(const DictionaryColumn& values, const ColumnArray& column,
                                                  bool nullable, RowRange rows) {
  Physical<std::string_view> physical;
  for (std::size_t row = rows.begin; row < rows.end; ++row) {
    const bool valid = !column.is_null(row);
    if (nullable) physical.levels.push_back(valid ? 1 : 0);
    // Keys are resolved to text here, and write_chunk() builds a fresh dictionary per chunk from
    // the result. The table's own key numbers and its unused entries therefore never reach the
    // file. The key of a null row is not looked up.
    if (valid) physical.values.push_back(values.dictionary[values.keys[row]]);
  }
  return physical;
}

std::expected<void, WriteError> write_column(ChunkWriter& chunk, const Field& field, const ColumnArray& column,
                                             RowRange range, Encoding encoding, const WriteOptions& options) {
  const std::size_t rows = range.size();
  const bool nullable = field.nullable;
  // Shared tail of the cases below. The statistics cover the whole chunk rather than single pages,
  // and are stored before the pages are written.
  const auto finish = [&](const auto& physical, format::Statistics stats) {
    chunk.meta.statistics = std::move(stats);
    return write_chunk(chunk, physical, rows, nullable, encoding, options);
  };
  switch (field.type) {
    case DataType::kUInt32: {
      const auto physical =
          to_physical<std::uint32_t, std::int32_t>(column.as<std::uint32_t>(), column, nullable, range);
      return finish(physical, statistics<std::uint32_t>(physical, rows));
    }
    case DataType::kUInt64: {
      const auto physical =
          to_physical<std::uint64_t, std::int64_t>(column.as<std::uint64_t>(), column, nullable, range);
      return finish(physical, statistics<std::uint64_t>(physical, rows));
    }
    case DataType::kInt32: {
      const auto physical = to_physical<std::int32_t, std::int32_t>(column.as<std::int32_t>(), column, nullable, range);
      return finish(physical, statistics<std::int32_t>(physical, rows));
    }
    case DataType::kInt64: {
      const auto physical = to_physical<std::int64_t, std::int64_t>(column.as<std::int64_t>(), column, nullable, range);
      return finish(physical, statistics<std::int64_t>(physical, rows));
    }
    case DataType::kFloat32: {
      const auto physical = to_physical<float, float>(column.as<float>(), column, nullable, range);
      return finish(physical, statistics<float>(physical, rows));
    }
    case DataType::kFloat64: {
      const auto physical = to_physical<double, double>(column.as<double>(), column, nullable, range);
      return finish(physical, statistics<double>(physical, rows));
    }
    case DataType::kUtf8: {
      const auto physical = to_physical<std::string_view, std::string_view>(column.texts(), column, nullable, range);
      return finish(physical, statistics<std::string_view>(physical, rows));
    }
    case DataType::kDictionaryUtf8: {
      const auto physical =
          dictionary_to_physical(std::get<DictionaryColumn>(column.values()), column, nullable, range);
      return finish(physical, statistics<std::string_view>(physical, rows));
    }
  }
  return write_fail("unknown column type");
}

format::Codec codec_of(Compression compression) {
  switch (compression) {
    case Compression::kUncompressed: return format::Codec::kUncompressed;
    case Compression::kLz4Raw: return format::Codec::kLz4Raw;
    case Compression::kZstd: return format::Codec::kZstd;
  }
  return format::Codec::kUncompressed;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, WriteError> write_table(const Table& table, const WriteOptions& options) {
  // This has to come first: the code below pairs columns[i] with fields[i] and slices each column
  // by the table's row count.
  if (auto valid = validate_table(table); !valid) return write_fail(valid.error().message);
  if (auto valid = validate_options(table, options); !valid) return std::unexpected(valid.error());

  // Writing the magic first makes out.size() equal to the file offset from here on, so the first
  // page starts at 4.
  WriterBytes out{'P', 'A', 'R', '1'};
  format::FileMetaData metadata;
  metadata.num_rows = static_cast<std::int64_t>(table.row_count());
  metadata.created_by = options.created_by;
  metadata.type_defined_column_orders = table.schema.fields.size();
  format::SchemaElement root;
  root.name = "schema";
  root.num_children = static_cast<std::int32_t>(table.schema.fields.size());
  // Parquet stores the schema tree as a flat list: the root with its child count, then its
  // children. The leaves must follow in the same order as the chunks in each row group.
  metadata.schema.push_back(root);
  for (const Field& field : table.schema.fields) metadata.schema.push_back(leaf_element(field));

  // An empty table has no row group at all: a chunk without pages has no
  // valid data page offset to point at.
  for (std::size_t begin = 0; begin < table.row_count(); begin += options.max_rows_per_group) {
    // The last group takes what is left: 10 rows at 4 per group give 0 to 4, 4 to 8 and 8 to 10.
    const RowRange range{begin, std::min(table.row_count(), begin + options.max_rows_per_group)};
    format::RowGroup group;
    group.num_rows = static_cast<std::int64_t>(range.size());
    group.file_offset = static_cast<std::int64_t>(out.size());
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const Field& field = table.schema.fields[i];
      const auto column_options = options.columns.find(field.name);
      // An entry for the column replaces the table-wide choice entirely: if it sets only
      // compression, integer_encoding is still not consulted for it. A compression left unset
      // falls back to options.compression.
      const ColumnOptions chosen =
          column_options != options.columns.end()
              ? column_options->second
              : ColumnOptions{is_integer(field.type) ? options.integer_encoding : Encoding::kDefault, {}};
      ChunkWriter chunk{out, chosen.compression.value_or(options.compression), options.zstd_level, {}};
      chunk.meta.type = physical::type_of(field.type);
      chunk.meta.path_in_schema = {field.name};
      chunk.meta.codec = static_cast<std::int32_t>(codec_of(chunk.compression));
      // Counts nulls too, so it equals the group's rows for every column.
      chunk.meta.num_values = group.num_rows;
      if (auto written = write_column(chunk, field, table.columns[i], range, chosen.encoding, options); !written) {
        // The bytes already written stay in the local vector and are dropped with it, so a failure
        // yields no partial file.
        return write_fail(fmt::format("column {}: {}", field.name, written.error().message));
      }
      group.total_byte_size += chunk.meta.total_uncompressed_size;
      group.total_compressed_size = group.total_compressed_size.value_or(0) + chunk.meta.total_compressed_size;
      // The totals above must be read first, since this moves the metadata out of the chunk.
      group.columns.push_back(format::ColumnChunk{0, std::move(chunk.meta)});
    }
    metadata.row_groups.push_back(std::move(group));
  }

  // The writer's schema entry goes ahead of the caller's own pairs, which keep their order.
  metadata.key_value_metadata.push_back({std::string(arrow::kSchemaKey), arrow::encode_schema(table.schema)});
  metadata.key_value_metadata.insert(metadata.key_value_metadata.end(), options.key_value_metadata.begin(),
                                     options.key_value_metadata.end());
  // Only the encoded metadata counts towards the footer length, not the length field or the
  // closing magic.
  const std::size_t footer_start = out.size();
  format::encode(metadata, out);
  const auto footer_size = static_cast<std::uint32_t>(out.size() - footer_start);
  const auto* size_bytes = reinterpret_cast<const std::uint8_t*>(&footer_size);
  // A reader starts from the last 8 bytes: the length, then the magic. It steps back by the length
  // to find the metadata, so nothing may be appended after this.
  out.insert(out.end(), size_bytes, size_bytes + 4);
  out.insert(out.end(), {'P', 'A', 'R', '1'});
  return out;
}

}  // namespace tavik_parquet
