/*
 * Exercises the two bounded file readers on real files in a fresh temporary directory. One test
 * covers the sizes around the bound, an empty file and an absent name; the other puts each kind
 * from kHostilePaths at a path and expects a refusal. Failures are told apart by the error's kind,
 * and in places by its exact text.
 */
#include "tavik_foundation/file_read.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tavik_foundation/testing/hostile_paths.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace {

using tavik_foundation::FileReadError;
using tavik_foundation::read_regular_file;
using tavik_foundation::read_regular_file_bytes;
using namespace tavik_foundation::testing;

void write(const std::filesystem::path& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed when this statement ends, and a read
  // that follows sees the whole file. Binary mode keeps the size equal to text.size().
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileReadTest, ReadsARegularFileUpToItsBoundAndNoFurther) {
  const TempDir dir("tavik-file-read");
  write(dir.path() / "exact", std::string(64, 'a'));
  write(dir.path() / "over", std::string(65, 'b'));
  write(dir.path() / "empty", "");
  const auto exact = read_regular_file(dir.path() / "exact", 64);
  ASSERT_TRUE(exact.has_value()) << exact.error().text;
  EXPECT_EQ(*exact, std::string(64, 'a'));
  const auto bytes = read_regular_file_bytes(dir.path() / "exact", 64);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text;
  EXPECT_EQ(bytes->size(), 64u);
  // The bound is inclusive: 64 bytes pass with a bound of 64, and 65 are refused as a whole rather
  // than cut short.
  const auto over = read_regular_file(dir.path() / "over", 64);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, FileReadError::Kind::TooLarge);
  EXPECT_EQ(over.error().text, "the file is larger than 64 bytes");
  const auto empty = read_regular_file(dir.path() / "empty", 64);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  const auto missing = read_regular_file(dir.path() / "missing", 64);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, FileReadError::Kind::Missing);
}

// Each returns at once (a FIFO nobody writes to would block an ordinary open)
// with the reason, and without reading an endless or huge file whole.
TEST(FileReadTest, WhatIsNoRegularFileOrTooLargeIsRefusedWithoutBlocking) {
  const TempDir dir("tavik-file-read");
  for (const HostilePath kind : kHostilePaths) {
    SCOPED_TRACE(std::string(hostile_path_name(kind)));
    const std::filesystem::path path = dir.path() / "settings";
    make_hostile_path(path, kind);
    const auto read = read_regular_file(path, 1 << 20);
    ASSERT_FALSE(read.has_value());
    // A sparse file is still a regular file, so its size is what refuses it.
    if (kind == HostilePath::SparseHuge) {
      EXPECT_EQ(read.error().kind, FileReadError::Kind::TooLarge);
    } else {
      EXPECT_EQ(read.error().kind, FileReadError::Kind::NotRegularFile);
      EXPECT_EQ(read.error().text, "the path is not a regular file");
    }
  }
}

}  // namespace
