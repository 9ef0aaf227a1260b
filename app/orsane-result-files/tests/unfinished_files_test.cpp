// What a program ended early leaves: a file still being written is removed,
// a finished one stays; folders made for result files go when nothing was
// written into them and stay when something was.
#include <orsane_result_files/output.hpp>
#include <orsane_result_files/unfinished_files.hpp>

#include <gtest/gtest.h>
#include <tavik_foundation/testing/temp_dir.hpp>

#include <filesystem>
#include <fstream>
#include <optional>

namespace orsane_result_files {
namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::TempDir;

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(UnfinishedFiles, AFileBeingWrittenIsRemovedAndAFinishedOneStays) {
  const TempDir dir("orsane-unfinished");
  // Still open, written but never published: what a signal finds mid-loop.
  std::optional<LazyFile> writing(std::in_place, dir.path() / "writing.csv");
  ASSERT_TRUE(writing->write("Loop,Score\n"));
  LazyFile finished(dir.path() / "finished.csv");
  ASSERT_TRUE(finished.write("Loop,Score\n1,2\n"));
  ASSERT_TRUE(finished.flush());
  ASSERT_TRUE(write_file_atomically(dir.path() / "report.pdf", std::vector<std::uint8_t>{'%', 'P'}));
  EXPECT_EQ(entries_in(dir.path()), 3U) << "the open file's temporary, the finished file and the report";

  remove_unfinished_files();
  EXPECT_EQ(entries_in(dir.path()), 2U);
  EXPECT_TRUE(fs::exists(dir.path() / "finished.csv"));
  EXPECT_TRUE(fs::exists(dir.path() / "report.pdf"));
  EXPECT_FALSE(fs::exists(dir.path() / "writing.csv"));
  writing.reset();  // its own removal of the gone temporary is quiet
  EXPECT_EQ(entries_in(dir.path()), 2U);
}

TEST(UnfinishedFiles, MadeFoldersGoWhenEmptyAndOnlyThoseThatWereMade) {
  const TempDir dir("orsane-unfinished");
  fs::create_directories(dir.path() / "there");
  ASSERT_FALSE(make_folders(dir.path() / "there" / "empty" / "deeper"));
  ASSERT_FALSE(make_folders(dir.path() / "filled" / "inner"));
  std::ofstream(dir.path() / "filled" / "inner" / "scores.csv") << "Loop\n";
  ASSERT_FALSE(make_folders(dir.path() / "filled" / "spare"));

  remove_unfinished_files();
  EXPECT_TRUE(fs::exists(dir.path() / "there")) << "a folder that was there before stays";
  EXPECT_FALSE(fs::exists(dir.path() / "there" / "empty"));
  EXPECT_TRUE(fs::exists(dir.path() / "filled" / "inner" / "scores.csv"));
  EXPECT_FALSE(fs::exists(dir.path() / "filled" / "spare"));
  // Done once: a folder emptied later is not the list's any more.
  fs::remove(dir.path() / "filled" / "inner" / "scores.csv");
  remove_unfinished_files();
  EXPECT_TRUE(fs::exists(dir.path() / "filled" / "inner"));
}

}  // namespace
}  // namespace orsane_result_files
