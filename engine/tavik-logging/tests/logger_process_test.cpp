// The logger is installed once per process, so these cases start the
// tavik-logging-probe program with a private per-user data folder and read what
// it left in the log file, on stdout and on stderr.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;
using ProbeRun = tavik_foundation::testing::ProcessResult;

// A panic ends the probe with SIGABRT. An ordinary non-zero exit does not count, so a test for a
// fatal error cannot pass on some other failure.
bool aborted(const ProbeRun& run) { return run.signal == SIGABRT; }

// Settings of one probe run. The setters return *this, so a call can chain them on a temporary, as
// in `ProbeOptions().with_filter("trace").with_tz("TVK-05:30")`. That temporary lives until the
// full expression ends, which covers a run() call it is an argument of, but a reference to it must
// not be stored.
struct ProbeOptions {
  std::optional<std::string> filter;  // TAVIK_LOG, unset when empty
  // Value of TZ for the probe; when unset, run() adds no entry for it.
  std::optional<std::string> tz;
  std::optional<std::string> stdout_path;  // unset: captured

  // The comma operator assigns first and then yields *this as the returned reference.
  ProbeOptions& with_filter(std::optional<std::string> value) { return filter = std::move(value), *this; }
  ProbeOptions& with_tz(std::string value) { return tz = std::move(value), *this; }
  ProbeOptions& with_stdout(std::string path) { return stdout_path = std::move(path), *this; }
};

// One log line taken apart. `colour` is the bare number of the escape sequence, such as "31", and
// `stamp` joins the two bracketed parts for date and time with a space.
struct LogLine {
  std::string stamp;  // "YYYY-MM-DD HH:MM:SS"
  std::string target;
  std::string colour;
  std::string level;
  std::string message;
};

// Takes a line without its line feed and gives nullopt unless the whole of it fits the format.
// "[2026-01-01][00:00:05][a][INFO] i" becomes stamp "2026-01-01 00:00:05", target "a", colour "",
// level "INFO", message "i". A target cannot contain "]", but a message can, as the rest of the
// line belongs to it. The escape character sits in ordinary literals between the raw ones, because
// a raw string would not turn \x1b into that byte.
std::optional<LogLine> parse_line(const std::string& line) {
  // The level is coloured only on a terminal: `colour` is empty elsewhere.
  static const std::regex format(R"(^\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[([^\]]*)\]\[)"
                                 "(?:\x1b"
                                 R"(\[(\d+)m)?(ERROR|WARN|INFO|DEBUG|TRACE)(?:)"
                                 "\x1b"
                                 R"(\[0m)?\] (.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, format)) return std::nullopt;
  // Groups 1 to 6 are the date and time, 7 the target, 8 the colour, 9 the level and 10 the
  // message. Group 8 takes no part in the match on an uncoloured line and then converts to an
  // empty string. A new capturing group in the pattern shifts these numbers.
  return LogLine{match[1].str() + "-" + match[2].str() + "-" + match[3].str() + " " + match[4].str() + ":" +
                     match[5].str() + ":" + match[6].str(),
                 match[7], match[8], match[9], match[10]};
}

// getline drops the line feed and adds no empty entry after a final one: "a\nb\n" and "a\nb" both
// give two lines, and empty text gives none. Whether the last line was ended has to be checked on
// the text itself.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The messages of single-line records in `text`; anything else shows up as
// "unparsed: ..." so a broken line fails the comparison.
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> result;
  for (const std::string& line : split_lines(text)) {
    auto parsed = parse_line(line);
    // The later lines of a multi-line record, such as a panic with its backtrace, count as
    // unparsed too.
    result.push_back(parsed ? parsed->message : "unparsed: " + line);
  }
  return result;
}

