/*
 * Checks that a TempDir is a distinct, owner-only, empty directory under the system's temporary
 * folder, and that its destructor removes it with everything inside.
 */
#include "tavik_foundation/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::TempDir;

TEST(TempDir, IsAPrivateEmptyFolderOfItsOwnAndGoesWithItsContents) {
  // Copied out of the inner block because the path must still be known after the TempDir is
  // destroyed.
  fs::path kept;
  {
    TempDir first("tavik-foundation");
    TempDir second("tavik-foundation");
    kept = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(first.path().filename().string().starts_with("tavik-foundation-"));
    ASSERT_TRUE(fs::is_directory(first.path()));
    EXPECT_TRUE(fs::is_empty(first.path()));
    struct stat status{};
    ASSERT_EQ(::stat(first.path().c_str(), &status), 0);
    // The mask strips the file-type bits from st_mode and leaves the permissions, which must be
    // 0700.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    fs::create_directories(first / "nested" / "deeper");
    std::ofstream(first / "nested" / "deeper" / "file.txt") << "kept until the end";
    EXPECT_EQ(first / "nested", first.path() / "nested");
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
