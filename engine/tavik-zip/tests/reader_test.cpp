// The reader reads what other tools write, and refuses every damaged or
// hostile archive with an error that says what is wrong.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tavik_zip/reader.hpp"
#include "tavik_zip/writer.hpp"
#include "tavik_zip/zstd_frame.hpp"
#include "zip_test_support.hpp"

namespace tavik_zip {
namespace {

using testing::Bytes;
using testing::bytes_of;
using ::testing::HasSubstr;
using testing::run_ok;
using testing::ScratchDir;
using testing::text_of;

// Gives 3000 lines that differ in a counter and a value from 16000 to 16096, 73,890 bytes in all.
// The repetition lets deflate and zstd shrink it well, and the length is past the 65,536 bytes
// that decompress_zstd starts with when a frame declares no size, so that buffer has to grow.
std::string compressible_text() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += fmt::format("frame {} took {} us\n", i, 16000 + i % 97);
  return text;
}

// Bytes that hardly compress, from a linear congruential generator with a fixed seed. A second
// call with the same size gives the same bytes, which lets a test compare what it read against a
// fresh noise(1000) instead of keeping the original.
std::string noise(std::size_t size) {
  std::string bytes;
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < size; ++i) {
    // The unsigned multiplication wraps modulo 2^32 by definition, so the sequence is the same on
    // each platform.
    state = state * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short periods.
    bytes += static_cast<char>(state >> 24);
  }
  return bytes;
}

// Keeps the order of the directory and any repeated name, so a comparison with a list checks both
// order and duplicates.
std::vector<std::string> names_of(const ZipReader& reader) {
  std::vector<std::string> names;
  for (const EntryInfo& entry : reader.entries()) names.push_back(entry.name);
  return names;
}

TEST(ZipReader, ReadsWhatInfoZipWrites) {
  ScratchDir dir;
  dir.write("a.txt", bytes_of(compressible_text()));
  dir.write("b.bin", bytes_of(noise(3000)));
  dir.write("empty", {});
  // The first run lets zip choose its compression; the second adds to the same archive with -0,
  // which stores. One archive then covers both methods, and an entry without content. The relative
  // file names keep directories out of the entry names.
  run_ok({"zip", "-q", "-X", "out.zip", "a.txt"}, dir.file(""));
  run_ok({"zip", "-q", "-X", "-0", "out.zip", "b.bin", "empty"}, dir.file(""));
  // The reader can hand out spans that point into these bytes, so they sit in a named variable
  // that outlives it.
  const Bytes archive = dir.read("out.zip");

  const auto reader = ZipReader::open(archive);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ(names_of(*reader), (std::vector<std::string>{"a.txt", "b.bin", "empty"}));
  EXPECT_TRUE(reader->find("a.txt")->is_method(Method::Deflate));
  EXPECT_TRUE(reader->find("b.bin")->is_method(Method::Stored));
  for (const char* name : {"a.txt", "b.bin", "empty"}) {
    // Reading by name goes through the lookup as well as the decompression; the result is compared
    // with the file on disk, not with the generator.
    const auto content = reader->read(name);
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_EQ(*content, dir.read(name)) << name;
  }

  // Zipping a pipe: sizes unknown up front, so they follow the data (a data
  // descriptor) and the local header carries zip64 placeholders.
  run_ok({"sh", "-c", "cat a.txt | zip -q piped.zip -"}, dir.file(""));
  const Bytes piped = dir.read("piped.zip");
  const auto streamed = ZipReader::open(piped);
  ASSERT_TRUE(streamed) << streamed.error().message;
  // Info-ZIP names an entry that came from standard input "-".
  const auto content = streamed->read("-");
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(text_of(*content), compressible_text());
}

