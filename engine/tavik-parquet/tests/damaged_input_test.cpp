#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <sys/resource.h>

#include "crafted_files.hpp"
#include "random_table.hpp"
#include "tavik_foundation/testing/peak_memory.hpp"
#include "tavik_parquet/reader.hpp"
#include "tavik_parquet/writer.hpp"
#include "tavik_source_root.hpp"

#include "tavik_sanitizer_build.hpp"

namespace tavik_parquet {
namespace {

// Opening and reading must end in a value or an error; the sanitizer build
// turns any out-of-bounds access on the way into a failure.
bool opens_and_reads(std::span<const std::uint8_t> bytes) {
  ReadOptions limits;
  limits.max_rows = 1 << 16;
  limits.max_page_bytes = 1 << 22;
  limits.max_text_bytes = 1 << 24;
  const auto file = ParquetFile::open(bytes, limits);
  if (!file) return false;
  return file->read_table().has_value();
}

std::vector<std::uint8_t> sample_file() {
  testing::RandomTables random(7);
  Table table;
  do {
    table = random.table(400);
  } while (table.row_count() < 50);
  return write_table(table, random.options(table)).value();
}

TEST(DamagedInput, EveryTruncationIsRefused) {
  const auto bytes = sample_file();
  ASSERT_TRUE(opens_and_reads(bytes));
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(opens_and_reads(std::span(bytes).first(size))) << "prefix of " << size << " bytes";
  }
}

// The footer survives but the pages it points at are cut short: offsets and
// sizes from the footer must be checked against the bytes that are there.
TEST(DamagedInput, PagesCutShortUnderAnIntactFooterAreRefused) {
  const auto bytes = sample_file();
  std::uint32_t footer_size = 0;
  std::memcpy(&footer_size, bytes.data() + bytes.size() - 8, 4);
  const std::size_t tail = footer_size + 8;
  const std::size_t data_end = bytes.size() - tail;
  for (std::size_t cut = 4; cut < data_end; ++cut) {
    std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    damaged.insert(damaged.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail), bytes.end());
    EXPECT_FALSE(opens_and_reads(damaged)) << "pages cut at " << cut;
  }
}

TEST(DamagedInput, FlippedBytesNeverCrashAndADamagedMagicIsRefused) {
  const auto bytes = sample_file();
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) {
    auto damaged = bytes;
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(rng);
    damaged[at] ^= static_cast<std::uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng));
    const bool read = opens_and_reads(damaged);
    if (at < 4 || at >= bytes.size() - 4) {
      EXPECT_FALSE(read) << "magic byte " << at;
    }
  }
}

// The footer's Arrow schema is base64 of a framed message; a frame that
// states a length of zero (or more than it holds) is damaged, not empty.
TEST(DamagedInput, ArrowSchemasWithImpossibleFramesAreRefused) {
  Table table;
  table.schema.fields = {{"v", DataType::kInt32, false, {}}};
  table.columns = {ColumnArray(std::vector<std::int32_t>{1, 2, 3})};
  for (const char* frame : {"/////wAAAAA=", "AAAAAA==", "/////wgAAAAAAAAA", "CAAAAAAAAAA="}) {
    // Our writer refuses the key: write a stand-in of the same length and
    // swap the two keys in the bytes, leaving the footer's layout intact.
    WriteOptions options;
    options.key_value_metadata = {{"ARROW:schemb", frame}};
    auto bytes = write_table(table, options).value();
    const std::string ours = "ARROW:schema";
    const std::string stand_in = "ARROW:schemb";
    const auto at = [&](const std::string& key) {
      return std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
    };
    ASSERT_NE(at(ours), bytes.end());
    std::copy(stand_in.begin(), stand_in.end(), at(ours));
    std::copy(ours.begin(), ours.end(), std::find_end(bytes.begin(), bytes.end(), stand_in.begin(), stand_in.end()));
    const auto file = ParquetFile::open(bytes);
    ASSERT_FALSE(file.has_value()) << frame;
    EXPECT_EQ(file.error().message, "the Arrow schema in the footer is damaged") << frame;
  }
}

