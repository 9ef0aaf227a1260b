// Our files as DuckDB, hyparquet and apache-arrow read them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_parquet/reader.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "tavik_parquet/writer.hpp"
#include "tavik_source_root.hpp"

namespace tavik_parquet {
namespace {

using nlohmann::json;

// RowGroupsKeepTypesAndValuesBothWays counts on this number: at 10'000 rows per group it gives
// four full groups and one of 5'000, the five it expects.
constexpr std::size_t kRows = 45'000;  // three data pages at the default page size
// The 1000 left free below the maximum keep kNearMax + row % 1000 from wrapping, as the largest
// sum is the maximum minus 1. Read as signed, these values would be negative, so a mix-up of
// signed and unsigned shows.
constexpr std::uint64_t kNearMax = std::numeric_limits<std::uint64_t>::max() - 1000;

// A profiling-scope table: monotonic integers written delta-encoded,
// dictionary texts, floats and plain texts, with nulls in a pattern that
// crosses page boundaries.
Table scope_table() {
  // The tests address columns by position (0 is frame, 3 cpu_submit_ns, 4 gpu_submit_ns, 5 name),
  // and the lists of expected types and encodings follow the same order. A column added or moved
  // here has to be added or moved in them too.
  std::vector<std::uint32_t> frame;
  std::vector<std::optional<std::string>> queue;
  std::vector<std::optional<std::uint32_t>> command_buffer;
  std::vector<std::optional<std::int64_t>> cpu_submit;
  std::vector<std::optional<std::uint64_t>> gpu_submit;
  std::vector<std::optional<std::string>> name;
  std::vector<std::optional<double>> usage;
  std::vector<std::optional<float>> flip;
  std::vector<std::optional<std::string>> note;
  static const char* kNames[] = {"gbuffer", "vol-ris-initial-sampling", "taa", "ünïcode ✓"};
  for (std::size_t row = 0; row < kRows; ++row) {
    // Six rows share a frame, so the column rises from 0 to 7499 in small steps.
    frame.push_back(static_cast<std::uint32_t>(row / 6));
    // The null patterns use periods that share no factor (5, 11, 13, 17, 7, 3 and 4), so nulls
    // fall in changing combinations of columns from row to row.
    queue.push_back(row % 5 == 0 ? std::nullopt : std::optional<std::string>(row % 2 ? "graphics" : "compute"));
    // Within a frame the first three rows get 0 and the last three 1. The nulls sit at remainder
    // 3, so row 0 holds a value here while the other nullable columns are null in it.
    command_buffer.push_back(row % 11 == 3 ? std::nullopt : std::optional(static_cast<std::uint32_t>(row % 6 / 3)));
    // The row is widened before the multiplication, so the subtraction is signed and the first
    // values come out negative: row 1 gives 977 - 5'000'000 = -4'999'023.
    cpu_submit.push_back(row % 13 == 0 ? std::nullopt
                                       : std::optional(static_cast<std::int64_t>(row) * 977 - 5'000'000));
    gpu_submit.push_back(row % 17 == 0 ? std::nullopt : std::optional(kNearMax + row % 1000));
    // Never null, in line with the field's nullable = false; the vector holds optionals just as
    // queue does, since both go through dictionary_from.
    name.push_back(std::string(kNames[row % 4]));
    // Halves from 0 to 99.5, and eighths from 0 to 7.875 in flip below, are exact in binary
    // floating point. The tests can therefore compare them for equality, even after a float is
    // widened to double.
    usage.push_back(row % 7 == 0 ? std::nullopt : std::optional((row % 200) * 0.5));
    flip.push_back(row % 3 == 0 ? std::nullopt : std::optional(static_cast<float>(row % 64) / 8.0f));
    note.push_back(row % 4 == 0 ? std::nullopt : std::optional("n" + std::to_string(row % 100)));
  }
  Table table;
  // Fields and columns are matched by position. The nullable flag decides between REQUIRED and
  // OPTIONAL in the Parquet schema, and the key/value pairs are what the Arrow schema test looks
  // for.
  table.schema.fields = {
      {"frame", DataType::kUInt32, false, {{"label", "Frame"}}},
      {"queue", DataType::kDictionaryUtf8, true, {{"label", "Queue"}}},
      {"command_buffer", DataType::kUInt32, true, {{"label", "Command buffer"}}},
      {"cpu_submit_ns", DataType::kInt64, true, {{"unit", "ns"}, {"label", "CPU submit time"}}},
      {"gpu_submit_ns", DataType::kUInt64, true, {{"unit", "ns"}, {"label", "GPU submit time"}}},
      {"name", DataType::kDictionaryUtf8, false, {{"label", "Scope name"}}},
      {"usage", DataType::kFloat64, true, {{"unit", "percent"}}},
      {"flip", DataType::kFloat32, true, {}},
      {"note", DataType::kUtf8, true, {}},
  };
  table.columns = {ColumnArray(std::move(frame)),
                   ColumnArray::dictionary_from(queue),
                   ColumnArray::from_optional(command_buffer),
                   ColumnArray::from_optional(cpu_submit),
                   ColumnArray::from_optional(gpu_submit),
                   ColumnArray::dictionary_from(name),
                   ColumnArray::from_optional(usage),
                   ColumnArray::from_optional(flip),
                   ColumnArray::from_optional(note)};
  return table;
}

// The note column gets its own encoding, so one file holds delta-packed integers, dictionary pages
// and plain text pages. The encodings expected from DuckDB depend on these choices.
WriteOptions integers_delta_encoded() {
  WriteOptions options;
  options.compression = Compression::kLz4Raw;
  options.integer_encoding = Encoding::kDeltaBinaryPacked;
  options.columns["note"].encoding = Encoding::kPlain;
  return options;
}

// GoogleTest builds a new fixture for each test, so each one generates the table again and writes
// its own file. table_ is what was written and stays the reference for whatever a reader returns.
class IndependentReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes first because a fatal failure in SetUp keeps the test body from running: without
    // the readers there is one clear message instead of a failure per query.
    const auto ready = testing::set_up_readers(TAVIK_PARQUET_NPM_READERS);
    ASSERT_TRUE(ready) << "the npm readers are unavailable: " << ready.error();
    path_ = temp_ / "table.parquet";
    const auto bytes = write_table(table_, integers_delta_encoded());
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    // The stream is a temporary, closed and flushed at the end of this statement, before another
    // process opens the file.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }

