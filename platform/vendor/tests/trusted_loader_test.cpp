/*
 * Runs the loader against a temporary vendor folder that holds a real shared library. The table
 * test builds a fresh folder for each case it runs, applies one change and expects either a
 * working entry point or an error containing a given text. The remaining tests cover the working
 * folder, a missing entry point and the folder set by the build.
 */
#include "platform_vendor/trusted_loader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace platform_vendor {
namespace {

namespace fs = std::filesystem;
// Must be neither 0 nor the id the tests run under, since the loader accepts both as owners.
constexpr uid_t kOtherUser = 65534;

// A vendor folder holding the fake library as "libfake.so", both in the modes
// an install gives them; each case then spoils one thing.
struct VendorFolder {
  // Members are initialised in the order they are declared, so root must stay before folder, and
  // folder before library.
  tavik_foundation::testing::TempDir root{"platform-vendor"};
  fs::path folder = root / "vendor";
  fs::path library = folder / "libfake.so";

  VendorFolder() {
    fs::create_directory(folder);
    fs::copy_file(PLATFORM_FAKE_VENDOR_PATH, library);
    // The modes are set outright because creation depends on the umask: with 0002 the new folder
    // would be 0775, and the loader would refuse it for its group write bit.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(library,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
};

void add_mode(const fs::path& path, mode_t bits) {
  struct stat status{};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  // st_mode also carries the file type, so the mask keeps the permission bits alone: 0644 with
  // S_IWGRP added becomes 0664.
  ASSERT_EQ(::chmod(path.c_str(), (status.st_mode & 07777) | bits), 0);
}

// A group id of -1 leaves the group as it is.
void give_to(const fs::path& path, uid_t user) { ASSERT_EQ(::lchown(path.c_str(), user, static_cast<gid_t>(-1)), 0); }

TEST(TrustedLoader, OpensOnlyTrustedLibrariesFromItsFolder) {
  struct Case {
    const char* name;
    std::function<void(VendorFolder&)> spoil;
    std::string file = "libfake.so";
    std::string error;        // empty: the library opens
    bool needs_root = false;  // giving a file to another user takes root
  };
  const Case cases[] = {
      {"an installed library", [](VendorFolder&) {}, "libfake.so", ""},
      {"a group-writable library", [](VendorFolder& v) { add_mode(v.library, S_IWGRP); }, "libfake.so",
       "is writable by group or others"},
      {"a library writable by others", [](VendorFolder& v) { add_mode(v.library, S_IWOTH); }, "libfake.so",
       "is writable by group or others"},
      {"a group-writable folder", [](VendorFolder& v) { add_mode(v.folder, S_IWGRP); }, "libfake.so",
       "is writable by group or others"},
      {"a library owned by another user", [](VendorFolder& v) { give_to(v.library, kOtherUser); }, "libfake.so",
       "is owned by another user", true},
      {"a folder owned by another user", [](VendorFolder& v) { give_to(v.folder, kOtherUser); }, "libfake.so",
       "is owned by another user", true},
      {"a symbolic link to the library",
       [](VendorFolder& v) { fs::create_symlink(v.library, v.folder / "liblink.so"); }, "liblink.so",
       "is a symbolic link"},
      {"a folder that is a symbolic link",
       [](VendorFolder& v) {
         // The real folder stays reachable through the link at the old path, so the link itself is
         // the only reason left to refuse.
         fs::rename(v.folder, v.root / "real");
         fs::create_directory_symlink(v.root / "real", v.folder);
       },
       "libfake.so", "is a symbolic link"},
      {"a missing library", [](VendorFolder&) {}, "libmissing.so", "No such file or directory"},
      {"a name that leaves the folder", [](VendorFolder&) {}, "../vendor/libfake.so",
       "is not a plain library file name"},
      {"a folder instead of a library", [](VendorFolder& v) { fs::create_directory(v.folder / "libdir.so"); },
       "libdir.so", "is not a regular file"},
      {"a file that is no library",
       [](VendorFolder& v) {
         fs::remove(v.library);
         std::FILE* file = std::fopen(v.library.c_str(), "w");
         std::fputs("not an object", file);
         std::fclose(file);
         // A new file's mode follows the umask and might be group-writable. With 0600 it passes
         // the checks, and the failure comes from dlopen.
         fs::permissions(v.library, fs::perms::owner_read | fs::perms::owner_write);
       },
       "libfake.so", "Could not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    VendorFolder vendor;
    c.spoil(vendor);
    const auto library = TrustedLoader(vendor.folder).open(c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(library.has_value()) << library.error();
      const auto answer = (*library)->symbol("fake_vendor_answer");
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(reinterpret_cast<int (*)()>(*answer)(), 42);
    } else {
      // Must stop the test here, because calling error() on a result that holds a value is
      // undefined.
      ASSERT_FALSE(library.has_value());
      EXPECT_NE(library.error().find(c.error), std::string::npos) << library.error();
    }
  }
}

TEST(TrustedLoader, ARelativeFolderIsRefusedAndTheWorkingFolderIsNeverSearched) {
  VendorFolder vendor;
  const fs::path previous = fs::current_path();
  // libfake.so now lies in the working folder but not in vendor.root, so the second open would
  // succeed only if the working folder were searched.
  fs::current_path(vendor.folder);
  const auto relative = TrustedLoader("vendor").open("libfake.so");
  const auto elsewhere = TrustedLoader(vendor.root.path()).open("libfake.so");
  // Restored before the assertions, since a failed ASSERT returns at once and would leave the
  // process inside a temporary folder.
  fs::current_path(previous);
  ASSERT_FALSE(relative.has_value());
  EXPECT_NE(relative.error().find("is not an absolute path"), std::string::npos) << relative.error();
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_NE(elsewhere.error().find("No such file or directory"), std::string::npos) << elsewhere.error();
}

TEST(TrustedLoader, AMissingEntryPointNamesTheLibraryAndTheName) {
  VendorFolder vendor;
  const auto library = TrustedLoader(vendor.folder).open("libfake.so");
  ASSERT_TRUE(library.has_value()) << library.error();
  const auto missing = (*library)->symbol("fake_vendor_missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "`libfake.so` has no entry point `fake_vendor_missing`");
}

TEST(TrustedLoader, TheInstalledFolderIsAbsoluteAndEndsInTheVendorFolder) {
  const fs::path folder = installed_vendor_directory();
  EXPECT_TRUE(folder.is_absolute());
  // filename() is empty for a path ending in a slash, so the built-in path must have none.
  EXPECT_EQ(folder.filename(), "vendor");
  EXPECT_EQ(folder.parent_path().filename(), "orsane");
}

}  // namespace
}  // namespace platform_vendor