TEST(DamagedInput, FilesClaimingMoreThanTheLimitsAreRefusedBeforeAllocating) {
  Table table;
  table.schema.fields = {{"v", DataType::kUInt32, false, {}}};
  table.columns = {ColumnArray(std::vector<std::uint32_t>(1000, 5))};
  WriteOptions plain;
  plain.columns["v"].encoding = Encoding::kPlain;
  const auto bytes = write_table(table, plain).value();
  ReadOptions few_rows;
  few_rows.max_rows = 999;
  const auto refused = ParquetFile::open(bytes, few_rows);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the file claims 1000 rows, more than the reader allows");

  ReadOptions small_pages;
  small_pages.max_page_bytes = 16;
  small_pages.max_page_rows = 1000;
  const auto file = ParquetFile::open(bytes, small_pages);
  ASSERT_TRUE(file.has_value());
  const auto column = file->read_column(0);
  ASSERT_FALSE(column.has_value());
  EXPECT_EQ(column.error().message, "column v: a page's size is impossible");
}

// Files of a few hundred bytes whose pages are single run-length runs: one
// stands for 16M rows in one page, the other for 32M rows. Reading either
// once took hundreds of megabytes before failing or succeeding.
TEST(DamagedInput, SmallFilesClaimingHugeTablesFailInLittleMemory) {
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"one_page_of_16m_rows.parquet", "column v: a data page claims 16777216 values, more than a page may hold"},
      {"32m_rows.parquet", "the file claims 33554432 rows, more than the reader allows"},
  };
  for (const Case& c : cases) {
    std::ifstream in(TAVIK_PARQUET_TEST_DATA / c.file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_LT(bytes.size(), 1000u) << c.file;
    std::string error;
    const auto file = ParquetFile::open(bytes);
    if (!file) {
      error = file.error().message;
    } else if (const auto table = file->read_table(); !table) {
      error = table.error().message;
    }
    EXPECT_EQ(error, c.error) << c.file;

    const auto child = tavik_foundation::testing::run_measuring_peak_memory([&] {
      const auto opened = ParquetFile::open(bytes);
      return opened && opened->read_table() ? 1 : 0;
    });
    ASSERT_TRUE(child.completed) << c.file;
    EXPECT_EQ(child.result, 0) << c.file;
    EXPECT_LT(child.peak_growth, std::uint64_t{16} << 20) << c.file;
  }
}

// A few kilobytes per column stand for 16M rows of 8 bytes each: 16 columns
// would decode to 2 GiB and 64 columns to 8 GiB, which ended in an uncaught
// std::bad_alloc. The decoded size is refused before any page is decoded.
TEST(DamagedInput, SmallFilesOfManyHugeColumnsAreRefusedBeforeDecoding) {
  ReadOptions few_columns;
  few_columns.max_columns = 8;
  ReadOptions small_reads;
  small_reads.max_decoded_bytes = std::uint64_t{64} << 20;
  const struct {
    const char* label;
    std::size_t columns;
    ReadOptions options;
    bool whole_table;
    std::string error;
  } cases[] = {
      {"16 columns", 16, {}, true, "the table would take 2147483648 bytes, more than the reader allows (1073741824)"},
      {"64 columns", 64, {}, true, "the table would take 8589934592 bytes, more than the reader allows (1073741824)"},
      {"16 columns, 8 allowed", 16, few_columns, true, "the file has 16 columns, more than the reader allows (8)"},
      {"one column of 128 MiB, 64 MiB allowed", 16, small_reads, false,
       "column c0 would take 134217728 bytes, more than the reader allows (67108864)"},
  };
  for (const auto& row : cases) {
    const auto bytes = testing::one_value_columns(row.columns);
    EXPECT_LT(bytes.size(), row.columns * 8192) << row.label;
    const std::string corpus = fmt::format("{}/../fuzz/corpus/parquet_reader/{}_columns_of_16m_rows.parquet",
                                           TAVIK_PARQUET_TEST_DATA.string(), row.columns);
    std::ifstream in(corpus, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes)
        << "the fuzz corpus holds these bytes: " << corpus;
    std::string error;
    const auto file = ParquetFile::open(bytes, row.options);
    if (!file) {
      error = file.error().message;
    } else if (row.whole_table) {
      if (const auto table = file->read_table(); !table) error = table.error().message;
    } else if (const auto column = file->read_column(0); !column) {
      error = column.error().message;
    }
    EXPECT_EQ(error, row.error) << row.label;

    const auto child = tavik_foundation::testing::run_measuring_peak_memory([&] {
      const auto opened = ParquetFile::open(bytes, row.options);
      return opened && opened->read_table() ? 1 : 0;
    });
    ASSERT_TRUE(child.completed) << row.label;
    EXPECT_EQ(child.result, 0) << row.label;
    EXPECT_LT(child.peak_growth, std::uint64_t{64} << 20) << row.label;
  }
}

