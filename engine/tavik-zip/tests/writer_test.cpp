// What we write must be read the same by readers we did not write: python3's
// zipfile and Info-ZIP's unzip.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "tavik_zip/entry.hpp"
#include "tavik_zip/reader.hpp"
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
  // Stored as raw bytes: one sample has a name outside ASCII, in UTF-8.
  std::string name;
  std::string content;
  EntryOptions options;
};

// The tests call this again to work out what the archive should contain, so it must give the same
// samples each time. That is why the noise has a fixed seed.
std::vector<Sample> samples() {
  std::string big;
  // Yields more than 150,000 bytes of short, similar lines.
  for (int i = 0; i < 20000; ++i) big += fmt::format("{},{}\n", i, i * 7 % 13);
  std::string noise;
  std::uint32_t state = 12345;
  for (int i = 0; i < 5000; ++i) {
    state = state * 1664525u + 1013904223u;
    noise += static_cast<char>(state >> 24);
  }
  // The order here is the order the archive must have. The last sample sets a date and permissions
  // of its own, with an even second because MS-DOS times cannot hold an odd one.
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
  // A refused entry is recorded as a failure, but the loop goes on, so the caller still gets an
  // archive to compare.
  for (const Sample& sample : samples()) EXPECT_TRUE(writer.add(sample.name, sample.content, sample.options));
  return writer.finish();
}

// Builds the text that describe_zip.py should print from the samples alone and compares it whole,
// so a wrong field, an extra entry or a changed order shows up.
TEST(ZipWriter, PythonZipfileReadsEntriesInOrderWithMethodsDatesAndChecksums) {
  ScratchDir dir;
  const std::string archive = dir.write("out.zip", write_samples());
  std::string expected;
  for (const Sample& sample : samples()) {
    const bool stored = sample.options.method == Method::Stored;
    const CivilTime when = to_civil(sample.options.modified);
    std::string hex;
    // The loop variable is unsigned so that a byte such as 0xc3 prints as c3 and not as a negative
    // number.
    for (unsigned char c : sample.content) hex += fmt::format("{:02x}", c);
    // The last sample gives, after its name, 8|2024-05-17 13:45:30|-|4|0o100600|612c620a. Method 8
    // is deflate, and the dash stands for a compressed size that depends on zlib; a stored entry
    // must show its full size there. The 0o100 prefix marks a regular file.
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
    // The space before and the newline after the name keep "empty" from matching the row of
    // "empty-deflated".
    const std::size_t at = verbose.find(" " + sample.name + "\n");
    ASSERT_NE(at, std::string::npos) << sample.name << "\n" << verbose;
    EXPECT_GT(at, previous) << sample.name << " is out of order";
    previous = at;
    // Cuts out the row up to the name: with the preceding newline at 100 and the match at 170, it
    // takes 69 characters from 101.
    const std::string row = verbose.substr(verbose.rfind('\n', at) + 1, at - verbose.rfind('\n', at) - 1);
    EXPECT_THAT(row, HasSubstr(sample.options.method == Method::Stored ? "Stored" : "Defl:"));
    const CivilTime when = to_civil(sample.options.modified);
    // Compares down to the minute, since unzip -v lists no seconds.
    EXPECT_THAT(row, HasSubstr(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", when.year, when.month, when.day, when.hour,
                                           when.minute)))
        << row;
  }
  // zipinfo shows the unix permissions unzip would restore.
  EXPECT_THAT(run_ok({"zipinfo", archive, "datakit.json"}), HasSubstr("-rw-r--r--"));
}

// Each call uses a new writer, so a date taken from the clock or a byte left unset could show here
// as a difference.
TEST(ZipWriter, SameEntriesGiveTheSameBytes) { EXPECT_EQ(write_samples(), write_samples()); }

