// A crash of the program itself, once it runs: the crash handler that telemetry
// installs at start-up writes a minidump into "tavik-breakpad" of the data
// folder, and minidump_stackwalk (a reader we did not write) reads it: a
// segmentation fault on Linux x86-64 in the program's own module. The symbol
// file that Breakpad's dump_syms writes from the built program names the
// program's own source lines, which the stack walker shows for its frames.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::run_process;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Breakpad's symbol file of the program: "FILE <number> <path>" records, then
// per function "FUNC [m] <address> <size> <parameter size> <name>" followed
// by its "<address> <size> <line> <file number>" records.
TEST(CrashReportGpuTest, TheProgramsSymbolsNameItsSourceLines) {
  const fs::path dump_syms = ORSANE_NPM_READERS / "node_modules/minidump/bin/linux-x64/dump_syms";
  ASSERT_TRUE(fs::exists(dump_syms)) << "scripts/setup installs dump_syms in " << dump_syms.parent_path().string();
  // -c: no call-frame records, only what names functions and lines.
  const auto dumped = run_process({dump_syms.string(), "-c", ORSANE_PROGRAM.string()});
  ASSERT_TRUE(dumped.succeeded()) << dumped.start_error << dumped.standard_error.substr(0, 2000);
  std::map<std::string, std::string> files;
  std::string function;
  std::size_t main_lines = 0;
  std::size_t run_program_lines = 0;
  std::size_t library_lines = 0;
  std::stringstream in(dumped.standard_output);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("FILE ")) {
      const auto fields = split(line, ' ');
      if (fields.size() >= 3) files[fields[1]] = line.substr(fields[0].size() + fields[1].size() + 2);
    } else if (line.starts_with("FUNC ")) {
      // The name is what follows the address, size and parameter size (and the optional "m").
      std::size_t at = 0;
      for (int field = 0; field < (line.starts_with("FUNC m ") ? 5 : 4); ++field) at = line.find(' ', at) + 1;
      function = line.substr(at);
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) != 0) {
      const auto fields = split(line, ' ');
      if (fields.size() != 4 || std::atoi(fields[2].c_str()) <= 0) continue;
      const std::string& file = files[fields[3]];
      const bool in_main = function == "main" || function.starts_with("main(");
      if (in_main && file.ends_with("app/orsane/main.cpp")) ++main_lines;
      // A function with a cold part elsewhere (GCC's hot and cold partitioning) gets no
      // lines from dump_syms; the program's start-up has one wherever partitioning is on.
      if (function.starts_with("orsane_app::run_program(") && file.ends_with("app/orsane-app/src/program.cpp")) {
        ++run_program_lines;
      }
      if (file.find("app/orsane-app/src/") != std::string::npos) ++library_lines;
    }
  }
  EXPECT_GT(main_lines, 0U) << "no line of app/orsane/main.cpp in main's records, of " << files.size() << " files";
  EXPECT_GT(run_program_lines, 0U) << "no line of app/orsane-app/src/program.cpp in orsane_app::run_program";
  EXPECT_GT(library_lines, 100U) << "few lines of app/orsane-app/src";
}

TEST(CrashReportGpuTest, ACrashOfTheProgramLeavesADumpTheStackwalkerReads) {
  const fs::path readers = ORSANE_NPM_READERS / "node_modules/minidump/bin/linux-x64";
  ASSERT_TRUE(fs::exists(readers / "minidump_stackwalk")) << "scripts/setup installs minidump_stackwalk in " << readers;
  const tavik_foundation::testing::TempDir home("orsane-crash");
  const fs::path values = home.path() / "data" / "Vandrel" / "Tavik";
  fs::create_directories(values);
  // No chat client listens here: the presence (on by default) would log that as an error.
  std::ofstream(values / "dev.yaml") << "e8c378a1df12793a: false\n";
  const fs::path cache = tavik_foundation::testing::shader_cache_dir();
  // A command-line run: without a display an interactive start ends before
  // the renderers are set up.
  const auto crashed = run_process({"/usr/bin/timeout", "-s", "KILL", "300", ORSANE_TEST_PROGRAM, "--offline",
                                    "run-custom", "--render-resolution", "64", "64"},
                                   {.environment = {{"DISPLAY", std::nullopt},
                                                    {"WAYLAND_DISPLAY", std::nullopt},
                                                    {"HOME", home.path().string()},
                                                    {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                    {"XDG_RUNTIME_DIR", home.path().string()},
                                                    {"MESA_SHADER_CACHE_DIR", cache.string()},
                                                    {"LANG", "C.UTF-8"},
                                                    {"LSAN_OPTIONS", "detect_leaks=0"},
                                                    // In sanitizer builds the crash handler, once its dump
                                                    // is written, hands the fault to the previous handler:
                                                    // the sanitizer's own would end the program with 1.
                                                    {"ASAN_OPTIONS", "handle_segv=0"},
                                                    {"ORSANE_TEST_PROGRAM_CRASH", "1"}}});
  ASSERT_TRUE(crashed.started) << crashed.start_error;
  // timeout passes the program's own end on: the signal, or the shell's 128 + signal.
  EXPECT_TRUE(crashed.signal == SIGSEGV || crashed.exit_code == 128 + SIGSEGV)
      << crashed.signal << " " << crashed.exit_code << "\n"
      << crashed.standard_error;

  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(values / "tavik-breakpad")) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1U) << crashed.standard_output.substr(0, 2000);
  EXPECT_EQ(dumps[0].extension(), ".dmp");

  const auto walked = run_process({(readers / "minidump_stackwalk").string(), "-m", dumps[0].string()});
  ASSERT_TRUE(walked.succeeded()) << walked.standard_error;
  bool linux_os = false;
  bool amd64 = false;
  bool program_module = false;
  std::string reason;
  for (const std::string& line : split(walked.standard_output, '\n')) {
    const auto fields = split(line, '|');
    if (fields.size() < 2) continue;
    if (fields[0] == "OS") linux_os = fields[1] == "Linux";
    if (fields[0] == "CPU") amd64 = fields[1] == "amd64";
    if (fields[0] == "Crash") reason = fields[1];
    if (fields[0] == "Module") program_module |= fields[1] == ORSANE_TEST_PROGRAM.filename().string();
  }
  EXPECT_TRUE(linux_os) << walked.standard_output;
  EXPECT_TRUE(amd64);
  EXPECT_TRUE(reason.starts_with("SIGSEGV")) << walked.standard_output;
  EXPECT_TRUE(program_module) << walked.standard_output;
}

}  // namespace