// The same layout with few rows is a sound file: nothing but its size is refused.
TEST(DamagedInput, TheCraftedLayoutReadsWhenItsSizeIsAllowed) {
  const auto bytes = testing::one_value_columns(3, 2 * kMaxPageRows);
  const auto file = ParquetFile::open(bytes);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  const auto table = file->read_table();
  ASSERT_TRUE(table.has_value()) << table.error().message;
  ASSERT_EQ(table->columns.size(), 3u);
  for (const ColumnArray& column : table->columns) {
    EXPECT_EQ(column, ColumnArray(std::vector<std::int64_t>(2 * kMaxPageRows, 0x0707070707070707)));
  }
}

// Past every bound the reader keeps, memory can still run out: that is an
// error too, never an exception out of the reader.
TEST(DamagedInput, RunningOutOfMemoryIsAnError) {
#if defined(TAVIK_ADDRESS_SANITIZER) || defined(TAVIK_THREAD_SANITIZER)
  GTEST_SKIP() << "The sanitizers reserve more address space than the limit below allows";
#else
  const auto bytes = testing::one_value_columns(16);
  ReadOptions unbounded;
  unbounded.max_decoded_bytes = UINT64_MAX;
  const auto child = tavik_foundation::testing::run_measuring_peak_memory([&] {
    // The thread pool that reads run on is part of what a process holds, as
    // in the program, which starts it early; a worker that oneTBB cannot
    // start ends the process. Every worker takes one task here, waiting
    // (boundedly) until all have arrived.
    const auto threads = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    std::atomic<std::size_t> arrived{0};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, threads, 1),
        [&](const tbb::blocked_range<std::size_t>&) {
          ++arrived;
          while (arrived < threads && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        },
        tbb::simple_partitioner());
    // Room for a few hundred megabytes more than the child holds now.
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return 2;
    std::ifstream status("/proc/self/statm");
    std::uint64_t pages = 0;
    status >> pages;
    limit.rlim_cur = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (std::uint64_t{384} << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    const auto file = ParquetFile::open(bytes, unbounded);
    if (!file) return 3;
    const auto table = file->read_table();
    return !table && table.error().message == "there is not enough memory to read the file" ? 1 : 0;
  });
  ASSERT_TRUE(child.completed) << "the child died: an exception left the reader";
  EXPECT_EQ(child.result, 1);
#endif
}

TEST(DamagedInput, TextThatIsNotUtf8IsRefused) {
  for (const Encoding encoding : {Encoding::kPlain, Encoding::kDictionary}) {
    Table table;
    table.schema.fields = {{"t", DataType::kUtf8, false, {}}};
    table.columns = {ColumnArray(std::vector<std::string>{"zzqzz", "zzqzz"})};
    WriteOptions options;
    options.compression = Compression::kUncompressed;
    options.columns["t"].encoding = encoding;
    auto bytes = write_table(table, options).value();
    // Every copy of the text, in pages and statistics alike.
    std::size_t patched = 0;
    for (std::size_t i = 0; i + 5 <= bytes.size(); ++i) {
      if (std::memcmp(bytes.data() + i, "zzqzz", 5) == 0) {
        bytes[i + 2] = 0xFF;
        ++patched;
      }
    }
    ASSERT_GT(patched, 0u);
    const auto file = ParquetFile::open(bytes);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    const auto column = file->read_column(0);
    ASSERT_FALSE(column.has_value());
    EXPECT_NE(column.error().message.find("not UTF-8"), std::string::npos) << column.error().message;
  }
}

}  // namespace
}  // namespace tavik_parquet