// Binary mode, so that the bytes compare as they were written. A file that cannot be opened reads
// as empty text, so a missing log shows up in the comparison that follows.
std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// Gives each test a data folder of its own and starts the probe on it. All runs share the folder,
// and with it the log file, until make_root() is called again; tests whose cases need an empty log
// replace it in their loop.
class LoggerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { make_root(); }
  void TearDown() override { remove_root(); }

  // A fresh, empty per-user data folder for the next runs.
  void make_root() { root_ = temp_.emplace("tavik-logging").path(); }
  // `root_` still holds the old path afterwards, so no path may be built from it until make_root()
  // has run.
  void remove_root() { temp_.reset(); }

  // Where the probe, which installs the logger as "Orsane", leaves its log: the file name is the
  // lower-case form. The tests that prepare or read the folder depend on this layout.
  fs::path log_path() const { return root_ / "Vandrel" / "Tavik" / ".logs" / "orsane.log"; }

  // Runs the probe with `args` as its list of actions. ADD_FAILURE does not leave the function, so
  // a probe that could not be started still gives a result, and the caller has to check it before
  // relying on its output.
  ProbeRun run(const std::vector<std::string>& args, const ProbeOptions& options = {}) {
    std::vector<std::string> argv = {TAVIK_LOGGING_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    tavik_foundation::testing::ProcessOptions process;
    // TAVIK_LOG gets an entry even when the test sets no filter, so that a value in the
    // environment of whoever runs the tests does not decide the outcome.
    process.environment = {{"XDG_DATA_HOME", root_.string()}, {"TAVIK_LOG", options.filter}};
    if (options.tz) process.environment["TZ"] = options.tz;
    process.standard_output_file = options.stdout_path;
    ProbeRun result = tavik_foundation::testing::run_process(std::move(argv), process);
    if (!result.started) ADD_FAILURE() << "cannot start " << TAVIK_LOGGING_PROBE.string() << ": " << result.start_error;
    return result;
  }

  // Optional so that a test can swap the folder for a new one halfway through.
  std::optional<tavik_foundation::testing::TempDir> temp_;
  fs::path root_;
};

