// Columns large enough that the reader spreads their storage and their
// texts over many threads.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tavik_parquet/reader.hpp"
#include "tavik_parquet/writer.hpp"

namespace tavik_parquet {
namespace {

// Three full row groups of the writer's default size and a short last one.
constexpr std::size_t kLargeColumnRows = 3 * 122'880 + 5'003;

// Texts long enough to need memory of their own, short ones, and nulls.
std::vector<std::optional<std::string>> texts(std::size_t rows) {
  // The null test comes first, so row 14, which is even and also 3 modulo 11, becomes a null and
  // not a long text. Rows 0 to 3 give a long text, "n1", a long text and a null. A text depends on
  // its row number alone, so texts(70'000) equals the first 70,000 entries of texts(90'000).
  std::vector<std::optional<std::string>> out;
  for (std::size_t row = 0; row < rows; ++row) {
    if (row % 11 == 3) {
      out.emplace_back();
    } else if (row % 2 == 0) {
      out.emplace_back("a text too long for the string itself, row " + std::to_string(row));
    } else {
      out.emplace_back("n" + std::to_string(row % 977));
    }
  }
  return out;
}

Table large_table() {
  std::vector<std::uint32_t> frame;
  std::vector<std::optional<std::int64_t>> time;
  std::vector<double> usage;
  std::vector<std::optional<std::string>> pass;
  for (std::size_t row = 0; row < kLargeColumnRows; ++row) {
    // The product is cut to its low 32 bits: row 2 gives 5,308,871,522, stored as 1,013,904,226.
    // The factor is odd, so no two rows here share a value.
    frame.push_back(static_cast<std::uint32_t>(row * 2'654'435'761u));
    // The cast keeps the product signed, so values fall by 977 a row from 2 to the 40th: row 1
    // holds 1,099,511,626,799. Rows 0, 13, 26 and so on are null.
    time.push_back(row % 13 == 0 ? std::nullopt : std::optional(static_cast<std::int64_t>(row) * -977 + (1ll << 40)));
    usage.push_back(static_cast<double>(row % 200) * 0.25 - 7.0);
    // 7 and 23 share no factor, so the rows run through 23 different texts: row 1 gives "pass-7"
    // and row 4 gives 28 % 23, "pass-5".
    pass.push_back(row % 17 == 0 ? std::nullopt : std::optional("pass-" + std::to_string(row * 7 % 23)));
  }
  Table table;
  table.schema.fields = {{"frame", DataType::kUInt32, false, {}},
                         {"time", DataType::kInt64, true, {}},
                         {"usage", DataType::kFloat64, false, {}},
                         {"pass", DataType::kDictionaryUtf8, true, {}},
                         {"note", DataType::kUtf8, true, {}}};
  table.columns = {ColumnArray(std::move(frame)), ColumnArray::from_optional(time), ColumnArray(std::move(usage)),
                   ColumnArray::dictionary_from(pass), ColumnArray::from_optional(texts(kLargeColumnRows))};
  return table;
}

// Equal in every slot, null ones included, and bit for bit.
void expect_identical(const ColumnArray& a, const ColumnArray& b, const std::string& what) {
  // A failed ASSERT leaves this function but not the calling test. It has to come before the
  // visit, because std::get throws when b holds another alternative than a.
  ASSERT_EQ(a.type(), b.type()) << what;
  EXPECT_EQ(a.validity(), b.validity()) << what;
  std::visit(
      [&](const auto& left) {
        using Values = std::decay_t<decltype(left)>;
        const auto& right = std::get<Values>(b.values());
        if constexpr (std::is_same_v<Values, DictionaryColumn>) {
          // Keys and dictionary are compared apart, so two columns that spell the same texts
          // through differently ordered dictionaries count as different.
          EXPECT_EQ(left.keys, right.keys) << what;
          EXPECT_EQ(left.dictionary, right.dictionary) << what;
        } else if constexpr (std::is_same_v<Values, TextValues>) {
          EXPECT_EQ(left, right) << what;
        } else {
          // The sizes must agree first, since memcmp reads left's byte count from both sides.
          // Comparing bytes lets a NaN match an identical NaN and tells 0.0 from -0.0, which == on
          // doubles would not.
          ASSERT_EQ(left.size(), right.size()) << what;
          EXPECT_EQ(std::memcmp(left.data(), right.data(), left.size() * sizeof(left[0])), 0) << what;
        }
      },
      a.values());
}

TEST(LargeColumns, AManyGroupFileReadOnManyThreadsEqualsTheOneThreadReadExactly) {
  const Table table = large_table();
  WriteOptions options;
  // A full group of 122,880 rows needs at least seven pages at this limit, while the last group of
  // 5,003 fits in one.
  options.max_rows_per_page = 20'000;
  options.columns["note"].encoding = Encoding::kPlain;
  const auto bytes = write_table(table, options);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  const auto file = ParquetFile::open(*bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  ASSERT_EQ(file->row_group_count(), 4u);
  // An arena with one slot keeps oneTBB work started inside execute on a single thread, which
  // gives the sequential read to compare with.
  tbb::task_arena one(1);
  const auto alone = one.execute([&] { return file->read_table(); });
  ASSERT_TRUE(alone.has_value()) << alone.error().message;
  for (const int threads : {4, 32}) {
    tbb::task_arena arena(threads);
    const auto many = arena.execute([&] { return file->read_table(); });
    ASSERT_TRUE(many.has_value()) << many.error().message;
    ASSERT_EQ(many->columns.size(), table.columns.size());
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      const std::string what = table.schema.fields[i].name + ", " + std::to_string(threads) + " threads";
      // This holds the two reads to the same bits. The comparison with the source table after it
      // is needed as well, since both reads could be wrong in the same way.
      expect_identical(many->columns[i], alone->columns[i], what);
      EXPECT_TRUE(many->columns[i] == table.columns[i]) << what;
    }
  }
}

// Texts of every length around a word, with a byte that is not UTF-8, or a
// two-byte character, at the start, the end of the first word and the end.
TEST(LargeColumns, TextChecksFindEveryByteThatIsNotUtf8WhereverItLies) {
  for (const std::size_t length : {7u, 8u, 9u, 16u, 23u}) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{6}, std::size_t{7}, length - 2}) {
      // Skips places where two bytes do not fit: length 7 keeps 0 and 5. At length 9, place 7
      // covers bytes 7 and 8, so the pair straddles the end of the first eight bytes.
      if (at + 2 > length) continue;
      for (const bool valid : {true, false}) {
        std::string text(length, 'q');
        text[at] = static_cast<char>(valid ? 0xC3 : 0xFF);
        text[at + 1] = static_cast<char>(valid ? 0xA9 : 'q');
        const std::string what = std::to_string(length) + " bytes, at " + std::to_string(at);
        Table table;
        table.schema.fields = {{"t", DataType::kUtf8, false, {}}};
        // A valid stand-in of the same length, patched in the file afterwards.
        table.columns = {ColumnArray(std::vector<std::string>{std::string(length, 'z')})};
        WriteOptions options;
        // Uncompressed and plain, the text lies in the file byte for byte, where the search below
        // can find it. The bad bytes have to go in after writing, because the writer refuses text
        // that is not UTF-8.
        options.compression = Compression::kUncompressed;
        options.columns["t"].encoding = Encoding::kPlain;
        auto bytes = write_table(table, options).value();
        std::size_t patched = 0;
        for (std::size_t i = 0; i + length <= bytes.size(); ++i) {
          if (std::string_view(reinterpret_cast<const char*>(bytes.data() + i), length) == std::string(length, 'z')) {
            std::memcpy(bytes.data() + i, text.data(), length);
            ++patched;
          }
        }
        // Without a match the file would still hold the z text, and the read below would say
        // nothing about the patched bytes.
        ASSERT_GT(patched, 0u) << what;
        const auto file = ParquetFile::open(bytes);
        ASSERT_TRUE(file.has_value()) << file.error().message;
        const auto column = file->read_column(0);
        // Opening has to succeed even with the bad byte in place; the refusal is expected from
        // reading the column.
        ASSERT_EQ(column.has_value(), valid) << what;
        if (valid) {
          EXPECT_EQ(column->text_at(0), text) << what;
        }
      }
    }
  }
}

// Copies, moves and assignments of large text columns keep the right texts
// on both sides.
TEST(LargeColumns, LargeTextColumnsKeepTheirTextsThroughCopiesMovesAndAssignments) {
  const ColumnArray reference = ColumnArray::from_optional(texts(70'000));
  const ColumnArray other = ColumnArray::from_optional(texts(90'000));
  tbb::task_arena arena(8);
  arena.execute([&] {
    ColumnArray copy = reference;
    EXPECT_TRUE(copy == reference);
    {
      // This target dies at the end of the block while copy is still used after it, so storage
      // shared between them by mistake could show in the later comparisons.
      ColumnArray target = other;
      target = copy;  // frees the large texts it held first
      EXPECT_TRUE(target == reference);
      EXPECT_TRUE(copy == reference);
    }
    ColumnArray moved = std::move(copy);
    EXPECT_TRUE(moved == reference);
    ColumnArray target = other;
    target = std::move(moved);
    EXPECT_TRUE(target == reference);
    ColumnArray& same = target;
    // Both names mean one object, so an assignment that freed the old texts before copying would
    // lose them.
    target = same;
    EXPECT_TRUE(target == reference);
    // A move onto itself must keep the texts too, which is more than the standard library promises
    // for its own containers in general.
    target = std::move(same);
    EXPECT_TRUE(target == reference);
    target = ColumnArray();
    EXPECT_EQ(target.size(), 0u);
  });
  EXPECT_EQ(reference.size(), 70'000u);
  EXPECT_EQ(other.size(), 90'000u);
}

// Large tables free their columns side by side; copies, moves and
// assignments of them keep every column on both sides.
TEST(LargeColumns, LargeTablesKeepTheirColumnsThroughCopiesMovesAndAssignments) {
  const Table reference = large_table();
  Table other = large_table();
  // The last column goes together with its field, leaving four columns against five, so assigning
  // reference's contents over a copy of other must also change the column count.
  other.columns.pop_back();
  other.schema.fields.pop_back();
  const auto expect_reference = [&](const Table& table, const std::string& what) {
    EXPECT_EQ(table.schema, reference.schema) << what;
    ASSERT_EQ(table.columns.size(), reference.columns.size()) << what;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      expect_identical(table.columns[i], reference.columns[i], what + ", column " + std::to_string(i));
    }
  };
  tbb::task_arena arena(8);
  arena.execute([&] {
    Table copy = reference;
    expect_reference(copy, "a copy");
    {
      Table target = other;
      target = copy;  // frees the columns it held first
      expect_reference(target, "a copy assigned over another table");
      expect_reference(copy, "the source of a copy assignment");
    }
    Table moved = std::move(copy);
    expect_reference(moved, "a moved table");
    Table target = other;
    target = std::move(moved);
    expect_reference(target, "a table moved over another");
    Table& same = target;
    target = same;
    expect_reference(target, "a table copied onto itself");
    target = std::move(same);
    expect_reference(target, "a table moved onto itself");
    target = Table();
    EXPECT_TRUE(target.columns.empty());
  });
  EXPECT_EQ(other.columns.size(), reference.columns.size() - 1);
}

}  // namespace
}  // namespace tavik_parquet
