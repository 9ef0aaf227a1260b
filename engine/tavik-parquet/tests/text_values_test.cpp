// Text columns as one buffer of bytes and row ends: joined from parts, compared,
// and read back from files of many row groups.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <optional>
#include <string>
#include <vector>

#include "tavik_parquet/reader.hpp"
#include "tavik_parquet/writer.hpp"

namespace tavik_parquet {
namespace {

// The text of row `row` of a part: empty, short, multi-byte or long.
std::string text_of(std::size_t part, std::size_t row) {
  switch ((part * 7 + row) % 5) {
    case 0: return {};
    case 1: return "t" + std::to_string(row);
    case 2: return "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x8D " + std::to_string(part);
    case 3: return std::string(300 + row % 17, static_cast<char>('a' + row % 26));
    default: return "part " + std::to_string(part) + ", row " + std::to_string(row);
  }
}

// Parts of every kind: none at all, empty ones between full ones, parts of
// empty texts only (no bytes) and parts longer than one block of the copy.
TEST(TextValues, JoinedPartsHoldEveryTextInOrderAndLeaveThePartsEmpty) {
  struct Case {
    const char* what;
    std::vector<std::size_t> rows;  // of each part
    bool empty_texts_only;
  };
  const Case cases[] = {
      {"no parts", {}, false},
      {"one empty part", {0}, false},
      {"one row", {1}, false},
      {"empty parts between others", {0, 3, 0, 0, 5, 0}, false},
      {"parts of empty texts", {4, 0, 9}, true},
      {"parts longer than a block", {70'001, 1, 40'000}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    std::vector<TextValues> parts(c.rows.size());
    for (std::size_t part = 0; part < c.rows.size(); ++part) {
      for (std::size_t row = 0; row < c.rows[part]; ++row) {
        const std::string text = c.empty_texts_only ? std::string() : text_of(part, row);
        parts[part].push_back(text);
        expected.push_back(text);
      }
    }
    tbb::task_arena arena(8);
    const TextValues joined = arena.execute([&] { return TextValues::concatenate(parts); });
    ASSERT_EQ(joined.size(), expected.size()) << c.what;
    std::size_t bytes = 0;
    for (std::size_t row = 0; row < expected.size(); ++row) {
      bytes += expected[row].size();
      ASSERT_EQ(joined[row], expected[row]) << c.what << ", row " << row;
    }
    EXPECT_EQ(joined.byte_size(), bytes) << c.what;
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), expected.begin(), expected.end())) << c.what;
    EXPECT_TRUE(joined == TextValues(expected)) << c.what;
    for (const TextValues& part : parts) EXPECT_TRUE(part.empty()) << c.what;
  }
}

// Equal bytes split into other texts are other texts.
TEST(TextValues, EqualityComparesEveryTextNotOnlyTheBytes) {
  const struct {
    TextValues a;
    TextValues b;
    bool equal;
  } cases[] = {
      {{}, {}, true},
      {{""}, {}, false},
      {{"", ""}, {""}, false},
      {{"ab", "c"}, {"a", "bc"}, false},
      {{"ab", "c"}, {"ab", "c"}, true},
      {{"\xC3\xA9"}, {"e"}, false},
      {{"x", ""}, {"", "x"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.size() << " and " << c.b.size() << " texts";
    EXPECT_EQ(c.b == c.a, c.equal) << c.a.size() << " and " << c.b.size() << " texts";
  }
}

// Empty, long and multi-byte texts and nulls, in groups that are all null,
// all empty or mixed, through plain and dictionary pages, on one thread and
// on many.
TEST(TextValues, TextColumnsOfManyRowGroupsReadBackEqual) {
  constexpr std::size_t kRows = 2'003;
  constexpr std::size_t kGroupRows = 50;
  std::vector<std::optional<std::string>> texts;
  for (std::size_t row = 0; row < kRows; ++row) {
    const std::size_t group = row / kGroupRows;
    if (group == 3 || row % 13 == 0) {
      texts.emplace_back();  // group 3 is all null
    } else if (group == 5) {
      texts.emplace_back("");  // group 5 is all empty
    } else if (row == 777) {
      texts.emplace_back(std::string(100'000, 'L'));
    } else {
      texts.emplace_back(text_of(group, row));
    }
  }
  Table table;
  table.schema.fields = {{"note", DataType::kUtf8, true, {}}};
  table.columns = {ColumnArray::from_optional(texts)};
  for (const Encoding encoding : {Encoding::kPlain, Encoding::kDictionary}) {
    WriteOptions options;
    options.max_rows_per_group = kGroupRows;
    options.max_rows_per_page = 17;
    options.columns["note"].encoding = encoding;
    const auto bytes = write_table(table, options);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    const auto file = ParquetFile::open(*bytes);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    ASSERT_EQ(file->row_group_count(), (kRows + kGroupRows - 1) / kGroupRows);
    const auto chunk = file->chunk_info(0);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->has_dictionary_page, encoding == Encoding::kDictionary);
    for (const int threads : {1, 8}) {
      const std::string what =
          std::string(encoding == Encoding::kPlain ? "plain" : "dictionary") + ", " + std::to_string(threads);
      tbb::task_arena arena(threads);
      const auto read = arena.execute([&] { return file->read_column(0); });
      ASSERT_TRUE(read.has_value()) << read.error().message;
      ASSERT_EQ(read->size(), kRows) << what;
      EXPECT_TRUE(*read == table.columns[0]) << what;
      for (std::size_t row = 0; row < kRows; ++row) {
        ASSERT_EQ(read->is_null(row), !texts[row].has_value()) << what << ", row " << row;
        ASSERT_EQ(read->text_at(row), texts[row].value_or("")) << what << ", row " << row;
        // A null row holds an empty text.
        ASSERT_EQ(read->texts()[row], texts[row].value_or("")) << what << ", row " << row;
      }
    }
  }
}

}  // namespace
}  // namespace tavik_parquet