// Formats `time` as a clock `offset_seconds` east of UTC would show it: the shift is added first
// and the sum broken down as UTC, so this process's own time zone plays no part. Time 0 with
// offset 19800 gives "1970-01-01 05:30:00". The text takes 19 characters and its terminator, well
// within the 32.
std::string stamp_at(std::time_t time, int offset_seconds) {
  const std::time_t shifted = time + offset_seconds;
  std::tm parts{};
  ::gmtime_r(&shifted, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

TEST_F(LoggerProcessTest, EveryLineHasTheExactFormatInFileAndOnStdout) {
  // A fixed zone five and a half hours east of UTC shows the stamp is local time.
  constexpr int kOffset = 5 * 3600 + 30 * 60;
  // Taken before the start and again after the end, so the stamps written by the probe must lie
  // between the two.
  const std::time_t before = std::time(nullptr);
  // A POSIX TZ value counts hours west of UTC as positive, so "TVK-05:30" lies east and matches
  // kOffset, 19800 seconds. The "trace" filter is needed for the debug and trace records, which
  // the default level would drop.
  const ProbeRun probe = run(
      {
          "log",
          "error",
          "orsane::entry",
          "first [message]",
          "log",
          "warn",
          "tavik_global_time",
          "Overflow when calculating frame time",
          "log",
          "info",
          "a",
          "i",
          "log",
          "debug",
          "b",
          "d",
          "log",
          "trace",
          "c::d",
          "t",
      },
      ProbeOptions().with_filter("trace").with_tz("TVK-05:30"));
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(probe.succeeded()) << probe.standard_error;

  const std::string file = read_file(log_path());
  // With both outputs equal byte for byte, the checks on the file's lines below hold for standard
  // output too.
  EXPECT_EQ(file, probe.standard_output);
  ASSERT_FALSE(file.empty());
  // split_lines would hide a missing line feed at the end, so it is checked here.
  EXPECT_EQ(file.back(), '\n');

  // Neither the file nor the pipe that standard output is here gets colour codes.
  struct Expected {
    const char* target;
    const char* level;
    const char* message;
  };
  // One row for each `log` action above, in the same order.
  const Expected expected[] = {
      {"orsane::entry", "ERROR", "first [message]"},
      {"tavik_global_time", "WARN", "Overflow when calculating frame time"},
      {"a", "INFO", "i"},
      {"b", "DEBUG", "d"},
      {"c::d", "TRACE", "t"},
  };
  const std::vector<std::string> lines = split_lines(file);
  // Has to be an ASSERT: the loop uses the line's number as an index into `expected`.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto line = parse_line(lines[i]);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->target, expected[i].target);
    EXPECT_EQ(line->level, expected[i].level);
    EXPECT_EQ(line->colour, "");
    EXPECT_EQ(line->message, expected[i].message);
    // The stamps have a fixed width and run from year to second, so comparing them as text
    // compares the times. Both bounds are inclusive, as a quick run can begin and end within one
    // second.
    EXPECT_GE(line->stamp, stamp_at(before, kOffset));
    EXPECT_LE(line->stamp, stamp_at(after, kOffset));
  }
}

// A record the program also prints on standard error itself reaches the log
// file only; the records before and after it reach both.
TEST_F(LoggerProcessTest, FileOnlyRecordsStayOffStandardOutput) {
  // The probe holds its FileOnlyRecords for just the one action, so "after" also shows that the
  // effect ends with that object.
  const ProbeRun probe = run({"log", "info", "orsane", "before", "file-only", "error", "orsane::entry",
                              "Requested device \"x\" could not be found", "log", "info", "orsane", "after"});
  ASSERT_TRUE(probe.succeeded()) << probe.standard_error;
  EXPECT_EQ(messages(read_file(log_path())),
            (std::vector<std::string>{"before", "Requested device \"x\" could not be found", "after"}));
  EXPECT_EQ(messages(probe.standard_output), (std::vector<std::string>{"before", "after"}));
}

// On a terminal each level has its colour; the log file of the same run has none.
TEST_F(LoggerProcessTest, ColourCodesGoOnlyToATerminal) {
  // The probe's standard output is a pseudo-terminal whose output python relays.
  const char* relay =
      "import os,pty,sys\n"
      "pid,fd=pty.fork()\n"
      "if pid==0: os.execv(sys.argv[1],sys.argv[1:])\n"
      "out=b''\n"
      "while True:\n"
      "  try: data=os.read(fd,4096)\n"
      "  except OSError: break\n"
      "  if not data: break\n"
      "  out+=data\n"
      "os.waitpid(pid,0)\n"
      "sys.stdout.buffer.write(out)\n";
  // run() does not fit here, as python is the process started and the probe is its child. After
  // "-c" and the script, sys.argv[1] is the probe's path and the rest its actions, which the relay
  // passes on unchanged. The environment is inherited through python.
  tavik_foundation::testing::ProcessOptions process;
  process.environment = {{"XDG_DATA_HOME", root_.string()}, {"TAVIK_LOG", "trace"}};
  const ProbeRun probe = tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3,
                                                                 "-c",
                                                                 relay,
                                                                 TAVIK_LOGGING_PROBE,
                                                                 "log",
                                                                 "error",
                                                                 "a",
                                                                 "e",
                                                                 "log",
                                                                 "warn",
                                                                 "a",
                                                                 "w",
                                                                 "log",
                                                                 "info",
                                                                 "a",
                                                                 "i",
                                                                 "log",
                                                                 "debug",
                                                                 "a",
                                                                 "d",
                                                                 "log",
                                                                 "trace",
                                                                 "a",
                                                                 "t"},
                                                                process);
  ASSERT_TRUE(probe.succeeded()) << probe.start_error << probe.standard_error;
  std::vector<std::string> colours;
  for (std::string line : split_lines(probe.standard_output)) {
    // "." in the pattern does not match a carriage return, so with it left on, the line would come
    // out as unparsed.
    if (!line.empty() && line.back() == '\r') line.pop_back();  // the terminal's line ends
    const auto parsed = parse_line(line);
    colours.push_back(parsed ? parsed->colour : "unparsed: " + line);
  }
  // In the order error, warn, info, debug, trace. Debug and trace share 34, so the colour alone
  // does not tell them apart.
  EXPECT_EQ(colours, (std::vector<std::string>{"31", "33", "32", "34", "34"}));
  for (const std::string& line : split_lines(read_file(log_path()))) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

