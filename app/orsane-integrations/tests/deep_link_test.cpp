/*
 * Checks the desktop entry that makes the program the handler for its link scheme, from the text
 * of the entry to a real launch. A table test covers the quoting of program paths, and another the
 * decision whether to register at all. The fixture points the home and XDG folders at a temporary
 * tree, so registration and the desktop tools run against that tree instead of the user's
 * settings. The launch test needs desktop-file-validate, xdg-mime and gio to be installed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

#include "orsane_integrations/deep_link.hpp"

namespace orsane_integrations {
namespace {

using tavik_foundation::testing::run_process;

// Returns the raw value of the first Exec key, with its escapes left in, or an empty string when
// there is none. The prefix is 5 characters long, and a TryExec line does not match it.
std::string exec_line(const std::string& entry) {
  std::istringstream in(entry);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Exec=")) return line.substr(5);
  }
  return {};
}

// Two layers of escaping add up. Inside quotes a dollar sign becomes \$, and the entry's own
// string rule doubles that backslash, giving \\$; one backslash in the path thus ends up as four.
// A percent sign is doubled because a single one starts a field code such as %u.
TEST(DeepLink, ProgramPathIsQuotedByTheDesktopEntryRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/orsane/orsane", R"("/opt/orsane/orsane" %u)"},
      {"/home/a b/Orsane Benchmark/orsane", R"("/home/a b/Orsane Benchmark/orsane" %u)"},
      {"/o/50%/or$ane`x`", R"(/usr/bin/env "/o/50%%/or\\$ane\\`x\\`" %u)"},
      {R"(/o/"q"\b)", R"("/o/\\"q\\"\\\\b" %u)"},
  };
  for (const auto& [path, exec] : cases) {
    auto entry = desktop_entry(path);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(exec_line(*entry), exec) << path;
    // The newlines on both sides make this a match of the whole line, not of a part of a longer
    // one.
    EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/orsane;\n"), std::string::npos);
  }
  // Control characters such as a newline or a tab in the path are refused with an error; a raw
  // newline would end the Exec line early.
  EXPECT_FALSE(desktop_entry("/o/line\nbreak"));
  EXPECT_FALSE(desktop_entry("/o/tab\there"));
}

// A desktop of the test's own: every XDG folder under a temporary one.
class DesktopFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop names are cleared as well, since xdg-utils uses them to choose a desktop's own
    // tools over its generic way.
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP",
          "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
    // The data folder is left out on purpose: registration has to create it together with the
    // applications folder.
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "config");
  }
  void TearDown() override {
    // These four were set by SetUp, so they are removed first; otherwise one that was unset before
    // the test would keep its temporary value.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  tavik_foundation::testing::TempDir root_{"orsane-deep-link"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Only the program's own interactive start registers: a command-line run or
// a test build leaves the desktop as it found it.
TEST(DeepLinkRegistration, OnlyTheInteractiveProgramRegisters) {
  struct Case {
    const char* executable;
    bool interactive;
    bool registers;
  };
  // The first two rows differ only in the flag, and the next two keep the flag set but change the
  // path, so both conditions are seen to matter.
  const Case cases[] = {
      {"/opt/orsane/orsane", true, true},
      {"/opt/orsane/orsane", false, false},
      {"/build/store/orsane-run-probe", true, false},
      {"/build/store/orsane-with-test-renderer", true, false},
      {"/build/store/orsane-app-gpu-tests", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registers_url_protocol(c.executable, c.interactive), c.registers) << c.executable << " " << c.interactive;
  }
}

// Each program path: the entry passes the desktop's validator, becomes the
// scheme's default, and GLib's launcher (a reader of the entry we did not
// write) starts that program with the link, unchanged, as its only argument.
TEST_F(DesktopFolders, EntryStartsTheRegisteredProgramWithTheLink) {
  const auto entry = root_ / "data" / "applications" / "orsane.desktop";
  const auto received = root_ / "arguments";
  // The percent signs, one of them last, would be altered if the link were read for field codes or
  // decoded on its way.
  const std::string link = "orsane://challenge/abc?x=1&y=50%25%";
  // After a plain path come one with spaces, one with quotes, a dollar sign, backticks and a
  // backslash, and one whose file name contains %u, which must not be taken for the link's place.
  for (const std::filesystem::path& program :
       {root_ / "bin" / "orsane", root_ / "Program Files" / "My Orsane" / "orsane",
        root_ / R"(odd "dir" $HOME `x` \ end)" / "orsane", root_ / "100% sure" / "or%uane"}) {
    SCOPED_TRACE(program.string());
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << received.string()
                           << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The record of the previous program would otherwise satisfy the wait below before the new one
    // had run.
    std::filesystem::remove(received);
    tavik_foundation::testing::capture_logs().clear();

    ASSERT_TRUE(register_url_protocol(program));
    std::vector<std::string> written;
    for (const auto& file : std::filesystem::directory_iterator(entry.parent_path())) {
      written.push_back(file.path().filename().string());
    }
    // The same file is written again for each program, and no temporary or second entry may stay
    // beside it.
    EXPECT_EQ(written, std::vector<std::string>{"orsane.desktop"});
    const auto records = tavik_foundation::testing::capture_logs().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Registered orsane:// URL protocol handler for: " + program.string());

    const auto validated = run_process({"desktop-file-validate", entry.string()});
    ASSERT_TRUE(validated.started) << "desktop-file-validate is needed (scripts/setup installs desktop-file-utils)";
    EXPECT_EQ(validated.exit_code, 0) << validated.standard_output << validated.standard_error;
    EXPECT_EQ(validated.standard_output, "");
    const auto query = run_process({"xdg-mime", "query", "default", "x-scheme-handler/orsane"});
    ASSERT_TRUE(query.started) << "xdg-mime is needed (scripts/setup installs xdg-utils)";
    // Comparing the whole output also shows that the folders of the fixture were used.
    EXPECT_EQ(query.standard_output, "orsane.desktop\n") << query.standard_error;
    // The list of defaults begins with its group, not with an empty line.
    std::ifstream list(root_ / "config" / "mimeapps.list");
    std::string first_line;
    std::getline(list, first_line);
    EXPECT_EQ(first_line, "[Default Applications]");

    const auto launched = run_process({"gio", "launch", entry.string(), link});
    ASSERT_TRUE(launched.started) << "gio is needed (scripts/setup installs libglib2.0-bin)";
    EXPECT_EQ(launched.exit_code, 0) << launched.standard_error;
    std::string arguments;
    // The launched program may still be running when gio returns, so the record is polled up to
    // 500 times at 20 ms, about 10 seconds. The shell creates the file before it writes to it,
    // which is why an empty file means keep waiting.
    for (int attempt = 0; attempt < 500 && arguments.empty(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::ifstream in(received);
      arguments.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // One line proves one argument: a link split in two would give two lines.
    EXPECT_EQ(arguments, link + "\n");
  }
}

TEST_F(DesktopFolders, FailureIsAWarningAndStartUpGoesOn) {
  // A file where the applications folder should be.
  std::filesystem::create_directories(root_ / "data");
  std::ofstream(root_ / "data" / "applications") << "x";
  tavik_foundation::testing::capture_logs().clear();
  // The call returns nothing to check, so the single warning in the log is the evidence that the
  // failure was noticed and did not stop the caller.
  register_url_protocol_or_warn("/opt/orsane/orsane");
  const auto records = tavik_foundation::testing::capture_logs().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, tavik_foundation::log::Level::Warn);
  EXPECT_EQ(records[0].target, "orsane");
  EXPECT_TRUE(records[0].message.starts_with("Failed to register URL protocol handler: could not create "))
      << records[0].message;
}

}  // namespace
}  // namespace orsane_integrations
