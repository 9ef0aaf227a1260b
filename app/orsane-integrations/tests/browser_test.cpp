/*
 * Checks how web addresses are opened and how the save dialog is run, without a real browser or
 * dialog. Two table tests cover the plain predicates; the others use a fixture that puts a
 * temporary folder first on PATH, where shell scripts take the place of xdg-open, xdg-user-dir and
 * zenity. The scripts write down the arguments they get, and the tests compare those records, the
 * returned results and the captured log. PATH, environment and log belong to the whole process, so
 * the fixture restores the variables and the tests clear the log before the call they examine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

#include "orsane_integrations/browser.hpp"

namespace orsane_integrations {
namespace {

using namespace std::chrono_literals;

// A null pointer stands for an unset variable. The container name has to match exactly, case
// included, while STEAM_RUNTIME counts by being set at all: the empty string is enough, and it
// wins even when the container is "docker".
TEST(Browser, SteamRuntimeIsRecognisedByItsEnvironment) {
  struct Case {
    const char* container;
    const char* steam_runtime;
    bool inside;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},
      {"pressure-vessel", nullptr, true},
      {"pressure-vessel-2", nullptr, false},
      {"Pressure-Vessel", nullptr, false},
      {"docker", nullptr, false},
      {nullptr, "", true},
      {"docker", "1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_steam_runtime(c.container, c.steam_runtime), c.inside)
        << (c.container ? c.container : "(unset)") << " / " << (c.steam_runtime ? c.steam_runtime : "(unset)");
  }
}

// The scheme is matched without regard to case, and both slashes are required, so "http:/x" is
// refused along with other schemes, bare paths and the empty string.
TEST(Browser, OnlyWebAddressesAreOpened) {
  const std::pair<const char*, bool> cases[] = {
      {"https://orsane.invalid/a?b=1&c=2", true},
      {"HTTP://orsane.invalid", true},
      {"http:/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"steam://run/1", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const auto& [url, web] : cases) EXPECT_EQ(is_web_address(url), web) << url;
}

// Puts programs of the test's own first on PATH and restores it afterwards.
class FakePrograms : public ::testing::Test {
 protected:
  // Clearing the two variables makes a test run started from inside a Steam container begin in the
  // same state as one started outside.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    saved_path_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
    for (const char* name : {"container", "STEAM_RUNTIME"}) {
      if (const char* value = std::getenv(name)) saved_environment_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("container");
    ::unsetenv("STEAM_RUNTIME");
    // Only variables that had a value before were saved, so one that was unset stays unset after
    // the test.
    for (const auto& [name, value] : saved_environment_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // A shell script named `name` in the fake folder.
  void write_program(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement. The script is therefore complete
    // and no longer open for writing when it is run; Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
  }
  // Each argument the fake programs wrote, one a line, once `lines` are there.
  std::vector<std::string> wait_for_lines(const std::filesystem::path& file, std::size_t lines) {
    // Reads the file from the start on each pass, at least once and for about 10 seconds at most.
    // On a time-out it returns what is there, so callers have to check the size themselves.
    std::vector<std::string> read;
    const auto end = std::chrono::steady_clock::now() + 10s;
    do {
      // Without this, the lines of the previous pass would be counted again.
      read.clear();
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) read.push_back(line);
      if (read.size() >= lines) break;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return read;
  }

  tavik_foundation::testing::TempDir dir_{"orsane-browser"};
  std::string saved_path_;
  std::vector<std::pair<std::string, std::string>> saved_environment_;
};

TEST_F(FakePrograms, AddressesReachTheOpenerAsOneArgumentThroughSteamWhenInside) {
  const auto record = dir_ / "opened";
  // Each argument is followed by a bar and each run by a newline, so an address split at its space
  // would show as "...name=a|b;..." instead of ending in one added bar. Appending with >> keeps
  // the lines of earlier runs.
  write_program("xdg-open", "for a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + record.string() + "'\necho >> '" +
                                record.string() + "'\n");
  // Holds characters a shell would act on: a space, a semicolon, a command substitution, a bar and
  // quotes. The %20 shows that escapes are neither decoded nor encoded again.
  const std::string url = "https://orsane.invalid/c?id=1&name=a b;$(x)|%20\"q\"";
  struct Case {
    const char* container;
    const char* steam_runtime;
    std::string opened;
  };
  const Case cases[] = {
      {nullptr, nullptr, url + "|"},
      {"pressure-vessel", nullptr, "steam://openurl/" + url + "|"},
      {nullptr, "", "steam://openurl/" + url + "|"},
      {"flatpak", nullptr, url + "|"},
  };
  // The record grows by one line per case, so the count carries over from case to case and back()
  // is the newest run.
  std::size_t expected_lines = 0;
  for (const Case& c : cases) {
    c.container ? ::setenv("container", c.container, 1) : ::unsetenv("container");
    c.steam_runtime ? ::setenv("STEAM_RUNTIME", c.steam_runtime, 1) : ::unsetenv("STEAM_RUNTIME");
    open_url(url);
    const auto lines = wait_for_lines(record, ++expected_lines);
    ASSERT_EQ(lines.size(), expected_lines);
    EXPECT_EQ(lines.back(), c.opened) << (c.container ? c.container : "") << (c.steam_runtime ? " STEAM_RUNTIME" : "");
  }
  // Not a web address: refused and logged, the opener never started.
  tavik_foundation::testing::capture_logs().clear();
  open_url("file:///etc/passwd");
  // The expected lines are already there, so wait_for_lines returns at once; this pause is what
  // gives a wrongly started opener time to write its line.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(wait_for_lines(record, expected_lines).size(), expected_lines);
  const auto records = tavik_foundation::testing::capture_logs().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message,
            "Failed to open URL in browser: file:///etc/passwd (only http and https addresses are opened)");
}

TEST_F(FakePrograms, OpenerThatCannotStartIsLogged) {
  ::setenv("PATH", dir_.path().c_str(), 1);  // no xdg-open anywhere
  tavik_foundation::testing::capture_logs().clear();
  open_url("https://orsane.invalid/");
  const auto records = tavik_foundation::testing::capture_logs().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "orsane::browser");
  // Only the start is compared, because the reason that follows comes from the system.
  EXPECT_TRUE(records[0].message.starts_with(
      "Failed to open URL in browser: https://orsane.invalid/ (could not start xdg-open"))
      << records[0].message;
}

TEST_F(FakePrograms, SaveDialogStartsInTheOrsaneDocumentsFolder) {
  const auto documents = dir_ / "Documents";
  std::filesystem::create_directory(documents);
  // Answers for DOCUMENTS alone; asked for another folder, the script prints nothing and exits
  // with a failure.
  write_program("xdg-user-dir", "[ \"$1\" = DOCUMENTS ] && echo '" + documents.string() + "'\n");
  const auto record = dir_ / "dialog";
  // The fake dialog writes its arguments, then answers as the environment says.
  write_program("zenity", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                              "'\nprintf '%s' \"$ANSWER\"\nexit $STATUS\n");
  // Three outcomes are told apart: an error, success without a value for a cancelled dialog, and
  // success with a path. Exit status 1 means cancelled, 5 means failed, and 0 with empty output is
  // an error too.
  struct Case {
    const char* status;
    const char* answer;
    std::optional<std::string> chosen;  // nullopt: cancelled
    const char* error;                  // set: the dialog failed with this message
  };
  // The test creates Documents but not this folder inside it, so finding it later shows that
  // file_dialog made it.
  const std::string folder = (documents / "Orsane").string();
  const Case cases[] = {
      {"0", "/tmp/x/results.zip\n", "/tmp/x/results.zip", nullptr},
      {"0", "/tmp/x/results\n", "/tmp/x/results.zip", nullptr},  // the default extension
      {"1", "", std::nullopt, nullptr},                          // cancelled
      {"5", "", std::nullopt, "Dialog show failed"},
      {"0", "", std::nullopt, "Failed to get result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.answer);
    ::setenv("STATUS", c.status, 1);
    ::setenv("ANSWER", c.answer, 1);
    const auto result =
        file_dialog("Export benchmark results", "orsane & results.zip", {"Orsane Benchmark Results", "zip"});
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    } else {
      ASSERT_TRUE(result) << result.error().report();
      EXPECT_EQ(result->has_value(), c.chosen.has_value());
      if (c.chosen) {
        EXPECT_EQ(result->value(), *c.chosen);
      }
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0) << "the dialog writes nothing";
    std::vector<std::string> arguments;
    // The script writes with > and so replaces the record; it holds the arguments of this case
    // alone.
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    // One line is one argument, so the spaces and the ampersand in the title, file name and filter
    // have to arrive unsplit and without added quotes.
    const std::vector<std::string> expected{"--file-selection",
                                            "--save",
                                            "--confirm-overwrite",
                                            "--title=Export benchmark results",
                                            "--filename=" + folder + "/orsane & results.zip",
                                            "--file-filter=Orsane Benchmark Results | *.zip"};
    EXPECT_EQ(arguments, expected);
  }
}

TEST_F(FakePrograms, SaveDialogThatCannotStartIsAnError) {
  ::setenv("PATH", dir_.path().c_str(), 1);
  const auto result = file_dialog("t", "r.zip", {"R", "zip"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to create file dialog");
  // The outer message stays general; the program that could not be started is named in the cause.
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_NE(result.error().cause()->message().find("zenity"), std::string::npos);
}

}  // namespace
}  // namespace orsane_integrations
