/*
 * Pins the byte layout the archive writer produces and what the validator accepts at each check
 * level. The text tests build an archive whose root is a single text field, then read or damage
 * bytes counted from the end, where the root record sits. The rest cover a block claimed twice,
 * the splitting of a tree node and the order of names in an error.
 */
#include "tavik_archive/archive.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tavik_archive/ordered_map.hpp"

namespace {

using namespace tavik_archive;

// A record of one text field, as the root of its own archive.
Bytes archive_of_text(const std::string& text) {
  Writer writer;
  // Text too long for the field is written here, ahead of the record, so that the root stays last:
  // 17 characters take bytes 0 to 16 and the field begins at 17.
  const PreparedText prepared = writer.prepare_text(text);
  Record root(writer, kTextSize);
  root.put_text(0, prepared);
  root.commit();
  return std::move(writer).finish();
}

Check check_text_root(ByteSpan bytes, CheckLevel level) {
  Validator validator(bytes, level);
  const auto root = validator.root(kTextSize);
  if (!root) return std::unexpected(root.error());
  // The field opens the root record, so the root's position is both the field's place and the
  // limit before which out-of-line bytes must end.
  return validator.text(*root, *root);
}

TEST(ArchiveTextTest, InlineUpToSixteenBytesOutOfLineBeyond) {
  struct Row {
    std::size_t length;
    std::uint8_t first_byte;  // of the field
    std::size_t archive_size;
  };
  // Beyond 16 bytes the first byte is 0x80 plus the low six bits of the length: 17 gives 0x91, 64
  // gives 0x80, and 1000 leaves 40 and gives 0xA8.
  const Row rows[] = {
      {0, 0xFF, 16}, {1, 'a', 16}, {16, 'a', 16}, {17, 0x91, 33}, {63, 0xBF, 79}, {64, 0x80, 80}, {1000, 0xA8, 1016},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    const std::string text(row.length, 'a');
    const Bytes bytes = archive_of_text(text);
    ASSERT_EQ(bytes.size(), row.archive_size);
    const std::uint64_t field = bytes.size() - kTextSize;
    EXPECT_EQ(bytes[field], row.first_byte);
    if (row.length == 16) {
      EXPECT_EQ(bytes.back(), 'a');  // no filler left
    }
    EXPECT_EQ(load_text(bytes, field), text);
    EXPECT_TRUE(check_text_root(bytes, CheckLevel::Full).has_value());
  }
}

TEST(ArchiveTextTest, ContentRulesNeedFullCheckBoundsDoNot) {
  Bytes bad_utf8 = archive_of_text("ab");
  bad_utf8[1] = 0xC0;
  Bytes bad_filler = archive_of_text("ab");
  bad_filler[5] = 'x';
  Bytes past_end = archive_of_text(std::string(20, 'a'));
  past_end[past_end.size() - 16] = 0xBF;  // length 63 + ...: more than the 20 bytes there are
  EXPECT_TRUE(check_text_root(bad_utf8, CheckLevel::Structure).has_value());
  EXPECT_FALSE(check_text_root(bad_utf8, CheckLevel::Full).has_value());
  EXPECT_TRUE(check_text_root(bad_filler, CheckLevel::Structure).has_value());
  EXPECT_FALSE(check_text_root(bad_filler, CheckLevel::Full).has_value());
  EXPECT_FALSE(check_text_root(past_end, CheckLevel::Structure).has_value());
}

TEST(ArchiveBlockTest, TwoFieldsCannotClaimTheSameBytes) {
  Writer writer;
  const Block block = writer.write_bytes(Bytes{1, 2, 3, 4});
  Record root(writer, 2 * kListSize);
  root.put_list(0, block);
  root.put_list(kListSize, block);
  root.commit();
  const Bytes bytes = std::move(writer).finish();
  Validator validator(bytes, CheckLevel::Structure);
  const std::uint64_t at = *validator.root(2 * kListSize);
  // The first claim uses up bytes 0 to 3. The next block may start at 4 at the earliest, which is
  // where the root begins, so no room is left.
  ASSERT_TRUE(validator.byte_string(at, at).has_value());
  const auto second = validator.byte_string(at + kListSize, at);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().reason,
            "block of 4 bytes at 0 is not inside 4..4 (after earlier blocks, before the record that points to it)");
}

TEST(ArchiveMapTest, TheTreeShapeDependsOnTheCountAlone) {
  // 36 entries: a full inner root whose six children hold 31 entries, split 6,5,5,5,5,5.
  const detail::Split split = detail::split_node(0, 36);
  EXPECT_EQ(split.child_count, (std::array<std::size_t, 6>{6, 5, 5, 5, 5, 5}));
  // Indices of the entries the root keeps itself: child 0 holds 0 to 5, entry 6 separates, child 1
  // holds 7 to 11, and so on.
  EXPECT_EQ(split.entries, (std::array<std::size_t, 5>{6, 12, 18, 24, 30}));
}

TEST(ArchiveErrorTest, TextNamesEveryFrameFromTheInside) {
  const Check failed =
      in_field(in_field(std::unexpected(archive_error("invalid ArchivedCodec tag 5")), "ArchivedCid", "codec"),
               "ArchivedLink", "reference");
  EXPECT_EQ(failed.error().text(), "invalid ArchivedCodec tag 5 (in ArchivedCid.codec, in ArchivedLink.reference)");
}

}  // namespace