// The second process finds the file of the first and must add to it: opening it with truncation
// would lose "first run".
TEST_F(LoggerProcessTest, TwoRunsAppendToTheSameFile) {
  ASSERT_TRUE(run({"log", "info", "orsane", "first run"}).succeeded());
  ASSERT_TRUE(run({"log", "info", "orsane", "second run", "log", "warn", "orsane", "still second"}).succeeded());
  EXPECT_EQ(messages(read_file(log_path())), (std::vector<std::string>{"first run", "second run", "still second"}));
}

// Reads the mode of the entry itself, without following a symbolic link, and keeps just the nine
// permission bits so that it can be compared with a plain set of them.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

// The log says what the user did; other local users must not read it, whether
// the folder is new or was left readable by an older run.
TEST_F(LoggerProcessTest, LogFolderAndFileAreOwnerOnly) {
  // `prepare` puts the log folder into its starting state before the probe runs. The lambdas
  // capture nothing, which is what lets them convert to a plain function pointer.
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& logs);
  };
  const Case cases[] = {
      {"fresh folder", [](const fs::path&) {}},
      {"readable folder and file from an older run",
       [](const fs::path& logs) {
         fs::create_directories(logs);
         std::ofstream(logs / "orsane.log") << "";
         // Mode 0755 for the folder and 0644 for the file, set explicitly because the modes given
         // at creation depend on the umask of the test run.
         fs::permissions(logs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
         fs::permissions(logs / "orsane.log", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                  fs::perms::others_read);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case: otherwise the second would start with the folder and the "private"
    // line left by the first.
    remove_root();
    make_root();
    c.prepare(log_path().parent_path());
    ASSERT_TRUE(run({"log", "info", "orsane", "private"}).succeeded());
    // 0700 for the folder and 0600 for the file. For the second case this means the logger must
    // narrow what already exists, not just create new entries with the right mode.
    EXPECT_EQ(mode_of(log_path().parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode_of(log_path()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(messages(read_file(log_path())), (std::vector<std::string>{"private"}));
  }
}

// Records of `foo` (and below it) and `bar` at several levels; each case lists
// the messages that get through and what the probe says on stderr.
TEST_F(LoggerProcessTest, LinesFromManyThreadsStayWhole) {
  // 8 * 300 = 2400 lines are due in each output. A line cut into by another thread comes back from
  // messages() as "unparsed: ...", on which the sscanf below reads no number and the test stops.
  constexpr int kThreads = 8;
  constexpr int kRecords = 300;
  const ProbeRun probe = run({"threads", std::to_string(kThreads), std::to_string(kRecords)});
  ASSERT_TRUE(probe.succeeded()) << probe.standard_error;
  for (const std::string& output : {read_file(log_path()), probe.standard_output}) {
    // `next[t]` is the number expected next from thread t. Threads may interleave in any way, but
    // the numbers of one thread must run 0, 1, 2 and so on, so a lost, repeated or swapped record
    // shows.
    std::vector<int> next(kThreads, 0);
    for (const std::string& message : messages(output)) {
      int thread = -1;
      int n = -1;
      ASSERT_EQ(std::sscanf(message.c_str(), "%d %d", &thread, &n), 2) << message;
      // Checked before `thread` is used as an index.
      ASSERT_TRUE(thread >= 0 && thread < kThreads) << message;
      EXPECT_EQ(n, next[thread]++) << "records of one thread keep their order";
    }
    // Records missing at the end of a thread leave no gap for the loop to notice; the final count
    // of 300 does show them.
    EXPECT_EQ(next, std::vector<int>(kThreads, kRecords));
  }
}

// Sends the same seven records through the probe under different values of TAVIK_LOG. Without a
// usable value the toggle's level decides; otherwise the variable does, and a directive for foo
// covers foo::inner as well.
TEST_F(LoggerProcessTest, FilterVariableOrLevelToggleDecides) {
  const std::vector<std::string> records = {
      "log",        "error",       "foo", "e-foo", "log", "info",  "foo", "i-foo", "log", "debug",
      "foo::inner", "d-foo-inner", "log", "trace", "foo", "t-foo", "log", "error", "bar", "e-bar",
      "log",        "info",        "bar", "i-bar", "log", "debug", "bar", "d-bar",
  };
  struct Case {
    std::optional<std::string> filter;
    std::vector<std::string> passed;
    // Compared as a whole, so "" also demands that no warning was printed.
    std::string err;
  };
  // In "warn,foo=debug" the bare level serves targets without a directive of their own: bar keeps
  // its error and loses its info, while foo passes down to debug and loses t-foo. "foo=notalevel"
  // loses its one directive but does not fall back to the toggle: errors of both targets pass and
  // i-foo does not.
  const Case cases[] = {
      {std::nullopt, {"e-foo", "i-foo", "e-bar", "i-bar"}, ""},  // the toggle's default, Info
      {"", {"e-foo", "i-foo", "e-bar", "i-bar"}, ""},
      {"\xFF", {"e-foo", "i-foo", "e-bar", "i-bar"}, ""},  // not UTF-8: ignored
      {"debug", {"e-foo", "i-foo", "d-foo-inner", "e-bar", "i-bar", "d-bar"}, ""},
      {"foo=trace", {"e-foo", "i-foo", "d-foo-inner", "t-foo"}, ""},  // no directive matches bar: nothing of it
      {"warn,foo=debug", {"e-foo", "i-foo", "d-foo-inner", "e-bar"}, ""},
      {"foo=notalevel", {"e-foo", "e-bar"}, "warning: invalid logging directive 'notalevel', ignoring it\n"},
      {"off", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter ? "TAVIK_LOG=" + *c.filter : "TAVIK_LOG unset");
    const ProbeRun probe = run(records, ProbeOptions().with_filter(c.filter));
    ASSERT_TRUE(probe.succeeded()) << probe.standard_error;
    EXPECT_EQ(messages(probe.standard_output), c.passed);
    EXPECT_EQ(probe.standard_error, c.err);
  }
}

TEST_F(LoggerProcessTest, LevelToggleChangeTakesEffectAtTheNextRecord) {
  const std::vector<std::string> actions = {
      "log", "debug", "a", "debug before", "level", "Trace", "log", "debug", "a", "debug after",
      "log", "trace", "a", "trace after",  "level", "Off",   "log", "error", "a", "error when off",
  };
  // No filter, so the toggle counts: its default Info drops "debug before", Trace lets the next
  // two through, and Off drops even the error.
  const ProbeRun toggle_decides = run(actions);
  ASSERT_TRUE(toggle_decides.succeeded()) << toggle_decides.standard_error;
  EXPECT_EQ(messages(toggle_decides.standard_output), (std::vector<std::string>{"debug after", "trace after"}));

  // With the variable set, the same toggle changes have no effect: "info" drops the three debug
  // and trace records, and the error passes although the toggle is Off by then.
  const ProbeRun filter_decides = run(actions, ProbeOptions().with_filter("info"));
  ASSERT_TRUE(filter_decides.succeeded()) << filter_decides.standard_error;
  EXPECT_EQ(messages(filter_decides.standard_output), (std::vector<std::string>{"error when off"}));
}

// Records of tavik_text_layout and of targets below it are dropped even as errors. Below means
// after "::", so tavik_text_layout_extras is another target and passes, as does tavik_text, which
// is merely the start of the name.
TEST_F(LoggerProcessTest, TextLayoutRecordsNeverAppear) {
  const std::vector<std::string> records = {
      "log",
      "error",
      "tavik_text_layout",
      "layout",
      "log",
      "error",
      "tavik_text_layout::shaper",
      "layout inner",
      "log",
      "error",
      "tavik_text_layout_extras",
      "other library",
      "log",
      "error",
      "tavik_text",
      "shorter name",
  };
  // The second filter asks for the target by name at trace, and the result must still be the same
  // as with no filter.
  for (const std::optional<std::string>& filter :
       {std::optional<std::string>(), std::optional<std::string>("tavik_text_layout=trace,trace")}) {
    SCOPED_TRACE(filter.value_or("TAVIK_LOG unset"));
    const ProbeRun probe = run(records, ProbeOptions().with_filter(filter));
    ASSERT_TRUE(probe.succeeded()) << probe.standard_error;
    EXPECT_EQ(messages(probe.standard_output), (std::vector<std::string>{"other library", "shorter name"}));
  }
}

// Takes the state three times: before any record, after two dropped records and a warning, and
// after an error. The dropped tavik_text_layout error comes before the second state, where
// error=false shows that it did not raise the flag.
TEST_F(LoggerProcessTest, FlagsAndBreadcrumbsFollowOnlyRecordsThatPass) {
  const ProbeRun probe = run({
      "state",
      "log",
      "debug",
      "a",
      "dropped",
      "log",
      "error",
      "tavik_text_layout",
      "dropped error",
      "log",
      "warn",
      "a",
      "w1",
      "state",
      "log",
      "error",
      "b",
      "e1",
      "state",
  });
  ASSERT_TRUE(probe.succeeded()) << probe.standard_error;
  // Flags stay raised and breadcrumbs add up, oldest first: "w1" is printed again in the last
  // state, next to "e1".
  EXPECT_EQ(probe.standard_error,
            "flags error=false warning=false\n"
            "flags error=false warning=true\n"
            "breadcrumb WARN a w1\n"
            "flags error=true warning=true\n"
            "breadcrumb WARN a w1\n"
            "breadcrumb ERROR b e1\n");
}

// The history holds what the logger let through, in order, with the level as
// its number and line feeds kept; the probe's own set-up logs nothing.
TEST_F(LoggerProcessTest, HistoryKeepsTheRecordsThatPass) {
  // The first `history` runs on an empty history and prints nothing, so all the expected text
  // comes from the last one.
  const ProbeRun probe = run({"history", "log", "debug", "a",    "dropped",    "log",    "error", "tavik_text_layout",
                              "dropped", "log", "warn",  "a::b", "two\nlines", "log",    "info",  "c",
                              "i1",      "log", "error", "d",    "e1",         "history"});
  ASSERT_TRUE(probe.succeeded()) << probe.standard_error;
  // The two dropped records take no index, so the numbers run 0, 1, 2. The second column is the
  // level: 1 for error, 2 for warn, 3 for info. The line feed is kept in the entry, and the probe
  // prints it as a backslash and an n.
  EXPECT_EQ(probe.standard_error,
            "0 2 a::b two\\nlines\n"
            "1 3 c i1\n"
            "2 1 d e1\n");
}

// Follows one panic to both places it is reported: the log file, with the backtrace, and standard
// error, through the hook that was there before the logger.
TEST_F(LoggerProcessTest, PanicIsLoggedWithBacktraceBeforeThePreviousHookRuns) {
  const ProbeRun probe = run({"log", "info", "a", "before", "panic", "the frame index went backwards"});
  EXPECT_TRUE(aborted(probe)) << probe.standard_error;

  const std::string file = read_file(log_path());
  // The panic is a single record over several lines, and just its first has the bracketed head.
  // The pattern wants the source position, the message and at least frames 0 and 1; the paths and
  // addresses in the frames are left open, as they differ between builds.
  static const std::regex record(
      R"(\]\[panic_log\]\[ERROR\] thread 'main' panicked at [^\n]*tavik_logging_probe\.cpp:\d+:\d+:\n)"
      R"(the frame index went backwards\nstack backtrace:\n +0: [^\n]+\n +1: )");
  EXPECT_TRUE(std::regex_search(file, record)) << file;
  EXPECT_NE(file.find("(tavik_panic(std::basic_string_view<char"), std::string::npos) << "frames are demangled\n"
                                                                                      << file;
  // Just the first entry is compared, since the message and backtrace lines of the panic come back
  // as unparsed.
  EXPECT_EQ(messages(file).front(), "before");
  // The hook that was installed before (the default one) still reports on stderr.
  EXPECT_NE(probe.standard_error.find("thread 'main' panicked at "), std::string::npos) << probe.standard_error;
  EXPECT_NE(probe.standard_error.find("\nthe frame index went backwards"), std::string::npos) << probe.standard_error;
}

// The probe installs the logger before it reads its actions, so `init` is the second installation.
// "first" is logged in between to show that the logger worked until then.
TEST_F(LoggerProcessTest, SecondInstallationIsFatal) {
  const ProbeRun probe = run({"log", "info", "a", "first", "init"});
  EXPECT_TRUE(aborted(probe)) << probe.standard_error;
  // The line feeds on both sides make sure the text is a line of its own.
  EXPECT_NE(probe.standard_error.find("\nA logger has already been set!\n"), std::string::npos) << probe.standard_error;
  // The first logger stays installed and records the panic.
  const std::string file = read_file(log_path());
  EXPECT_EQ(messages(file).front(), "first");
  EXPECT_NE(file.find("[panic_log]"), std::string::npos) << file;
  EXPECT_NE(file.find("\nA logger has already been set!\nstack backtrace:\n"), std::string::npos) << file;
}

// On Linux, /dev/full can be opened, but writing to it fails for lack of space. Standard output
// thus fails at each record while the log file stays usable, and the probe must still end
// successfully.
TEST_F(LoggerProcessTest, FailingOutputIsReportedAndTheOthersGoOn) {
  const ProbeRun probe =
      run({"log", "info", "a", "first", "log", "warn", "a", "second"}, ProbeOptions().with_stdout("/dev/full"));
  ASSERT_TRUE(probe.succeeded()) << probe.standard_error;
  EXPECT_EQ(messages(read_file(log_path())), (std::vector<std::string>{"first", "second"}));
  // Matches one whole report and captures the message that was being logged. \w+ takes a single
  // word, so the messages of this test must be single words.
  const std::regex report(R"(Error performing logging\.\n\tattempted to log: (\w+)\n\trecord: [^\n]+\n\t)"
                          R"(logging error: [^\n]+\n)");
  std::vector<std::string> reported;
  const std::string& err = probe.standard_error;
  // The iterator keeps pointers to `report` and into `err`, so both have to outlive the loop.
  for (auto it = std::sregex_iterator(err.begin(), err.end(), report); it != std::sregex_iterator(); ++it) {
    reported.push_back((*it)[1]);
  }
  // One report for each record, in order: the failure at "first" does not keep the output from
  // being tried again for "second".
  EXPECT_EQ(reported, (std::vector<std::string>{"first", "second"})) << probe.standard_error;
}

TEST_F(LoggerProcessTest, UnusableLogFileIsFatalBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& logs);
  };
  // In the first case a plain file stands where the folder belongs, so no log file can be created
  // below it. In the second a folder has the log file's name and cannot be opened for writing.
  const Case cases[] = {
      {"log folder is a file",
       [](const fs::path& logs) {
         fs::create_directories(logs.parent_path());
         std::ofstream(logs) << "";
       }},
      {"log file is a folder", [](const fs::path& logs) { fs::create_directories(logs / "orsane.log"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new root, the file that the first case leaves at .logs would make
    // create_directories fail in the second.
    remove_root();
    make_root();
    c.prepare(root_ / "Vandrel" / "Tavik" / ".logs");
    const ProbeRun probe = run({"log", "error", "a", "never written"});
    EXPECT_TRUE(aborted(probe)) << probe.standard_error;
    // The text is matched up to "cannot " because the two cases may fail at different steps.
    EXPECT_NE(probe.standard_error.find("called `unwrap()` on an error value: cannot "), std::string::npos)
        << probe.standard_error;
    // The installation comes before the `log` action, so the probe is gone before the record could
    // reach standard output.
    EXPECT_EQ(probe.standard_output, "");
  }
}

}  // namespace