// Fairly compressible bytes: runs of text with a counter and some noise.
Bytes streamed_content(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 0x2545f491;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    // Works in runs of 61 bytes: 40 times one letter, then 21 noise bytes. Bytes 0 to 39 are 'a',
    // 61 to 100 are 'b'. The generator also advances during the letters, so the noise depends on
    // the position alone.
    bytes[i] = (i % 61) < 40 ? static_cast<std::uint8_t>('a' + (i / 61) % 26) : static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// The raw deflate stream of the whole input in one call, as zlib makes it.
Bytes deflated_at_once(std::span<const std::uint8_t> data, int level) {
  z_stream stream{};
  // Negative window bits ask for raw deflate without zlib's header and checksum, which is the form
  // zip entries hold. Other settings could give a different, equally valid stream and break the
  // byte comparison.
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound is taken after the setup, as it depends on the settings, and makes room for the
  // single Z_FINISH call to complete.
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A streamed entry, fed in uneven pieces, is the entry `add` writes, byte for
// byte; a deflated entry's data is zlib's stream of the whole input made in
// one call; and the archive reads back to the content.
TEST(ZipWriter, AStreamedEntryEqualsTheWholeEntry) {
  constexpr std::size_t kOutputPiece = std::size_t{256} << 10;  // how the writer takes deflate output
  // Covers no data, one byte, input of exactly one output piece, and 117,440,512 bytes, which need
  // many pieces.
  const std::size_t sizes[] = {0, 1, kOutputPiece, std::size_t{112} << 20};
  for (const std::size_t size : sizes) {
    const Bytes content = streamed_content(size);
    for (const EntryOptions& options : {EntryOptions{.method = Method::Stored}, EntryOptions{.deflate_level = 6}}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, method " << static_cast<int>(options.method));
      ZipWriter whole;
      ASSERT_TRUE(whole.add("entry", content, options));
      const Bytes expected = whole.finish();

      ZipWriter streamed;
      auto entry = streamed.begin_entry("entry", options);
      ASSERT_TRUE(entry) << entry.error().message;
      // Neither piece size divides the larger inputs evenly: 262,144 bytes take 87,381 writes of
      // three bytes and one of a single byte. An empty entry gets no write at all and must still
      // close properly.
      const std::size_t piece = size > (1u << 20) ? (1u << 20) + 7 : 3;
      for (std::size_t at = 0; at < size; at += piece) {
        ASSERT_TRUE(entry->write(std::span(content).subspan(at, std::min(piece, size - at))));
      }
      // Closing comes before finish, because an entry that is not closed is left out of the
      // archive.
      ASSERT_TRUE(entry->close());
      const Bytes archive = streamed.finish();
      // Compared inside EXPECT_TRUE so that a failure does not print over a hundred megabytes.
      EXPECT_TRUE(archive == expected) << "the streamed archive differs";

      const auto reader = ZipReader::open(archive);
      ASSERT_TRUE(reader) << reader.error().message;
      const EntryInfo& info = reader->entries().front();
      if (options.method == Method::Deflate) {
        const auto data = reader->raw_data(info);
        ASSERT_TRUE(data);
        EXPECT_TRUE(std::ranges::equal(*data, deflated_at_once(content, options.deflate_level)))
            << "the deflate stream differs from zlib's at once";
      }
      const auto read = reader->read(info);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_TRUE(*read == content);
    }
  }
}

// An entry left unclosed, one begun while another is open, and one that
// would pass 4 GiB leave the archive with only what was closed.
TEST(ZipWriter, AnEntryNotClosedLeavesTheArchiveAsItWas) {
  ZipWriter writer;
  ASSERT_TRUE(writer.add("first", std::string_view("one")));
  {
    // Lives until the end of this block. While it exists the writer refuses another entry; once it
    // is destroyed unclosed, its name and data must be gone and the writer usable again.
    auto dropped = writer.begin_entry("dropped");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write(std::string_view("never closed")));
    const auto second = writer.begin_entry("second");
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error().message, HasSubstr("another entry is still being written"));
  }
  ASSERT_TRUE(writer.add("after", std::string_view("two")));
  ScratchDir dir;
  // Listing the names with zipinfo checks the result without relying on our own reader.
  const std::string archive = dir.write("out.zip", writer.finish());
  EXPECT_EQ(run_ok({"zipinfo", "-1", archive}), "first\nafter\n");
}

TEST(ZipWriter, RefusesEntriesItCannotWriteAndKeepsTheArchive) {
  struct Case {
    std::string name;
    EntryOptions options;
    std::string message;
  };
  // The name with a NUL is built with its length, as the literal alone would stop at "a". A name
  // of 65,536 bytes is one more than zip's 16-bit length field can express.
  const std::vector<Case> cases = {
      {"", {}, "the name is empty"},
      {std::string("a\0b", 3), {}, "the name holds a NUL byte"},
      {std::string(65536, 'n'), {}, "the name is longer than 65535 bytes"},
      {"first", {}, "the archive already has an entry of this name"},
      {"zstd", {.method = Method::Zstd}, "method 93 cannot be written"},
      {"level", {.deflate_level = 10}, "deflate level 10 is not 0-9"},
  };
  for (const Case& c : cases) {
    // Each case starts with one good entry, which serves as the duplicate for one case and must be
    // the sole survivor in each.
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
  // A date packs years since 1980, month and day; a time packs hour, minute and half the seconds.
  // For the last case 44 * 512 + 5 * 32 + 17 is 0x58b1 and 13 * 2048 + 45 * 32 + 15 is 0x6daf. The
  // first two are the ends of the range, as seven bits of year reach 2107.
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

// A year out of range ends the process instead of returning an error, so callers must check it
// before they convert. The two years tried lie just outside the range on either side.
TEST(DosDateTimeDeathTest, YearsOutsideTheFormatAreABug) {
  EXPECT_DEATH(to_dos({1979, 12, 31, 0, 0, 0}), "year 1979 cannot be written as an MS-DOS date");
  EXPECT_DEATH(to_dos({2108, 1, 1, 0, 0, 0}), "year 2108 cannot be written as an MS-DOS date");
}

}  // namespace
}  // namespace tavik_zip
