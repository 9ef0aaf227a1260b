// What we write must be read the same by readers we did not write: python3's
// zipfile and Info-ZIP's unzip.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tavik_zip/entry.hpp"
#include "tavik_zip/writer.hpp"
#include "zip_test_support.hpp"

namespace tavik_zip {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;
using testing::run_ok;
using testing::ScratchDir;

// Contents that deflate well and badly, an empty one and one past 64 KiB (more than one deflate block).
struct Sample {
  std::string name;
  std::string content;
  EntryOptions options;
};

std::vector<Sample> samples() {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += fmt::format("{},{}\n", i, i * 7 % 13);
  std::string noise;
  std::uint32_t state = 12345;
  for (int i = 0; i < 5000; ++i) {
    state = state * 1664525u + 1013904223u;
    noise += static_cast<char>(state >> 24);
  }
  return {
      {"datakit.json", "{\n  \"format\": \"datakit\",\n  \"version\": 1\n}", {}},
      {"tables/frames.parquet", noise, {.method = Method::Stored}},
      {"documents/client_data", big, {.deflate_level = 9}},
      {"empty", "", {.method = Method::Stored}},
      {"empty-deflated", "", {}},
      {"r\xc3\xa9sultats.csv", "a,b\n", {.modified = to_dos({2024, 5, 17, 13, 45, 30}), .unix_permissions = 0600}},
  };
}

Bytes write_samples() {
  ZipWriter writer;
  for (const Sample& sample : samples()) EXPECT_TRUE(writer.add(sample.name, sample.content, sample.options));
  return writer.finish();
}

TEST(ZipWriter, PythonZipfileReadsEntriesInOrderWithMethodsDatesAndChecksums) {
  ScratchDir dir;
  const std::string archive = dir.write("out.zip", write_samples());
  std::string expected;
  for (const Sample& sample : samples()) {
    const bool stored = sample.options.method == Method::Stored;
    const CivilTime when = to_civil(sample.options.modified);
    std::string hex;
    for (unsigned char c : sample.content) hex += fmt::format("{:02x}", c);
    expected += fmt::format("{}|{}|{:04}-{:02}-{:02} {:02}:{:02}:{:02}|{}|{}|0o100{:o}|{}\n", sample.name,
                            stored ? 0 : 8, when.year, when.month, when.day, when.hour, when.minute, when.second,
                            stored ? std::to_string(sample.content.size()) : "-", sample.content.size(),
                            sample.options.unix_permissions, hex);
  }
  EXPECT_EQ(run_ok({tavik_foundation::testing::kPython3, testing::script("describe_zip.py"), archive}),
            expected + "testzip: ok\n");
}

TEST(ZipWriter, UnzipListsAndTestsTheArchive) {
  ScratchDir dir;
  const std::string archive = dir.write("out.zip", write_samples());
  run_ok({"unzip", "-tq", archive});
  const std::string verbose = run_ok({"unzip", "-v", archive});
  // unzip -v: one row per entry in archive order, with method, date, time and CRC.
  EXPECT_THAT(verbose, HasSubstr("Defl:N"));
  EXPECT_THAT(verbose, HasSubstr("Defl:X"));  // level 9 is flagged as maximum compression
  std::size_t previous = 0;
  for (const Sample& sample : samples()) {
    const std::size_t at = verbose.find(" " + sample.name + "\n");
    ASSERT_NE(at, std::string::npos) << sample.name << "\n" << verbose;
    EXPECT_GT(at, previous) << sample.name << " is out of order";
    previous = at;
    const std::string row = verbose.substr(verbose.rfind('\n', at) + 1, at - verbose.rfind('\n', at) - 1);
    EXPECT_THAT(row, HasSubstr(sample.options.method == Method::Stored ? "Stored" : "Defl:"));
    const CivilTime when = to_civil(sample.options.modified);
    EXPECT_THAT(row, HasSubstr(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", when.year, when.month, when.day, when.hour,
                                           when.minute)))
        << row;
  }
  // zipinfo shows the unix permissions unzip would restore.
  EXPECT_THAT(run_ok({"zipinfo", archive, "datakit.json"}), HasSubstr("-rw-r--r--"));
}

TEST(ZipWriter, SameEntriesGiveTheSameBytes) { EXPECT_EQ(write_samples(), write_samples()); }

TEST(ZipWriter, RefusesEntriesItCannotWriteAndKeepsTheArchive) {
  struct Case {
    std::string name;
    EntryOptions options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", {}, "the name is empty"},
      {std::string("a\0b", 3), {}, "the name holds a NUL byte"},
      {std::string(65536, 'n'), {}, "the name is longer than 65535 bytes"},
      {"first", {}, "the archive already has an entry of this name"},
      {"zstd", {.method = Method::Zstd}, "method 93 cannot be written"},
      {"level", {.deflate_level = 10}, "deflate level 10 is not 0-9"},
  };
  for (const Case& c : cases) {
    ZipWriter writer;
    ASSERT_TRUE(writer.add("first", std::string_view("one")));
    const auto refused = writer.add(c.name, std::string_view("x"), c.options);
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error().kind, ZipErrorKind::InvalidEntry);
    EXPECT_THAT(refused.error().message, HasSubstr(c.message));
    ScratchDir dir;
    const std::string archive = dir.write("out.zip", writer.finish());
    EXPECT_EQ(run_ok({"zipinfo", "-1", archive}), "first\n") << c.message;
  }
}

TEST(DosDateTime, ConvertsCivilTimesBothWays) {
  struct Case {
    CivilTime civil;
    DosDateTime dos;
    CivilTime back;
  };
  const std::vector<Case> cases = {
      {{1980, 1, 1, 0, 0, 0}, {0x0021, 0x0000}, {1980, 1, 1, 0, 0, 0}},
      {{2107, 12, 31, 23, 59, 58}, {0xff9f, 0xbf7d}, {2107, 12, 31, 23, 59, 58}},
      {{2024, 5, 17, 13, 45, 31}, {0x58b1, 0x6daf}, {2024, 5, 17, 13, 45, 30}},  // odd seconds round down
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_dos(c.civil), c.dos) << c.civil.year;
    EXPECT_EQ(to_civil(c.dos), c.back) << c.civil.year;
  }
}

TEST(DosDateTimeDeathTest, YearsOutsideTheFormatAreABug) {
  EXPECT_DEATH(to_dos({1979, 12, 31, 0, 0, 0}), "year 1979 cannot be written as an MS-DOS date");
  EXPECT_DEATH(to_dos({2108, 1, 1, 0, 0, 0}), "year 2108 cannot be written as an MS-DOS date");
}

}  // namespace
}  // namespace tavik_zip
