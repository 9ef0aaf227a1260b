#pragma once
// Small Parquet files that stand for huge tables: every column is a 64-bit
// integer column whose chunk is a one-entry dictionary and data pages of
// `kMaxPageRows` rows, each a single run-length run of key 0. A few kilobytes
// per column claim `rows` × 8 bytes of values, within every page and row
// limit the reader keeps. The same bytes are in the fuzz corpus
// ("<columns>_columns_of_16m_rows.parquet").
#include <cstdint>
#include <string>
#include <vector>

#include "encodings.hpp"
#include "metadata.hpp"
#include "tavik_parquet/writer.hpp"

namespace tavik_parquet::testing {

inline std::vector<std::uint8_t> one_value_columns(std::size_t columns, std::uint64_t rows = kMaxTableRows) {
  using namespace format;
  std::vector<std::uint8_t> out = {'P', 'A', 'R', '1'};
  const auto append_page = [&out](PageHeader header, const std::vector<std::uint8_t>& body) {
    header.uncompressed_page_size = static_cast<std::int32_t>(body.size());
    header.compressed_page_size = static_cast<std::int32_t>(body.size());
    encode(header, out);
    out.insert(out.end(), body.begin(), body.end());
  };
  std::vector<std::uint8_t> page_rows_of_key_0 = {0};  // bit width 0: every key is 0
  encoding::rle_hybrid_encode(std::vector<std::uint32_t>(kMaxPageRows, 0), 0, page_rows_of_key_0);

  FileMetaData metadata;
  SchemaElement root;
  root.name = "schema";
  root.num_children = static_cast<std::int32_t>(columns);
  metadata.schema.push_back(root);
  RowGroup group;
  group.num_rows = static_cast<std::int64_t>(rows);
  for (std::size_t c = 0; c < columns; ++c) {
    const std::string name = "c" + std::to_string(c);
    SchemaElement leaf;
    leaf.type = PhysicalType::kInt64;
    leaf.repetition = Repetition::kRequired;
    leaf.name = name;
    metadata.schema.push_back(leaf);
    ColumnMetaData meta;
    meta.type = PhysicalType::kInt64;
    meta.encodings = {static_cast<std::int32_t>(PageEncoding::kPlain),
                      static_cast<std::int32_t>(PageEncoding::kRleDictionary)};
    meta.path_in_schema = {name};
    meta.num_values = static_cast<std::int64_t>(rows);
    meta.dictionary_page_offset = static_cast<std::int64_t>(out.size());
    PageHeader dictionary;
    dictionary.type = PageType::kDictionaryPage;
    dictionary.dictionary_page = DictionaryPageHeader{1, static_cast<std::int32_t>(PageEncoding::kPlain)};
    append_page(dictionary, std::vector<std::uint8_t>(8, 7));
    meta.data_page_offset = static_cast<std::int64_t>(out.size());
    for (std::uint64_t row = 0; row < rows; row += kMaxPageRows) {
      PageHeader data;
      data.type = PageType::kDataPage;
      data.data_page = DataPageHeader{
          static_cast<std::int32_t>(kMaxPageRows), static_cast<std::int32_t>(PageEncoding::kRleDictionary),
          static_cast<std::int32_t>(PageEncoding::kRle), static_cast<std::int32_t>(PageEncoding::kRle)};
      append_page(data, page_rows_of_key_0);
    }
    meta.total_compressed_size = static_cast<std::int64_t>(out.size()) - *meta.dictionary_page_offset;
    meta.total_uncompressed_size = meta.total_compressed_size;
    ColumnChunk chunk;
    chunk.file_offset = *meta.dictionary_page_offset;
    chunk.meta_data = meta;
    group.columns.push_back(std::move(chunk));
  }
  metadata.num_rows = static_cast<std::int64_t>(rows);
  metadata.row_groups.push_back(std::move(group));
  metadata.type_defined_column_orders = columns;

  std::vector<std::uint8_t> footer;
  encode(metadata, footer);
  out.insert(out.end(), footer.begin(), footer.end());
  const auto footer_size = static_cast<std::uint32_t>(footer.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(footer_size >> shift));
  out.insert(out.end(), {'P', 'A', 'R', '1'});
  return out;
}

}  // namespace tavik_parquet::testing
