/*
 * Checks the encoding of path components, the choice and creation of the per-user folder, and the
 * working-directory root. The folder tests share a fixture that saves XDG_DATA_HOME and HOME
 * before each test and restores them afterwards, since the environment belongs to the whole
 * process. Each test points the variables into its own temporary directory before it calls
 * directory(), which reads them afresh every time.
 */
#include "tavik_local_persistent_data/local_persistent_data.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using tavik_local_persistent_data::directory;
using tavik_local_persistent_data::engine_data_dir;
using tavik_local_persistent_data::sanitize_component;

TEST(SanitizeComponentTest, KeepsSafeCharactersAndEncodesTheRest) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // The bytes C3 A9 decode to U+00E9, which is 233, and F0 9F 98 80 to U+1F600, which is 128512.
  // The literal with the malformed byte is split in two because "\xFFb" would be read as one
  // longer hex escape.
  const Case cases[] = {
      {"Tavik", "Tavik"},
      {"Vandrel", "Vandrel"},
      {"a/b", "a,47,b"},
      {".x", ",46,x"},
      {"x.y", "x.y"},
      {"..", ",46,."},
      {"A z-0_9", "A z-0_9"},
      {"a\\b:c", "a,92,b,58,c"},
      {"\xC3\xA9t\xC3\xA9", ",233,t,233,"},  // é: one code point, not two bytes
      {"\xF0\x9F\x98\x80", ",128512,"},      // a four-byte character
      {"a\xFF"
       "b",
       "a,65533,b"},  // a malformed byte cannot smuggle a separator through
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_component(c.input), c.expected) << "input: " << c.input;
  }
}

// Points the per-user base folders at a fresh temporary directory and puts the
// process environment back afterwards.
class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_xdg_ = read_env("XDG_DATA_HOME");
    saved_home_ = read_env("HOME");
  }
  void TearDown() override {
    restore_env("XDG_DATA_HOME", saved_xdg_);
    restore_env("HOME", saved_home_);
  }

  // An empty optional means unset, which differs from set but empty; TearDown needs the difference
  // to put back exactly what was there. The value is copied because later setenv calls may
  // overwrite the storage getenv points to.
  static std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  // Must stay declared before root_, which is initialised from it.
  tavik_foundation::testing::TempDir temp_{"tavik-lpd"};
  const fs::path root_ = temp_.path();

 private:
  std::optional<std::string> saved_xdg_;
  std::optional<std::string> saved_home_;
};

TEST_F(DataDirectoryTest, CreatesBothLevelsUnderXdgDataHomeAndKeepsThem) {
  const fs::path base = root_ / "data";  // missing: parents are created too
  ::setenv("XDG_DATA_HOME", base.c_str(), 1);

  const fs::path first = directory();
  EXPECT_EQ(first, base / "Vandrel" / "Tavik");
  ASSERT_TRUE(fs::is_directory(first));

  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // second call.
  std::ofstream(first / "client-settings.json") << "{}";
  const fs::path second = directory();
  EXPECT_EQ(second, first);
  EXPECT_TRUE(fs::exists(second / "client-settings.json"));
}

// Unset, empty and relative values of XDG_DATA_HOME must all lead to the same folder below HOME.
TEST_F(DataDirectoryTest, FallsBackToHomeWhenXdgDataHomeIsMissingOrRelative) {
  ::setenv("HOME", root_.c_str(), 1);
  const fs::path expected = root_ / ".local" / "share" / "Vandrel" / "Tavik";

  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(directory(), expected);
  ::setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(directory(), expected);
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(directory(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
}

// Covers a file in place of the first level, then of the last. The second case needs its own check
// in create_directory, because create_directories may report no error there.
TEST_F(DataDirectoryTest, UncreatableDirectoryIsFatal) {
  std::ofstream(root_ / "Vandrel") << "a file where the folder belongs";
  ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  // The death test runs the call in a child process, so the panic does not end this one. The
  // pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(directory(), "called `unwrap\\(\\)` on an error value: cannot create .*Vandrel/Tavik");

  fs::create_directories(root_ / "x" / "Vandrel");
  std::ofstream(root_ / "x" / "Vandrel" / "Tavik") << "the last level is a file";
  ::setenv("XDG_DATA_HOME", (root_ / "x").c_str(), 1);
  EXPECT_DEATH(directory(), "cannot create .*Vandrel/Tavik");
}

TEST_F(DataDirectoryTest, EngineDataDirFollowsTheWorkingDirectory) {
  const fs::path previous = fs::current_path();
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "b");

  fs::current_path(root_ / "a");
  std::ofstream(engine_data_dir() / "dev.yaml") << "a";
  fs::current_path(root_ / "b");
  std::ofstream(engine_data_dir() / "dev.yaml") << "b";
  // The working directory is shared by the whole process, so it is put back for the tests that
  // follow.
  fs::current_path(previous);

  EXPECT_EQ(engine_data_dir(), fs::path("."));
  std::string a, b;
  // Each file must hold the letter of its own folder, which shows that the same relative root led
  // to two places.
  std::ifstream(root_ / "a" / "dev.yaml") >> a;
  std::ifstream(root_ / "b" / "dev.yaml") >> b;
  EXPECT_EQ(a, "a");
  EXPECT_EQ(b, "b");
}

}  // namespace