  json duckdb(const std::string& sql_with_file) { return duckdb_on(path_, sql_with_file); }

  json duckdb_on(const std::filesystem::path& path, const std::string& sql_with_file) {
    std::string sql = sql_with_file;
    // Only the first FILE is replaced, so it must be the one in read_parquet or parquet_metadata;
    // further paths are spelled out by the caller. The word must be present: without it find
    // returns npos and replace throws. FILTER does not match, as it parts from FILE at the fourth
    // letter.
    sql.replace(sql.find("FILE"), 4, "'" + path.string() + "'");
    const auto out = testing::run_reader(TAVIK_PARQUET_NPM_READERS, "duckdb", sql);
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed query is recorded
    // here and yields an empty array, which the size checks in the callers then stop at before
    // indexing into it.
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? json::parse(*out) : json::array();
  }

  Table table_ = scope_table();
  tavik_foundation::testing::TempDir temp_{"tavik-parquet"};
  std::filesystem::path path_;
};

// DuckDB prints 64-bit integers as text and other numbers as numbers.
template <class T>
json expected_cell(const ColumnArray& column, std::size_t row) {
  if (column.is_null(row)) return nullptr;
  const T value = column.as<T>()[row];
  // A double is also 8 bytes wide, so the size alone would turn it into text; the integral test
  // keeps it a number. gpu_submit_ns in row 1 becomes the text "18446744073709550616", while usage
  // in row 1 stays 0.5.
  if constexpr (sizeof(T) == 8 && std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    return value;
  }
}

// A cell as text, whatever the column's type: DuckDB hands back texts as
// plain UTF-8 columns and every number in its own type.
std::string expected_text(const ColumnArray& column, std::size_t row) {
  // The row must not be null: nothing here looks at the null mask, so callers check is_null first.
  return std::visit(
      [&](const auto& values) -> std::string {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Values, DictionaryColumn>) {
          // The key is resolved to its text, which makes a dictionary column comparable with a
          // plain text column of the same values.
          return values.dictionary[values.keys[row]];
        } else if constexpr (std::is_same_v<Values, TextValues>) {
          return std::string(values[row]);
        } else {
          // An integer prints as 5 and a floating-point value as 5.0, so a column that came back
          // as the other kind of number would not match.
          return json(values[row]).dump();
        }
      },
      column.values());
}

