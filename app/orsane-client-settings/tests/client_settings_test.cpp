/*
 * Checks saving and loading of the client settings against real files in a temporary directory.
 * The fixture captures the log, so each loading test can check both the resulting offline value
 * and the number of warnings. The last test goes through the per-user data directory instead of an
 * explicit path.
 */
#include "orsane_client_settings/client_settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tavik_foundation/testing/hostile_paths.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_client_settings {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  // Clearing before each test makes the warning counts start at zero.
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }

  // The "nested" directory does not exist at first, so a save succeeds only if save_to creates it.
  fs::path file() const { return dir_ / "nested" / kFileName; }
  void write(std::string_view content) {
    fs::create_directories(file().parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes the content
    // before a test loads the file.
    std::ofstream(file(), std::ios::binary) << content;
  }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::size_t warnings() {
    std::size_t count = 0;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      // Adds 1 for a record that has both the warning level and this module's log target, so other
      // log lines do not disturb the counts.
      count += record.level == tavik_foundation::log::Level::Warn && record.target == kLogTarget;
    }
    return count;
  }

  tavik_foundation::testing::TempDir temp_{"orsane-client-settings"};
  // Must stay below temp_: members are initialised in declaration order, and this one reads
  // temp_'s path.
  const fs::path dir_ = temp_.path();
};

TEST_F(SettingsFile, SavedBytesAreThePrettyFormWithoutFinalLineBreak) {
  ClientSettings{.offline = true}.save_to(file());
  EXPECT_EQ(read(), "{\n  \"offline\": true\n}");
  ClientSettings{.offline = false}.save_to(file());
  EXPECT_EQ(read(), "{\n  \"offline\": false\n}");
  // Replaced through a temporary file, which does not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, ReadableFilesInAnyLayout) {
  // An empty object falls back to the default, online. Unknown keys, surrounding whitespace and
  // the one-element array are accepted as well.
  const std::pair<std::string_view, bool> cases[] = {
      {"{}", false},
      {" \t\r\n{\"offline\":true,\"extra\":{\"nested\":[1,2]}}\n ", true},
      {"{\n  \"offline\": false\n}", false},
      {"[true]", true},
  };
  for (const auto& [content, offline] : cases) {
    write(content);
    EXPECT_EQ(ClientSettings::load_from(file()).offline, offline) << content;
  }
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(SettingsFile, MissingFileIsOnlineAndIsNotCreated) {
  EXPECT_FALSE(ClientSettings::load_from(file()).offline);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(SettingsFile, DamagedFileKeepsOfflineOnAndSaysSo) {
  // Text after the object, a string in place of the boolean, a cut-off object, an array with two
  // elements, bytes that are not UTF-8, and a bare number.
  const std::string_view damaged[] = {
      "{\"offline\":true} trailing", "{\"offline\":\"false\"}", "{\"offline\":", "[true, false]", "\xff\xfe{}", "42",
  };
  for (const auto content : damaged) {
    write(content);
    // Cleared for each case so that the count of 1 belongs to this content alone.
    tavik_foundation::testing::capture_logs().clear();
    EXPECT_TRUE(ClientSettings::load_from(file()).offline) << content;
    EXPECT_EQ(warnings(), 1u) << content;
    EXPECT_EQ(read(), content);  // loading repairs nothing
  }
}

// What is no settings file is refused at once, without blocking or reading
// it whole, and counts as a damaged file.
TEST_F(SettingsFile, WhatIsNoSettingsFileKeepsOfflineOnAndSaysSo) {
  for (const auto kind : tavik_foundation::testing::kHostilePaths) {
    const std::string name(tavik_foundation::testing::hostile_path_name(kind));
    fs::create_directories(file().parent_path());
    tavik_foundation::testing::make_hostile_path(file(), kind);
    tavik_foundation::testing::capture_logs().clear();
    EXPECT_TRUE(ClientSettings::load_from(file()).offline) << name;
    EXPECT_EQ(warnings(), 1u) << name;
  }
}

TEST_F(SettingsFile, SetOfflineStoresAndSavesInTheUserDataDirectory) {
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  // Starts online, so the equality at the end cannot hold by way of a missing file, which would
  // load as online.
  ClientSettings settings;
  ClientSettings::set_offline(settings, true);
  EXPECT_TRUE(settings.offline);
  EXPECT_EQ(ClientSettings::path().filename(), "client-settings.json");
  EXPECT_TRUE(ClientSettings::path().string().starts_with(dir_.string()));
  EXPECT_EQ(ClientSettings::load(), settings);
}

}  // namespace
}  // namespace orsane_client_settings
