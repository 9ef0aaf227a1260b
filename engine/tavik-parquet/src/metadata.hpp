#pragma once
// Parquet's footer and page headers as plain structs, with their Thrift
// compact encoding. Only the fields a flat table of primitive columns uses are
// kept; unknown fields of a file we read are skipped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_parquet/table.hpp"

namespace tavik_parquet::format {

// Numeric values are those of the Parquet format.
enum class PhysicalType : std::int32_t {
  kBoolean = 0,
  kInt32 = 1,
  kInt64 = 2,
  kInt96 = 3,
  kFloat = 4,
  kDouble = 5,
  kByteArray = 6,
  kFixedLenByteArray = 7,
};
enum class Repetition : std::int32_t { kRequired = 0, kOptional = 1, kRepeated = 2 };
enum class ConvertedType : std::int32_t { kUtf8 = 0, kUInt32 = 13, kUInt64 = 14, kInt32 = 17, kInt64 = 18 };
enum class PageEncoding : std::int32_t {
  kPlain = 0,
  kPlainDictionary = 2,
  kRle = 3,
  kBitPacked = 4,
  kDeltaBinaryPacked = 5,
  kRleDictionary = 8,
};
enum class Codec : std::int32_t { kUncompressed = 0, kSnappy = 1, kGzip = 2, kZstd = 6, kLz4Raw = 7 };
enum class PageType : std::int32_t { kDataPage = 0, kIndexPage = 1, kDictionaryPage = 2, kDataPageV2 = 3 };

struct IntLogicalType {
  std::int8_t bit_width = 0;
  bool is_signed = false;
};

struct LogicalType {
  bool is_string = false;
  std::optional<IntLogicalType> integer;
};

struct SchemaElement {
  std::optional<PhysicalType> type;
  std::optional<Repetition> repetition;
  std::string name;
  std::optional<std::int32_t> num_children;
  std::optional<std::int32_t> converted_type;
  std::optional<LogicalType> logical_type;
};

struct Statistics {
  std::optional<std::int64_t> null_count;
  std::optional<std::vector<std::uint8_t>> max_value;
  std::optional<std::vector<std::uint8_t>> min_value;
};

struct ColumnMetaData {
  PhysicalType type = PhysicalType::kInt32;
  std::vector<std::int32_t> encodings;
  std::vector<std::string> path_in_schema;
  std::int32_t codec = 0;
  std::int64_t num_values = 0;
  std::int64_t total_uncompressed_size = 0;
  std::int64_t total_compressed_size = 0;
  std::int64_t data_page_offset = 0;
  std::optional<std::int64_t> dictionary_page_offset;
  std::optional<Statistics> statistics;
};

struct ColumnChunk {
  std::int64_t file_offset = 0;
  std::optional<ColumnMetaData> meta_data;
};

struct RowGroup {
  std::vector<ColumnChunk> columns;
  std::int64_t total_byte_size = 0;
  std::int64_t num_rows = 0;
  std::optional<std::int64_t> file_offset;
  std::optional<std::int64_t> total_compressed_size;
};

struct FileMetaData {
  std::int32_t version = 2;
  std::vector<SchemaElement> schema;
  std::int64_t num_rows = 0;
  std::vector<RowGroup> row_groups;
  std::vector<KeyValue> key_value_metadata;
  std::optional<std::string> created_by;
  // One entry per leaf column; we only ever write the type-defined order.
  std::size_t type_defined_column_orders = 0;
};

struct DataPageHeader {
  std::int32_t num_values = 0;
  std::int32_t encoding = 0;
  std::int32_t definition_level_encoding = 0;
  std::int32_t repetition_level_encoding = 0;
};

struct DictionaryPageHeader {
  std::int32_t num_values = 0;
  std::int32_t encoding = 0;
};

struct PageHeader {
  PageType type = PageType::kDataPage;
  std::int32_t uncompressed_page_size = 0;
  std::int32_t compressed_page_size = 0;
  std::optional<DataPageHeader> data_page;
  std::optional<DictionaryPageHeader> dictionary_page;
};

void encode(const FileMetaData& metadata, std::vector<std::uint8_t>& out);
void encode(const PageHeader& header, std::vector<std::uint8_t>& out);

std::optional<FileMetaData> decode_file_metadata(std::span<const std::uint8_t> bytes);
// Also reports how many bytes the header took, where the page data starts.
std::optional<PageHeader> decode_page_header(std::span<const std::uint8_t> bytes, std::size_t& header_size);

}  // namespace tavik_parquet::format