TEST_F(IndependentReaders, DuckDbReadsEveryValueAndNull) {
  const json rows = duckdb("SELECT * FROM read_parquet(FILE)");
  // Checked before the loop, which indexes rows up to kRows. The comparison also relies on DuckDB
  // returning rows in file order, its default without an ORDER BY.
  ASSERT_EQ(rows.size(), kRows);
  const auto& c = table_.columns;
  std::size_t mismatches = 0;
  // Stops after five differing rows, as a systematic error would otherwise print up to 45'000 of
  // them.
  for (std::size_t row = 0; row < kRows && mismatches < 5; ++row) {
    const json& got = rows[row];
    // The list of name/value pairs becomes a JSON object, so the order of keys does not matter but
    // a missing or extra column does. Numbers compare by value, so 1 equals 1.0. Row 0 expects
    // frame 0, command_buffer 0, name "gbuffer" and null for the rest.
    const json want = {
        {"frame", expected_cell<std::uint32_t>(c[0], row)},
        {"queue", c[1].is_null(row) ? json(nullptr) : json(std::string(c[1].text_at(row)))},
        {"command_buffer", expected_cell<std::uint32_t>(c[2], row)},
        {"cpu_submit_ns", expected_cell<std::int64_t>(c[3], row)},
        {"gpu_submit_ns", expected_cell<std::uint64_t>(c[4], row)},
        {"name", std::string(c[5].text_at(row))},
        {"usage", expected_cell<double>(c[6], row)},
        {"flip", c[7].is_null(row) ? json(nullptr) : json(static_cast<double>(c[7].as<float>()[row]))},
        {"note", c[8].is_null(row) ? json(nullptr) : json(std::string(c[8].text_at(row)))},
    };
    if (got != want) {
      ++mismatches;
      ADD_FAILURE() << "row " << row << ": DuckDB read " << got.dump() << ", we wrote " << want.dump();
    }
  }
}

TEST_F(IndependentReaders, DuckDbSeesTheTypesCompressionEncodingsAndStatistics) {
  const json types = duckdb("SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM read_parquet(FILE))");
  const json expected_types = json::parse(R"([
    {"column_name":"frame","column_type":"UINTEGER"}, {"column_name":"queue","column_type":"VARCHAR"},
    {"column_name":"command_buffer","column_type":"UINTEGER"}, {"column_name":"cpu_submit_ns","column_type":"BIGINT"},
    {"column_name":"gpu_submit_ns","column_type":"UBIGINT"}, {"column_name":"name","column_type":"VARCHAR"},
    {"column_name":"usage","column_type":"DOUBLE"}, {"column_name":"flip","column_type":"FLOAT"},
    {"column_name":"note","column_type":"VARCHAR"}])");
  EXPECT_EQ(types, expected_types);

  const json chunks = duckdb(
      "SELECT path_in_schema AS c, compression, encodings, stats_null_count AS nulls "
      "FROM parquet_metadata(FILE) ORDER BY column_id");
  // parquet_metadata returns one row per column chunk, so this equality also shows that the file
  // has a single row group.
  ASSERT_EQ(chunks.size(), table_.columns.size());
  // RLE stands for the definition levels, which only nullable columns have: frame and name are
  // required and lack it. A dictionary column lists PLAIN for its dictionary page and
  // RLE_DICTIONARY for its data pages. The texts are compared whole, order included.
  const std::vector<std::string> encodings = {
      "DELTA_BINARY_PACKED",        "PLAIN, RLE, RLE_DICTIONARY", "RLE, DELTA_BINARY_PACKED",
      "RLE, DELTA_BINARY_PACKED",   "RLE, DELTA_BINARY_PACKED",   "PLAIN, RLE_DICTIONARY",
      "PLAIN, RLE, RLE_DICTIONARY", "PLAIN, RLE, RLE_DICTIONARY", "RLE, PLAIN"};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const json& chunk = chunks[i];
    EXPECT_EQ(chunk["c"], table_.schema.fields[i].name);
    EXPECT_EQ(chunk["compression"], "LZ4_RAW") << chunk.dump();
    EXPECT_EQ(chunk["encodings"], encodings[i]) << chunk.dump();
    // The count is a 64-bit integer and so arrives as text.
    EXPECT_EQ(chunk["nulls"], std::to_string(table_.columns[i].null_count())) << chunk.dump();
  }

  // Filters prune row groups by the statistics, so a wrong minimum or maximum
  // (signed order on an unsigned column, say) would change these counts.
  const json counts = duckdb(
      "SELECT count(*) FILTER (WHERE gpu_submit_ns >= 18446744073709551000) AS high, "
      "count(*) FILTER (WHERE cpu_submit_ns < 0) AS negative, max(gpu_submit_ns) AS max_gpu, "
      "min(name) AS first_name FROM read_parquet(FILE)");
  std::size_t high = 0;
  std::size_t negative = 0;
  for (std::size_t row = 0; row < kRows; ++row) {
    // The bound equals kNearMax + 385, so non-null rows whose remainder by 1000 is 385 or more are
    // counted. The null check comes first, as a null row still has a slot in the values.
    high += !table_.columns[4].is_null(row) && table_.columns[4].as<std::uint64_t>()[row] >= 18446744073709551000u;
    // The sign changes between rows 5117 (-691) and 5118 (286), so the filter has matching and
    // non-matching rows.
    negative += !table_.columns[3].is_null(row) && table_.columns[3].as<std::int64_t>()[row] < 0;
  }
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0]["high"], std::to_string(high));
  EXPECT_EQ(counts[0]["negative"], std::to_string(negative));
  // Row 999 reaches this maximum and is not null, since 999 % 17 is 13.
  EXPECT_EQ(counts[0]["max_gpu"], std::to_string(kNearMax + 999));
  // The smallest name in byte order: the others begin with t, v and a multi-byte letter, which
  // sorts after ASCII.
  EXPECT_EQ(counts[0]["first_name"], "gbuffer");
}