// Two entries share the name stored.txt but differ in content and method. Reading by EntryInfo
// reaches the first, while reading by name must give the one written last.
TEST(ZipReader, ReadsWhatPythonWritesAndTheLastOfTwoEqualNames) {
  ScratchDir dir;
  const std::string text = dir.write("text", bytes_of(compressible_text()));
  const std::string other = dir.write("other", bytes_of("second copy"));
  const std::string archive = dir.file("py.zip");
  // After the archive path the arguments come in threes: entry name, method, and the file that
  // holds the content.
  run_ok({tavik_foundation::testing::kPython3, testing::script("write_python_zip.py"), archive, "stored.txt", "stored",
          text, "deflated.txt", "deflated", text, "stored.txt", "deflated", other});
  const Bytes bytes = dir.read("py.zip");

  const auto reader = ZipReader::open(bytes);
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_EQ(names_of(*reader), (std::vector<std::string>{"stored.txt", "deflated.txt", "stored.txt"}));
  // MS-DOS times count seconds in steps of two, so the expected time uses an even second, which
  // survives the conversion exactly.
  EXPECT_EQ(reader->entries()[0].modified, to_dos({2021, 3, 4, 5, 6, 8}));
  // Passing the entry itself avoids the lookup by name, which would find the later stored.txt.
  EXPECT_EQ(text_of(*reader->read(reader->entries()[0])), compressible_text());
  EXPECT_EQ(text_of(*reader->read("deflated.txt")), compressible_text());
  EXPECT_EQ(text_of(*reader->read("stored.txt")), "second copy");
}

TEST(ZipReader, ReadsZstdEntriesMadeByTheZstdTool) {
  ScratchDir dir;
  const std::string text = dir.write("text", bytes_of(compressible_text()));
  const std::string small = dir.write("small", bytes_of("{\"a\": 1}"));
  // The two frames come from different compression levels, 19 and the tool's default, and from
  // very different sizes: 73,890 bytes of text and 8 bytes of JSON.
  run_ok({"zstd", "-q", "-19", text, "-o", dir.file("text.zst")});
  run_ok({"zstd", "-q", small, "-o", dir.file("small.zst")});
  const std::string archive = dir.file("zstd.zip");
  // Here the threes are entry name, uncompressed file and finished zstd frame. The frame comes
  // from the zstd tool, so the test does not depend on an encoder of our own.
  run_ok({tavik_foundation::testing::kPython3, testing::script("write_zstd_zip.py"), archive, "frametimes", text,
          dir.file("text.zst"), "client_metadata", small, dir.file("small.zst")});
  // The hand-made archive is a valid zip in python's eyes, though it cannot decompress it.
  run_ok({tavik_foundation::testing::kPython3, "-c",
          "import sys, zipfile; assert [i.compress_type for i in zipfile.ZipFile(sys.argv[1]).infolist()] == [93, 93]",
          archive});
  const Bytes bytes = dir.read("zstd.zip");

  const auto reader = ZipReader::open(bytes);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_TRUE(reader->find("frametimes")->is_method(Method::Zstd));
  EXPECT_EQ(text_of(*reader->read("frametimes")), compressible_text());
  EXPECT_EQ(text_of(*reader->read("client_metadata")), "{\"a\": 1}");
}

// Callers that want a stored entry in place use stored_bytes; the pointers below must therefore
// fall inside the archive buffer itself. A compressed entry has no plain bytes there to point at
// and must be refused with NotStored.
TEST(ZipReader, StoredBytesAreServedFromTheArchiveWithoutACopy) {
  ZipWriter writer;
  ASSERT_TRUE(writer.add("table", std::string_view("PAR1 columns PAR1"), {.method = Method::Stored}));
  // No options are given, so the writer's default method applies, which is not Stored.
  ASSERT_TRUE(writer.add("doc", std::string_view("text")));
  const Bytes archive = writer.finish();
  const auto reader = ZipReader::open(archive);
  ASSERT_TRUE(reader);

  const auto table = reader->stored_bytes(*reader->find("table"));
  ASSERT_TRUE(table);
  EXPECT_EQ(std::string(table->begin(), table->end()), "PAR1 columns PAR1");
  // Equal content would also pass with a copy. The address range is what shows that the span lies
  // in the archive.
  EXPECT_TRUE(table->data() >= archive.data() && table->data() + table->size() <= archive.data() + archive.size());
  const auto doc = reader->stored_bytes(*reader->find("doc"));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind, ZipErrorKind::NotStored);
  // Compares the whole error, kind and full message, where the damage cases below settle for a
  // fragment of the message.
  EXPECT_EQ(reader->read("missing").error(),
            (ZipError{ZipErrorKind::NotFound, "zip archive has no entry \"missing\""}));
}

