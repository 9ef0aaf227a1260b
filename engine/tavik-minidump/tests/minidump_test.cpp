// Dumps written by the crash handler, read back with minidump_stackwalk (a
// reader we did not write) and the symbols that dump_syms extracts from the
// crashing program.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_minidump/minidump.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;

// The program under test: it is run as a child process, fed to dump_syms for its symbols, and its
// file name is the module name expected in the walk.
const fs::path kCrasher = TAVIK_MINIDUMP_CRASHER;
const fs::path kCheckerFolder = TAVIK_NPM_CHECKERS;
const fs::path kCheckerBin = kCheckerFolder / "node_modules/minidump/bin/linux-x64";

// Empty fields in the middle are kept, but a separator at the end adds none: "a||b" gives three
// parts, "a|b|" two, and empty text gives an empty vector. Callers therefore check the size before
// they index.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Symbol files go to <root>/<name>/<id>/<name>.sym, as their MODULE line names them.
void add_symbols(const fs::path& binary, const fs::path& root) {
  const auto dumped = run_process({(kCheckerBin / "dump_syms").string(), binary.string()});
  ASSERT_TRUE(dumped.succeeded()) << dumped.start_error << dumped.standard_error;
  // The line reads "MODULE os cpu id name", so index 3 is the id and index 4 the name. A name
  // containing a space would split into more than five parts and fail the size check.
  const auto first_line = split(dumped.standard_output.substr(0, dumped.standard_output.find('\n')), ' ');
  ASSERT_EQ(first_line.size(), 5u) << dumped.standard_output.substr(0, 200);
  ASSERT_EQ(first_line[0], "MODULE");
  const fs::path folder = root / first_line[4] / first_line[3];
  fs::create_directories(folder);
  // The stream is a temporary, closed at the end of this statement, so the symbols are on disk
  // before the reader looks for them.
  std::ofstream(folder / (first_line[4] + ".sym")) << dumped.standard_output;
}

// scripts/setup installs the reader; without it the test fails, never passes unchecked.
void install_checker() {
  ASSERT_TRUE(fs::exists(kCheckerBin / "minidump_stackwalk") && fs::exists(kCheckerBin / "dump_syms"))
      << "minidump_stackwalk and dump_syms are missing from " << kCheckerBin.string() << ": run scripts/setup";
}

TEST(MinidumpTest, StackwalkNamesTheCrashingFunction) {
  ASSERT_NO_FATAL_FAILURE(install_checker());
  struct Case {
    const char* how;
    int signal;
    const char* crash_reason;  // as minidump_stackwalk prints it
    const char* function;      // must be among the crashing thread's frames
    // False for abort: the signal is raised inside the C library, so the named function is a
    // caller further up the stack.
    bool in_frame_zero;
  };
  const Case cases[] = {
      {"null-write", SIGSEGV, "SIGSEGV", "tavik_crasher_write_through_null", true},
      {"worker-null-write", SIGSEGV, "SIGSEGV", "tavik_crasher_write_through_null", true},
      {"abort", SIGABRT, "SIGABRT", "tavik_crasher_abort", false},
  };
  TempDir symbols;
  // An ASSERT in a helper returns only from that helper; the wrapper is what stops this test too.
  ASSERT_NO_FATAL_FAILURE(add_symbols(kCrasher, symbols.path()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A new folder for each case, so that the count of one file below covers this crash alone.
    TempDir dumps;
    const auto crashed = run_process({kCrasher.string(), dumps.path().string(), c.how});
    ASSERT_TRUE(crashed.started) << crashed.start_error;
    // The process must still die of the signal once the handler has run; an ordinary exit, such as
    // the crasher's codes 2 to 4, fails here.
    EXPECT_EQ(crashed.signal, c.signal) << crashed.standard_output << crashed.standard_error;

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dumps.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), tavik_minidump::kDumpExtension);
    struct stat status{};
    ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
    // The mask drops the file type bits; the dump must be readable and writable by its owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const auto walked =
        run_process({(kCheckerBin / "minidump_stackwalk").string(), "-m", files[0].string(), symbols.path().string()});
    ASSERT_TRUE(walked.succeeded()) << walked.standard_error;
    // Machine-readable lines: "OS|...", "CPU|...", "Crash|reason|address|thread", "Module|...",
    // "thread|frame|module|function|...".
    std::string crash_thread;
    bool linux_os = false;
    bool amd64 = false;
    bool crasher_module = false;
    std::vector<std::vector<std::string>> frames;
    for (const std::string& line : split(walked.standard_output, '\n')) {
      const auto fields = split(line, '|');
      if (fields.empty()) continue;
      if (fields[0] == "OS") linux_os = fields.size() > 1 && fields[1] == "Linux";
      if (fields[0] == "CPU") amd64 = fields.size() > 1 && fields[1] == "amd64";
      if (fields[0] == "Crash" && fields.size() >= 4) {
        // Only the text before the first space is compared, so "SIGSEGV /SEGV_MAPERR" counts as
        // "SIGSEGV"; with no space the whole field is.
        EXPECT_EQ(fields[1].substr(0, fields[1].find(' ')), c.crash_reason) << line;
        crash_thread = fields[3];
      }
      if (fields[0] == "Module" && fields.size() > 1) crasher_module |= fields[1] == kCrasher.filename().string();
      // Relies on the Crash line coming before the frames, since it supplies the thread number.
      // The size check makes index 3 valid for every frame stored.
      if (fields.size() >= 4 && fields[0] == crash_thread) frames.push_back(fields);
    }
    EXPECT_TRUE(linux_os) << walked.standard_output;
    EXPECT_TRUE(amd64);
    EXPECT_TRUE(crasher_module);
    ASSERT_FALSE(frames.empty()) << walked.standard_output;
    // Points into frames, which must not grow or change from here on.
    const std::vector<std::string>* named = nullptr;
    if (c.in_frame_zero) {
      EXPECT_EQ(frames[0][1], "0");
      EXPECT_EQ(frames[0][3], c.function) << walked.standard_output;
      named = &frames[0];
    } else {
      for (const auto& frame : frames) {
        // Keeps the first match, the innermost frame of that name.
        if (named == nullptr && frame[3] == c.function) named = &frame;
      }
      EXPECT_NE(named, nullptr) << walked.standard_output;
    }
    // The symbols carry the debug information, not only the symbol table: the
    // frame names the source file and line ("thread|frame|module|function|file|line|offset").
    if (named != nullptr) {
      ASSERT_GE(named->size(), 6u) << walked.standard_output;
      EXPECT_TRUE((*named)[4].ends_with("testing/crasher.cpp")) << walked.standard_output;
      // A frame without line information has an empty field here, which atoi turns into 0, so the
      // check fails.
      EXPECT_GT(std::atoi((*named)[5].c_str()), 0) << walked.standard_output;
    }
  }
}

// Installs into the test process itself, whereas the crash cases install in a child. An earlier
// installation in this process would make the first valid call fail.
TEST(MinidumpInstallTest, OnlyTheFirstInstallationHolds) {
  TempDir dumps;
  // A refused folder must not use up the single installation: the next call still has to succeed.
  EXPECT_FALSE(tavik_minidump::install_handler(""));
  ASSERT_TRUE(tavik_minidump::install_handler(dumps.path()));
  const auto second = tavik_minidump::install_handler(dumps.path());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("already installed"), std::string::npos);
}

}  // namespace