TEST_F(IndependentReaders, ArrowSchemaCarriesDictionaryTypesAndFieldMetadata) {
  const auto out = testing::run_reader(TAVIK_PARQUET_NPM_READERS, "arrow", path_.string());
  ASSERT_TRUE(out.has_value()) << out.error();
  const json arrow = json::parse(*out);
  ASSERT_TRUE(arrow["fields"].is_array()) << *out;
  const json& fields = arrow["fields"];
  ASSERT_EQ(fields.size(), table_.schema.fields.size());
  // Both dictionary columns are expected with 32-bit unsigned keys, a type that the Parquet schema
  // alone does not carry.
  const std::vector<std::string> types = {"Uint32", "Dictionary<Uint32, Utf8>", "Uint32",  "Int64",
                                          "Uint64", "Dictionary<Uint32, Utf8>", "Float64", "Float32",
                                          "Utf8"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = table_.schema.fields[i];
    EXPECT_EQ(fields[i]["name"], field.name);
    EXPECT_EQ(fields[i]["type"], types[i]) << field.name;
    EXPECT_EQ(fields[i]["nullable"], field.nullable) << field.name;
    EXPECT_EQ(fields[i]["dictionary"], field.type == DataType::kDictionaryUtf8) << field.name;
    // Starts as an empty object rather than null, so that flip and note, which have no metadata,
    // are expected as {}.
    json metadata = json::object();
    for (const auto& [key, value] : field.metadata) metadata[key] = value;
    EXPECT_EQ(fields[i]["metadata"], metadata) << field.name;
  }
  // hyparquet's view of the Parquet schema: root plus one optional or
  // required leaf per field.
  ASSERT_EQ(arrow["parquet_schema"].size(), fields.size() + 1);
  // Index 0 is the root, so 1 is frame, which is required, and 2 is queue, which is nullable.
  EXPECT_EQ(arrow["parquet_schema"][1]["repetition"], "REQUIRED");
  EXPECT_EQ(arrow["parquet_schema"][2]["repetition"], "OPTIONAL");
}