// --- damaged and hostile archives ------------------------------------------

constexpr std::size_t kZeros = 1 << 20;

// Three entries: stored noise, a megabyte of zeros deflated to about a kilobyte, and short deflated text.
Bytes base_archive() {
  // The entry sizes matter to the limits in the damage cases: 1000 + 1,048,576 + 23 = 1,049,599
  // bytes declared in all. The names do too, since offsets into entry data count their 10, 5 and 9
  // bytes. Changing an entry here means going through those cases again.
  ZipWriter writer;
  EXPECT_TRUE(writer.add("stored.bin", std::string_view(noise(1000)), {.method = Method::Stored}));
  EXPECT_TRUE(writer.add("zeros", std::string(kZeros, '\0')));
  EXPECT_TRUE(writer.add("small.txt", std::string_view("hello hello hello hello")));
  return writer.finish();
}

// Overwrites a little-endian field in place, as zip stores its numbers. Bits above the low 16 are
// dropped, and both bytes must already exist, since nothing grows the buffer.
void put_u16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Lowest byte first: 1001 is 0x3e9 and becomes e9 03 00 00.
void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The inverse of put_u32. The top byte is widened to an unsigned 32-bit value before its shift,
// because as a plain int a byte of 0x80 or more would be shifted into the sign bit.
std::uint32_t get_u32(const Bytes& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Our archives have no comment, so the end record is the last 22 bytes.
std::size_t end_record(const Bytes& bytes) { return bytes.size() - 22; }

// Finds where the named entry's record starts in the central directory, so that damage can be
// aimed at one field. It walks from the first record and has no end test: the name must be
// present, and the end record and the names before it must still be intact when it is called.
std::size_t central_record(const Bytes& bytes, std::string_view name) {
  // Offset 16 of the end record holds the position of the central directory.
  std::size_t at = get_u32(bytes, end_record(bytes) + 16);
  for (;;) {
    // A record has 46 fixed bytes followed by the name, whose length is at offset 28.
    const std::size_t name_length = bytes[at + 28] | (bytes[at + 29] << 8);
    if (std::string_view(reinterpret_cast<const char*>(&bytes[at + 46]), name_length) == name) return at;
    // Steps over the fixed part and the name alone, which fits records without extra field or
    // comment. For stored.bin the step is 46 + 10 = 56 bytes.
    at += 46 + name_length;
  }
}

// Offset 42 of the central record holds the position of the local header, which has 30 fixed
// bytes, then the name, then the data.
std::size_t local_header(const Bytes& bytes, std::string_view name) {
  return get_u32(bytes, central_record(bytes, name) + 42);
}

// One way to make the base archive fail and the error it must give. The failure comes either from
// changed bytes or, where damage does nothing, from limits that the intact archive exceeds.
struct DamageCase {
  std::string what;
  std::function<void(Bytes&)> damage;
  std::string entry;  // empty: opening fails
  ZipErrorKind kind;
  // A fragment that must occur in the message, so cases can leave out parts such as checksums.
  std::string message;
  ReadLimits limits = {};
};

// Cases with an empty entry must fail in open; the others must open and fail only when that entry
// is read. Together they fix which faults are found at which stage.
std::vector<DamageCase> damage_cases() {
  // Builds a damage function that overwrites one 32-bit field of an entry's central record. The
  // returned function keeps only a view of the entry name, so pass a string literal; a temporary
  // string would be gone when the case runs.
  const auto central = [](std::string_view entry, std::size_t field, std::uint32_t value) {
    return [=](Bytes& b) { put_u32(b, central_record(b, entry) + field, value); };
  };
  // Byte offsets from the start of a central directory record. As constants they can be used
  // inside lambdas that capture nothing.
  constexpr std::size_t kCrc = 16, kCompressed = 20, kSize = 24, kOffset = 42;
  // Limits are chosen so that one check alone refuses. The directory takes 56 + 51 + 55 = 162
  // bytes, past 100, and the entries declare 1,049,599 bytes, past 1,049,000. For the entry that
  // claims 1,073,741,824 bytes the total limit is raised: with the other two the sum would pass
  // the default total and open would fail before the limit for one entry is reached.
  return {
      {"not a zip at all", [](Bytes& b) { b = bytes_of("just some text that is long enough to search"); }, "",
       ZipErrorKind::NotAnArchive, "no end of central directory record"},
      {"cut short at the end", [](Bytes& b) { b.resize(b.size() - 5); }, "", ZipErrorKind::NotAnArchive,
       "no end of central directory record"},
      {"cut short at the front", [](Bytes& b) { b.erase(b.begin(), b.begin() + 64); }, "", ZipErrorKind::Truncated,
       "runs past its end record"},
      {"directory size lies", [](Bytes& b) { put_u32(b, end_record(b) + 12, get_u32(b, end_record(b) + 12) + 10); }, "",
       ZipErrorKind::Truncated, "runs past its end record"},
      {"entry count lies",
       [](Bytes& b) {
         // The end record holds the count twice, for this disk and in total, and both are changed
         // so they still agree. Three records exist, and the message counts from zero, so the
         // missing fourth is record 3.
         put_u16(b, end_record(b) + 8, 4);
         put_u16(b, end_record(b) + 10, 4);
       },
       "", ZipErrorKind::Truncated, "ends inside record 3 of 4"},
      {"more entries than allowed", [](Bytes&) {}, "", ZipErrorKind::LimitExceeded,
       "has 3 entries, more than the limit of 2", ReadLimits{.max_entries = 2}},
      {"directory larger than allowed", [](Bytes&) {}, "", ZipErrorKind::LimitExceeded, "more than the limit of 100",
       ReadLimits{.max_central_directory_bytes = 100}},
      {"entries together larger than allowed", [](Bytes&) {}, "", ZipErrorKind::LimitExceeded,
       "zip entries declare more than the limit of 1049000 bytes in all", ReadLimits{.max_total_bytes = 1049000}},
      {"entries together claim terabytes",
       [=](Bytes& b) {
         // Each size becomes 4,294,967,280, just below the 0xffffffff that marks a zip64 field.
         // The three add up to 12,884,901,840, past the total limit of 1,073,741,824. Only sizes
         // change, so the later lookups still find their records.
         for (const char* entry : {"stored.bin", "zeros", "small.txt"})
           put_u32(b, central_record(b, entry) + 24, 0xfffffff0);
       },
       "", ZipErrorKind::LimitExceeded, "zip entries declare more than the limit of 1073741824 bytes in all",
       ReadLimits{.max_entry_bytes = std::uint64_t{1} << 40}},
      {"NUL in a name", [](Bytes& b) { b[central_record(b, "small.txt") + 46 + 2] = 0; }, "", ZipErrorKind::Corrupt,
       "the name holds a NUL byte"},
      {"stored size lies", central("stored.bin", kSize, 1001), "stored.bin", ZipErrorKind::SizeMismatch,
       "stored with 1000 bytes but declares 1001 uncompressed"},
      {"inflates past its declared size", central("zeros", kSize, 1000), "zeros", ZipErrorKind::SizeMismatch,
       "decompresses past its declared 1000 bytes"},
      {"inflates short of its declared size", central("zeros", kSize, kZeros + 1), "zeros", ZipErrorKind::SizeMismatch,
       "decompresses to 1048576 bytes but declares 1048577"},
      {"claims more than its data can hold", central("small.txt", kSize, 1u << 20), "small.txt",
       ZipErrorKind::SizeMismatch, "declares 1048576 bytes, more than its"},
      {"claims a gigabyte", central("zeros", kSize, 1u << 30), "zeros", ZipErrorKind::LimitExceeded,
       "declares 1073741824 bytes, more than the limit of 268435456",
       ReadLimits{.max_total_bytes = std::uint64_t{1} << 40}},
      {"larger than the caller allows", [](Bytes&) {}, "zeros", ZipErrorKind::LimitExceeded,
       "declares 1048576 bytes, more than the limit of 65536", ReadLimits{.max_entry_bytes = 65536}},
      {"stored data changed", [](Bytes& b) { b[local_header(b, "stored.bin") + 30 + 10 + 500] ^= 0x40; }, "stored.bin",
       ZipErrorKind::ChecksumMismatch, "the archive declares"},
      {"declared CRC lies", [](Bytes& b) { b[central_record(b, "zeros") + kCrc] ^= 1; }, "zeros",
       ZipErrorKind::ChecksumMismatch, "the archive declares"},
      {"deflate stream cut", [](Bytes& b) { put_u32(b, central_record(b, "zeros") + kCompressed, 1017); }, "zeros",
       ZipErrorKind::Corrupt, "compressed data ends early"},
      {"bytes after the deflate stream",
       [](Bytes& b) {
         // The deflate stream marks its own end, so a compressed size three bytes too large leaves
         // three bytes unused. They are whatever follows the data in the archive.
         const std::size_t record = central_record(b, "small.txt");
         put_u32(b, record + kCompressed, get_u32(b, record + kCompressed) + 3);
       },
       "small.txt", ZipErrorKind::SizeMismatch, "compressed data ends 3 bytes before"},
      {"deflate data garbled",
       [](Bytes& b) {
         // Skips the 30 fixed bytes of the local header and the 9 of the name to reach the first
         // data byte.
         const std::size_t data = local_header(b, "small.txt") + 30 + 9;
         // The low three bits of a deflate block are its final flag and two type bits. In 0xff the
         // type is 3, which deflate reserves, so decoding fails at the first block.
         b[data] = 0xff;
       },
       "small.txt", ZipErrorKind::Corrupt, "bad deflate data"},
      {"local header offset outside the archive", central("small.txt", kOffset, 0x7fff0000), "small.txt",
       ZipErrorKind::OutOfRange, "lies outside the archive"},
      {"data runs past the archive", central("small.txt", kCompressed, 0x7fff0000), "small.txt",
       ZipErrorKind::OutOfRange, "run past the archive's"},
      {"local header names another entry", [](Bytes& b) { b[local_header(b, "small.txt") + 30] = 'S'; }, "small.txt",
       ZipErrorKind::Corrupt, "the local header names another entry"},
      {"local header gives another method", [](Bytes& b) { put_u16(b, local_header(b, "small.txt") + 8, 0); },
       "small.txt", ZipErrorKind::Corrupt, "the local header gives another method"},
      {"unknown method", [](Bytes& b) { put_u16(b, central_record(b, "small.txt") + 10, 12); }, "small.txt",
       ZipErrorKind::Unsupported, "compression method 12 is not supported"},
      {"encrypted", [](Bytes& b) { put_u16(b, central_record(b, "small.txt") + 8, 1); }, "small.txt",
       ZipErrorKind::Unsupported, "encrypted entries are not supported"},
  };
}

TEST(ZipReader, RefusesDamagedAndHostileArchives) {
  for (const DamageCase& c : damage_cases()) {
    // A fresh archive for each case keeps one case's damage out of the next.
    Bytes bytes = base_archive();
    c.damage(bytes);
    const auto reader = ZipReader::open(bytes, c.limits);
    if (c.entry.empty()) {
      ASSERT_FALSE(reader) << c.what;
      EXPECT_EQ(reader.error().kind, c.kind) << c.what << ": " << reader.error().message;
      EXPECT_THAT(reader.error().message, HasSubstr(c.message)) << c.what;
      continue;
    }
    // Damage confined to one entry must not stop the archive from opening; the error belongs to
    // the read.
    ASSERT_TRUE(reader) << c.what << ": " << reader.error().message;
    const auto content = reader->read(c.entry);
    ASSERT_FALSE(content) << c.what;
    EXPECT_EQ(content.error().kind, c.kind) << c.what << ": " << content.error().message;
    EXPECT_THAT(content.error().message, HasSubstr(c.message)) << c.what;
    // An error about an entry must also name it in quotes, so that a message is useful without its
    // context.
    EXPECT_THAT(content.error().message, HasSubstr("\"" + c.entry + "\"")) << c.what;
  }
}

// The control for the damage cases: it shows that their refusals come from the damage or the
// limits and not from a base archive that was unreadable to begin with.
TEST(ZipReader, UndamagedBaseArchiveReadsWhole) {
  const Bytes bytes = base_archive();
  const auto reader = ZipReader::open(bytes);
  ASSERT_TRUE(reader);
  EXPECT_EQ(text_of(*reader->read("stored.bin")), noise(1000));
  EXPECT_EQ(text_of(*reader->read("zeros")), std::string(kZeros, '\0'));
  EXPECT_EQ(text_of(*reader->read("small.txt")), "hello hello hello hello");
}

// --- zstd content inside entries ----------------------------------------------

TEST(DecompressZstd, ReadsFramesFromTheZstdToolWithAndWithoutADeclaredSize) {
  ScratchDir dir;
  const std::string text = dir.write("text", bytes_of(compressible_text()));
  run_ok({"zstd", "-q", text, "-o", dir.file("sized.zst")});
  // Compressing a pipe leaves the content size out of the frame header.
  run_ok({"sh", "-c", "cat text | zstd -q -c > unsized.zst && cat sized.zst unsized.zst > two.zst"}, dir.file(""));
  // With no declared size the output buffer starts at 65,536 bytes and doubles to 131,072 to hold
  // the 73,890 bytes of text. The sized frame takes the other path, where the declared size sets
  // the start.
  for (const char* name : {"sized.zst", "unsized.zst"}) {
    const auto content = decompress_zstd(dir.read(name), 1 << 20);
    ASSERT_TRUE(content) << name << ": " << content.error().message;
    EXPECT_EQ(text_of(*content), compressible_text()) << name;
  }
  // Two frames in a row must give both contents, so the decoder has to go on while input is left
  // after a finished frame. The second frame declares no size, which leaves the sum unknown; the
  // buffer grows from 65,536 through 131,072 to 262,144 for 147,780 bytes.
  const auto both = decompress_zstd(dir.read("two.zst"), 1 << 20);
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(text_of(*both), compressible_text() + compressible_text());
}

TEST(DecompressZstd, RefusesWhatIsNotACompleteFrameOrTooLarge) {
  ScratchDir dir;
  run_ok({"zstd", "-q", dir.write("text", bytes_of(compressible_text())), "-o", dir.file("text.zst")});
  Bytes cut = dir.read("text.zst");
  // The zstd tool ends a frame with a 4-byte checksum by default. Without it the content can be
  // decoded in full, yet the frame is not finished and must be refused.
  cut.resize(cut.size() - 4);
  struct Case {
    std::string what;
    Bytes data;
    std::uint64_t limit;
    ZipErrorKind kind;
    std::string message;
  };
  // One raw block of "hello" in a frame whose header declares 1 TiB: the
  // declared size is within the limit given, yet no output of that size may
  // be allocated for five bytes of data.
  const Bytes forged = {0x28, 0xb5, 0x2f, 0xfd, 0xe0, 0, 0, 0, 0, 0, 1, 0, 0, 0x29, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  // The cases stop at different points. Empty input declares a sum of 0, so the buffer gets one
  // byte, and the decoder makes no progress with room left. The text declares 73,890 bytes against
  // a limit of 1000 and is refused before decoding starts. The forged frame gets a limit of 2 TiB
  // to pass that same check and fail in the decoder instead.
  const std::vector<Case> cases = {
      {"plain JSON", bytes_of("{\"run\": 1}"), 1 << 20, ZipErrorKind::Corrupt, "bad zstd data"},
      {"declares 1 TiB", forged, std::uint64_t{1} << 41, ZipErrorKind::Corrupt, "bad zstd data"},
      {"empty", {}, 1 << 20, ZipErrorKind::Corrupt, "ends inside a frame"},
      {"cut short", cut, 1 << 20, ZipErrorKind::Corrupt, "ends inside a frame"},
      {"over the limit", dir.read("text.zst"), 1000, ZipErrorKind::LimitExceeded,
       "decompresses past the limit of 1000 bytes"},
  };
  for (const Case& c : cases) {
    const auto result = decompress_zstd(c.data, c.limit);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what << ": " << result.error().message;
    EXPECT_THAT(result.error().message, HasSubstr(c.message)) << c.what;
  }
}

}  // namespace
}  // namespace tavik_zip
