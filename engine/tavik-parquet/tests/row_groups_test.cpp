// Tables split into row groups by the writer and read back chunk by chunk on
// many threads.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <optional>
#include <string>
#include <vector>

#include "tavik_parquet/reader.hpp"
#include "tavik_parquet/writer.hpp"

namespace tavik_parquet {
namespace {

constexpr std::size_t kRowGroupRows = 10'007;  // not a multiple of any group size below

// Texts that repeat (dictionary pages per chunk, keys merged across chunks),
// texts that do not, and nulls on both sides of every group boundary.
Table grouped_table() {
  std::vector<std::uint32_t> frame;
  std::vector<std::optional<std::string>> pass;
  std::vector<std::optional<std::int64_t>> time;
  std::vector<std::optional<std::string>> note;
  for (std::size_t row = 0; row < kRowGroupRows; ++row) {
    frame.push_back(static_cast<std::uint32_t>(row));
    // Later groups meet their texts in another order than earlier ones.
    pass.push_back(row % 9 == 0 ? std::nullopt : std::optional("pass-" + std::to_string((row * 7 / 1000 + row) % 13)));
    time.push_back(row % 5 == 2 ? std::nullopt : std::optional(static_cast<std::int64_t>(row) * -977));
    note.push_back(row % 3 == 0 ? std::nullopt : std::optional("n" + std::to_string(row)));
  }
  Table table;
  table.schema.fields = {{"frame", DataType::kUInt32, false, {}},
                         {"pass", DataType::kDictionaryUtf8, true, {}},
                         {"time", DataType::kInt64, true, {}},
                         {"note", DataType::kUtf8, true, {}}};
  table.columns = {ColumnArray(std::move(frame)), ColumnArray::dictionary_from(pass), ColumnArray::from_optional(time),
                   ColumnArray::from_optional(note)};
  return table;
}

std::vector<std::uint8_t> write_grouped(const Table& table, std::size_t rows_per_group) {
  WriteOptions options;
  options.max_rows_per_group = rows_per_group;
  options.max_rows_per_page = 700;
  options.columns["note"].encoding = Encoding::kPlain;  // each text counted once against the limits
  auto bytes = write_table(table, options);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message);
  return bytes.value_or(std::vector<std::uint8_t>{});
}

TEST(RowGroups, TheWriterSplitsAtTheStatedSizeAndEveryThreadCountReadsTheSameTable) {
  const Table table = grouped_table();
  struct Case {
    std::size_t rows_per_group;
    std::size_t groups;
  };
  for (const Case& c : {Case{1'000, 11}, Case{4'096, 3}, Case{kRowGroupRows, 1}, Case{122'880, 1}}) {
    const auto bytes = write_grouped(table, c.rows_per_group);
    const auto file = ParquetFile::open(bytes);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    EXPECT_EQ(file->row_group_count(), c.groups) << c.rows_per_group;
    for (const int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      const auto read = arena.execute([&] { return file->read_table(); });
      ASSERT_TRUE(read.has_value()) << read.error().message;
      ASSERT_EQ(read->columns.size(), table.columns.size());
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        EXPECT_TRUE(read->columns[i] == table.columns[i])
            << table.schema.fields[i].name << ", groups of " << c.rows_per_group << ", " << threads << " threads";
      }
      const auto pass = file->read_column(1);
      ASSERT_TRUE(pass.has_value()) << pass.error().message;
      EXPECT_TRUE(*pass == table.columns[1]) << "groups of " << c.rows_per_group;
    }
  }
}

// The text limits bound a column and a read as a whole, however many chunks
// share them: each chunk's texts alone fit, all of them do not.
TEST(RowGroups, TextLimitsHoldAcrossChunksDecodedAtOnce) {
  const Table table = grouped_table();
  const auto bytes = write_grouped(table, 1'000);
  std::uint64_t note_bytes = 0;
  for (std::size_t row = 0; row < kRowGroupRows; ++row) {
    if (!table.columns[3].is_null(row)) note_bytes += table.columns[3].text_at(row).size();
  }
  struct Case {
    const char* what;
    ReadOptions options;
    bool reads;
  };
  ReadOptions column_limit;
  column_limit.max_text_bytes = note_bytes / 2;
  ReadOptions column_fits;
  column_fits.max_text_bytes = note_bytes;
  ReadOptions read_limit;
  // The fixed part of the four columns plus half the notes' texts.
  read_limit.max_decoded_bytes =
      kRowGroupRows * (4 + 4 + 8 + sizeof(std::uint64_t)) + 3 * (kRowGroupRows / 8 + 1) + note_bytes / 2;
  for (const Case& c : {Case{"a column's limit", column_limit, false}, Case{"a column's exact size", column_fits, true},
                        Case{"the read's limit", read_limit, false}}) {
    const auto file = ParquetFile::open(bytes, c.options);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    for (const int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      const auto read = arena.execute([&] { return file->read_table(); });
      EXPECT_EQ(read.has_value(), c.reads) << c.what << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace tavik_parquet