TEST_F(IndependentReaders, OurReaderReadsWhatDuckDbWrites) {
  // An independent writer: DuckDB's own Parquet with zstd pages.
  const auto copy = path_.string() + ".duckdb.parquet";
  // The target path is joined in as a literal; FILE stands earlier in the statement and is the one
  // replaced. The result is not used, since duckdb itself records a failure.
  duckdb("COPY (SELECT * FROM read_parquet(FILE)) TO '" + copy + "' (FORMAT parquet, COMPRESSION zstd)");
  std::ifstream in(copy, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(copy);
  const auto file = ParquetFile::open(bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  const auto frame = file->find_column("frame");
  const auto gpu = file->find_column("gpu_submit_ns");
  const auto name = file->find_column("name");
  ASSERT_TRUE(frame && gpu && name);
  // Each pair holds the column's index in DuckDB's file, found by name, and its position in
  // table_.
  for (const auto& [index, original] : {std::pair{*frame, 0}, std::pair{*gpu, 4}}) {
    const auto column = file->read_column(index);
    ASSERT_TRUE(column.has_value()) << column.error().message;
    EXPECT_TRUE(*column == table_.columns[original]) << table_.schema.fields[original].name;
  }
  const auto names = file->read_column(*name);
  ASSERT_TRUE(names.has_value()) << names.error().message;
  // Names are compared row by row as text, because DuckDB's file need not bring the column back as
  // a dictionary. No null check is needed: name has a value in every row.
  for (std::size_t row = 0; row < kRows; ++row) {
    ASSERT_EQ(names->text_at(row), table_.columns[5].text_at(row)) << row;
  }
}

// Files of many row groups, both ways: DuckDB reads ours with the types and
// values of the one-group file, and we read DuckDB's as it wrote them.
TEST_F(IndependentReaders, RowGroupsKeepTypesAndValuesBothWays) {
  WriteOptions grouped = integers_delta_encoded();
  grouped.max_rows_per_group = 10'000;
  const auto bytes = write_table(table_, grouped);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  const auto grouped_path = temp_ / "grouped.parquet";
  std::ofstream(grouped_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  // The cast to INTEGER makes the count arrive as a number; a plain count(*) is 64 bits wide and
  // would arrive as text.
  const json groups =
      duckdb_on(grouped_path, "SELECT count(DISTINCT row_group_id)::INTEGER AS n FROM parquet_metadata(FILE)");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["n"], 5);
  const std::string describe = "SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM read_parquet(FILE))";
  EXPECT_EQ(duckdb_on(grouped_path, describe), duckdb(describe));
  // EXCEPT ALL pairs duplicate rows one for one and treats nulls as equal, so what remains are
  // rows of the grouped file with no partner in the one-group file. FILE becomes the grouped path
  // and the other path is written out.
  const json differing = duckdb_on(
      grouped_path,
      "SELECT count(*)::INTEGER AS n FROM (SELECT * FROM read_parquet(FILE) EXCEPT ALL SELECT * FROM read_parquet('" +
          path_.string() + "'))");
  ASSERT_EQ(differing.size(), 1u);
  EXPECT_EQ(differing[0]["n"], 0);

  const auto copy = temp_ / "duckdb_grouped.parquet";
  duckdb("COPY (SELECT * FROM read_parquet(FILE)) TO '" + copy.string() +
         "' (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 8192)");
  std::ifstream in(copy, std::ios::binary);
  const std::vector<std::uint8_t> duckdb_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto file = ParquetFile::open(duckdb_bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  // Asks for more than one group rather than an exact number, since where the groups end is up to
  // DuckDB.
  EXPECT_GT(file->row_group_count(), 1u);
  const auto read = file->read_table();
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // Must hold before the loops, which index both tables with the same rows.
  ASSERT_EQ(read->row_count(), kRows);
  for (std::size_t i = 0; i < table_.columns.size(); ++i) {
    const ColumnArray& want = table_.columns[i];
    const ColumnArray& got = read->columns[i];
    // The limit of three applies per column, so one bad column does not hide the others.
    std::size_t mismatches = 0;
    for (std::size_t row = 0; row < kRows && mismatches < 3; ++row) {
      // The null flags are compared first; expected_text runs only when they agree and the row has
      // a value on both sides.
      const bool same = want.is_null(row) == got.is_null(row) &&
                        (want.is_null(row) || expected_text(want, row) == expected_text(got, row));
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << table_.schema.fields[i].name << " row " << row << ": we read "
                      << (got.is_null(row) ? "null" : expected_text(got, row)) << ", DuckDB was given "
                      << (want.is_null(row) ? "null" : expected_text(want, row));
      }
    }
  }
}

}  // namespace
}  // namespace tavik_parquet
