/*
 * Checks that tables written to bytes in memory read back with the same schema and values, and
 * that unacceptable input is refused with an exact message. The round-trip tests pass a table
 * through write_or_fail and open the result with ParquetFile. Random tables cover combinations of
 * types and options, while fixed cases use chunk_info to pin down which encoding and codec the
 * writer chose. The validation test calls write_table directly, because there an error is the
 * expected result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "random_table.hpp"
#include "tavik_parquet/reader.hpp"
#include "tavik_parquet/writer.hpp"

namespace tavik_parquet {
namespace {

// ASSERT needs a function that returns void, so a failed write is recorded with EXPECT and yields
// an empty vector. The callers' own check on open decides whether the test goes on.
std::vector<std::uint8_t> write_or_fail(const Table& table, const WriteOptions& options = {}) {
  auto bytes = write_table(table, options);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message);
  return bytes.value_or(std::vector<std::uint8_t>{});
}

TEST(RoundTrip, RandomTablesReadBackEqualUnderEveryEncodingAndCodec) {
  testing::RandomTables random(20261217);
  for (int iteration = 0; iteration < 300; ++iteration) {
    // Iterations 0, 10, 20 and so on, 30 of the 300, may reach 3,000 rows. Pages hold at most 300
    // rows, so a table above that size spans several.
    const Table table = random.table(iteration % 10 == 0 ? 3000 : 200);
    // The options come after the table because they name its columns and depend on their types.
    // Swapping in another order of draws would also change the sequence the seed gives.
    const WriteOptions options = random.options(table);
    const auto bytes = write_or_fail(table, options);
    const auto file = ParquetFile::open(bytes);
    ASSERT_TRUE(file.has_value()) << "iteration " << iteration << ": " << file.error().message;
    EXPECT_EQ(file->schema(), table.schema) << "iteration " << iteration;
    EXPECT_EQ(file->row_count(), table.row_count());
    const auto read = file->read_table();
    ASSERT_TRUE(read.has_value()) << "iteration " << iteration << ": " << read.error().message;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      // Random float columns can hold NaN, so this equality has to accept a NaN read back for a
      // NaN written, which == on plain doubles does not.
      EXPECT_TRUE(read->columns[c] == table.columns[c])
          << "iteration " << iteration << ", column " << table.schema.fields[c].name << " ("
          << to_string(table.schema.fields[c].type) << ")";
    }
  }
}

// The type must be the one the column really holds, since the writer refuses a mismatch. The name
// "v" is what the callers use to set column options.
Table single_column(DataType type, ColumnArray column, bool nullable = true) {
  Table table;
  table.schema.fields.push_back(Field{"v", type, nullable, {}});
  table.columns.push_back(std::move(column));
  return table;
}

TEST(RoundTrip, ChunksUseTheRequestedEncodingAndCompression) {
  std::vector<std::optional<std::uint64_t>> ramp;
  for (std::uint64_t i = 0; i < 5000; ++i) ramp.push_back(i % 7 == 0 ? std::nullopt : std::optional(i * 1000));
  std::vector<std::optional<double>> distinct;
  // 5,000 different doubles take 40,000 bytes at 8 each, far above the 1,000-byte limit used with
  // them below; the repeated column needs a dictionary of one value.
  for (int i = 0; i < 5000; ++i) distinct.push_back(i * 0.5);
  std::vector<std::optional<double>> repeated(5000, 2.5);

  // The column options and dictionary_limit go into the writer; the last three members are what
  // chunk_info has to report.
  struct Case {
    const char* name;
    Table table;
    ColumnOptions column;
    std::size_t dictionary_limit;
    Encoding data_encoding;
    bool dictionary_page;
    Compression compression;
  };
  // Where the options leave the compression empty, the writer's default is expected, LZ4_RAW. The
  // dictionary limit steers the default encoding alone: the distinct doubles fall back to plain at
  // 1,000 bytes, but an explicit kDictionary keeps its dictionary at the same limit.
  const std::vector<Case> cases = {
      {"delta integers",
       single_column(DataType::kUInt64, ColumnArray::from_optional(ramp)),
       {Encoding::kDeltaBinaryPacked, {}},
       1 << 20,
       Encoding::kDeltaBinaryPacked,
       false,
       Compression::kLz4Raw},
      {"default floats with few values",
       single_column(DataType::kFloat64, ColumnArray::from_optional(repeated)),
       {},
       1 << 20,
       Encoding::kDictionary,
       true,
       Compression::kLz4Raw},
      {"default floats past the dictionary limit",
       single_column(DataType::kFloat64, ColumnArray::from_optional(distinct)),
       {},
       1000,
       Encoding::kPlain,
       false,
       Compression::kLz4Raw},
      {"forced dictionary past the limit",
       single_column(DataType::kFloat64, ColumnArray::from_optional(distinct)),
       {Encoding::kDictionary, Compression::kZstd},
       1000,
       Encoding::kDictionary,
       true,
       Compression::kZstd},
      {"plain, uncompressed",
       single_column(DataType::kUInt64, ColumnArray::from_optional(ramp)),
       {Encoding::kPlain, Compression::kUncompressed},
       1 << 20,
       Encoding::kPlain,
       false,
       Compression::kUncompressed},
  };
  for (const auto& c : cases) {
    WriteOptions options;
    options.columns["v"] = c.column;
    options.dictionary_limit_bytes = c.dictionary_limit;
    const auto bytes = write_or_fail(c.table, options);
    const auto file = ParquetFile::open(bytes);
    ASSERT_TRUE(file.has_value()) << c.name;
    const auto info = file->chunk_info(0);
    ASSERT_TRUE(info.has_value()) << c.name;
    // The list must have exactly one entry, so a chunk that reported a second data encoding beside
    // the expected one would fail.
    EXPECT_EQ(info->data_encodings, std::vector<Encoding>{c.data_encoding}) << c.name;
    EXPECT_EQ(info->has_dictionary_page, c.dictionary_page) << c.name;
    EXPECT_EQ(info->compression, c.compression) << c.name;
    const auto column = file->read_column(0);
    ASSERT_TRUE(column.has_value()) << c.name;
    EXPECT_TRUE(*column == c.table.columns[0]) << c.name;
  }
}

TEST(RoundTrip, EmptyTableKeepsItsSchemaAndHasNoRowGroup) {
  Table table;
  table.schema.fields = {{"frame", DataType::kUInt32, false, {{"label", "Frame"}}},
                         {"queue", DataType::kDictionaryUtf8, true, {}}};
  // Even with no rows the table needs one column of the right type for each field, or the writer
  // would refuse it.
  table.columns = {ColumnArray(std::vector<std::uint32_t>{}), ColumnArray(DictionaryColumn{})};
  const auto bytes = write_or_fail(table);
  const auto file = ParquetFile::open(bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  EXPECT_EQ(file->schema(), table.schema);
  EXPECT_EQ(file->row_group_count(), 0u);
  const auto read = file->read_table();
  ASSERT_TRUE(read.has_value());
  // With no row group to read, the columns can be built from the schema alone, and they must still
  // be there with their types.
  EXPECT_EQ(read->columns[0].size(), 0u);
  EXPECT_EQ(read->columns[1].type(), DataType::kDictionaryUtf8);
}

TEST(Validation, MalformedTablesAndOptionsAreRefusedWithTheReason) {
  const auto u32 = [](std::vector<std::uint32_t> v) { return ColumnArray(std::move(v)); };
  Table two_columns;
  two_columns.schema.fields = {{"a", DataType::kUInt32, false, {}}, {"b", DataType::kUInt32, false, {}}};
  two_columns.columns = {u32({1, 2, 3}), u32({1, 2, 3})};

  struct Case {
    const char* name;
    Table table;
    WriteOptions options;
    std::string message;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* name, auto change_table, auto change_options, std::string message) {
    // Each case starts from a fresh copy of the valid table and default options, so one case's
    // change cannot reach the next.
    Case c{name, two_columns, {}, std::move(message)};
    change_table(c.table);
    change_options(c.options);
    cases.push_back(std::move(c));
  };
  // Leaves its argument unchanged; being generic, it can take the place of either the table change
  // or the options change.
  const auto keep = [](auto&) {};
  add("unequal lengths", [&](Table& t) { t.columns[1] = u32({1, 2}); }, keep, "column b has 2 rows, but a has 3");
  add(
      "null in a column that is not nullable",
      [&](Table& t) { t.columns[1] = ColumnArray(std::vector<std::uint32_t>{1, 2, 3}, {true, false, true}); }, keep,
      "column b is declared not nullable but holds 1 nulls");
  add(
      "type differs from the field", [&](Table& t) { t.columns[0] = ColumnArray(std::vector<double>{1, 2, 3}); }, keep,
      "column a holds Float64 values, but its field is UInt32");
  add(
      "missing column", [&](Table& t) { t.columns.pop_back(); }, keep,
      "the schema has 2 fields, but the table has 1 columns");
  add(
      "dictionary key out of range",
      [&](Table& t) {
        // The field's type changes along with the column, otherwise the type mismatch would be
        // reported instead of the key. Two dictionary values allow keys 0 and 1, so key 2 is out
        // of range, and row 2 in the message counts from 0.
        t.schema.fields[1].type = DataType::kDictionaryUtf8;
        t.columns[1] = ColumnArray(DictionaryColumn{{0, 1, 2}, {"x", "y"}});
      },
      keep, "column b has key 2 in row 2, but its dictionary holds 2 values");
  add(
      "text that is not UTF-8",
      [&](Table& t) {
        t.schema.fields[1].type = DataType::kUtf8;
        // The byte 0xFF never occurs in UTF-8. It stands in the middle so that the message has to
        // name row 1 and not merely the first or last row.
        t.columns[1] = ColumnArray(std::vector<std::string>{"ok", "\xff", "ok"});
      },
      keep, "column b holds text that is not UTF-8 in row 1");
  add(
      "options for an unknown column", keep, [](WriteOptions& o) { o.columns["zz"] = {}; },
      "options name column zz, which the table lacks");
  add(
      "delta encoding of floats",
      [&](Table& t) {
        t.schema.fields[1].type = DataType::kFloat64;
        t.columns[1] = ColumnArray(std::vector<double>{1, 2, 3});
      },
      [](WriteOptions& o) { o.columns["b"] = {Encoding::kDeltaBinaryPacked, {}}; },
      "column b is Float64; DELTA_BINARY_PACKED needs an integer column");
  add(
      "the Arrow schema key given by the caller", keep,
      [](WriteOptions& o) { o.key_value_metadata.push_back({"ARROW:schema", "x"}); },
      "the key ARROW:schema is the writer's own");
  add(
      "pages of no rows", keep, [](WriteOptions& o) { o.max_rows_per_page = 0; },
      "max_rows_per_page must be 1 to 131072, not 0");
  add(
      "row groups of no rows", keep, [](WriteOptions& o) { o.max_rows_per_group = 0; },
      "max_rows_per_group must be at least 1");
  // One above the largest page size accepted, so this pins the upper bound as the case with 0 rows
  // pins the lower one.
  add(
      "pages larger than a reader takes", keep, [](WriteOptions& o) { o.max_rows_per_page = kMaxPageRows + 1; },
      "max_rows_per_page must be 1 to 131072, not 131073");

  for (const auto& c : cases) {
    const auto written = write_table(c.table, c.options);
    // This has to stop the test, because error() may be called only when the result holds no
    // value.
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error().message, c.message) << c.name;
  }
}

TEST(RoundTrip, CallerMetadataAndCreatedByReachTheFooter) {
  Table table = single_column(DataType::kInt64, ColumnArray(std::vector<std::int64_t>{-1, 0, 1}), false);
  WriteOptions options;
  options.key_value_metadata = {{"run", "42"}};
  options.created_by = "tavik-parquet test";
  const auto bytes = write_or_fail(table, options);
  const auto file = ParquetFile::open(bytes);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->created_by(), "tavik-parquet test");
  const auto& kv = file->key_value_metadata();
  // The writer adds its own Arrow schema entry and puts it before the caller's, so one pair given
  // becomes two in the file.
  ASSERT_EQ(kv.size(), 2u);
  EXPECT_EQ(kv[0].key, "ARROW:schema");
  EXPECT_EQ(kv[1], (KeyValue{"run", "42"}));
}

}  // namespace
}  // namespace tavik_parquet
