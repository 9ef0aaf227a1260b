/*
 * Installs the process's logger and carries each record to its destinations. init reads the
 * filter, opens the log file, hands both to a Dispatcher and then chains the panic hook. For each
 * record, Dispatcher::log first asks enabled, then notes breadcrumb and flags, adds a history
 * entry, and writes one formatted line to each output. Set-up failures stop the program, whereas a
 * failed write is reported on standard error and the remaining outputs are still served.
 */
#include "tavik_logging/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "backtrace.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/utf8.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"
#include "tavik_logging/env_filter.hpp"
#include "tavik_logging/log_history.hpp"
#include "tavik_logging/log_level_feature.hpp"
#include "tavik_telemetry/breadcrumbs.hpp"

namespace tavik_logging {
namespace {

namespace fs = std::filesystem;
namespace log = tavik_foundation::log;

std::atomic<bool> g_error_logged{false};
std::atomic<bool> g_warning_logged{false};

// Matches whole path segments: "tavik_text_layout::glyphs" belongs to the library,
// "tavik_text_layout_extra" does not.
bool is_text_layout_target(std::string_view target) {
  if (!target.starts_with(kTextLayoutTarget)) return false;
  const std::string_view rest = target.substr(kTextLayoutTarget.size());
  return rest.empty() || rest.starts_with("::");
}

// An unset, empty or non-UTF-8 variable gives no filter, which leaves the decision to the level
// toggle. Problems go to standard error because the logger is not installed yet when init calls
// this.
std::optional<EnvFilter> filter_from_environment() {
  const std::string variable(kFilterVariable);
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr || *value == '\0' || !tavik_foundation::is_valid_utf8(value)) return std::nullopt;
  EnvFilter filter = EnvFilter::parse(value);
  for (const std::string& problem : filter.problems()) fmt::print(stderr, "warning: {}, ignoring it\n", problem);
  return filter;
}

// One destination of whole lines. The lock keeps lines from interleaving when
// several threads log at once; writing straight to the descriptor means every
// line is on its way to the file before the call returns.
class LineOutput {
 public:
  // Colour codes go only to a terminal: in a file or a pipe they are noise
  // that every reader has to strip.
  LineOutput(int fd, bool owned) : fd_(fd), owned_(owned), colour_(::isatty(fd) == 1) {}
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;
  ~LineOutput() {
    if (owned_) ::close(fd_);
  }

  bool colour() const { return colour_; }
  // Standard output is borrowed; the log file is the one output owned.
  bool console() const { return !owned_; }

  // Text and line feed are joined first so that they normally leave in one write. A write may take
  // only part of the bytes; the loop then sends the rest under the same lock, so no other thread's
  // line gets in between.
  std::expected<void, std::error_code> write_line(std::string_view line) {
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line).push_back('\n');
    std::string_view rest = buffer;
    std::lock_guard lock(mutex_);
    while (!rest.empty()) {
      const ssize_t written = ::write(fd_, rest.data(), rest.size());
      if (written < 0) {
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      // Without this a write that makes no progress would keep the loop running forever.
      if (written == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

 private:
  std::mutex mutex_;
  int fd_;
  bool owned_;
  bool colour_;
};

// FileOnlyRecords alive on this thread.
thread_local int t_file_only_records = 0;

// The numbers are terminal colour codes: 31 red, 33 yellow, 32 green, 34 blue.
std::string_view level_colour(log::Level level) {
  switch (level) {
    case log::Level::Error: return "31";
    case log::Level::Warn: return "33";
    case log::Level::Info: return "32";
    case log::Level::Debug:
    case log::Level::Trace: return "34";
  }
  return "0";
}

// Local time; when the zone rules cannot be applied the line still gets a stamp, in UTC.
std::tm time_stamp_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (::localtime_r(&now, &parts) == nullptr) ::gmtime_r(&now, &parts);
  return parts;
}

// Called only for records that passed the filter, so a dropped error neither sets its flag nor
// leaves a breadcrumb. Relaxed order is enough because the flags guard no other data.
void note_record(const log::Record& record) {
  tavik_telemetry::add_breadcrumb(record.level, record.target, record.message);
  if (record.level == log::Level::Error) g_error_logged.store(true, std::memory_order_relaxed);
  if (record.level == log::Level::Warn) g_warning_logged.store(true, std::memory_order_relaxed);
}

std::string history_time(const std::tm& t) {
  // std::tm counts years from 1900 and months from 0: tm_year 126 and tm_mon 11 print as 2026-12.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

std::string format_line(const log::Record& record, const std::tm& t, bool colour) {
  const std::string level =
      colour ? fmt::format("\x1b[{}m{}\x1b[0m", level_colour(record.level), log::level_name(record.level))
             : std::string(log::level_name(record.level));
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec, record.target, level, record.message);
}

// Writes to standard error directly; logging the failure would lead back to the output that just
// failed.
void report_output_failure(const log::Record& record, const std::error_code& error) {
  fmt::print(stderr,
             "Error performing logging.\n\tattempted to log: {}\n\trecord: [{}][{}] at {}:{}\n\tlogging error: {}\n",
             record.message, record.target, log::level_name(record.level), record.location.file_name(),
             record.location.line(), error.message());
}

class Dispatcher final : public log::Logger {
 public:
  Dispatcher(std::optional<EnvFilter> env_filter, std::vector<std::unique_ptr<LineOutput>> outputs)
      : env_filter_(std::move(env_filter)), outputs_(std::move(outputs)) {}

  // The text-layout check comes first, so not even TAVIK_LOG can bring those records back. An
  // environment filter replaces the toggle entirely; without one the toggle is read anew for each
  // record.
  bool enabled(log::Level level, std::string_view target) const override {
    if (is_text_layout_target(target)) return false;
    if (env_filter_) return env_filter_->enabled(level, target);
    return allows(*kLogLevel.read(), level);
  }

  void log(const log::Record& record) override {
    if (!enabled(record.level, record.target)) return;
    note_record(record);
    const std::tm now = time_stamp_now();
    // The result is ignored on purpose of the history's rule: a thread holding a reader gets no
    // entry, but its line is still written below. One time value serves both, so entry and line
    // show the same second.
    log_history().append(history_entry(record, history_time(now)));
    const std::string plain = format_line(record, now, false);
    std::optional<std::string> coloured;
    for (const auto& output : outputs_) {
      // Only the console line is skipped; breadcrumb, flags and history entry have been made by
      // now.
      if (t_file_only_records > 0 && output->console()) continue;
      // The coloured text is built at most once, and only when an output is a terminal.
      if (output->colour() && !coloured) coloured = format_line(record, now, true);
      const std::string& line = output->colour() ? *coloured : plain;
      if (auto written = output->write_line(line); !written) report_output_failure(record, written.error());
    }
  }

 private:
  std::optional<EnvFilter> env_filter_;
  std::vector<std::unique_ptr<LineOutput>> outputs_;
};

[[noreturn]] void fail_set_up(std::string_view what, const fs::path& path, const std::error_code& error) {
  TAVIK_PANIC("called `unwrap()` on an error value: cannot {} \"{}\": {}", what, path.string(), error.message());
}

// Logs name files, folders and what the program did: owner-only, and folders
// or files left readable by older runs are narrowed when reopened.
constexpr mode_t kLogFolderMode = 0700;
constexpr mode_t kLogFileMode = 0600;

// Creates only the last level, since directory() has already made its parents. A folder that
// exists is accepted and then checked like a new one.
fs::path log_folder() {
  const fs::path folder = tavik_local_persistent_data::directory() / ".logs";
  if (::mkdir(folder.c_str(), kLogFolderMode) != 0 && errno != EEXIST) {
    fail_set_up("create", folder, std::error_code(errno, std::system_category()));
  }
  struct stat info{};
  // lstat does not follow a symbolic link, so a link in place of the folder is refused as not a
  // directory, even when it points to one.
  if (::lstat(folder.c_str(), &info) != 0)
    fail_set_up("create", folder, std::error_code(errno, std::system_category()));
  if (!S_ISDIR(info.st_mode)) fail_set_up("create", folder, std::make_error_code(std::errc::not_a_directory));
  // A folder left at 0755 by an older run is narrowed to 0700 here, because mkdir does not touch
  // the mode of an existing one.
  if ((info.st_mode & 0777) != kLogFolderMode && ::chmod(folder.c_str(), kLogFolderMode) != 0) {
    fail_set_up("protect", folder, std::error_code(errno, std::system_category()));
  }
  return folder;
}

// O_APPEND makes each write land at the current end of the file, and O_NOFOLLOW makes the open
// fail when the last path component is a symbolic link. The returned output owns the descriptor
// and closes it.
std::unique_ptr<LineOutput> open_log_file(const fs::path& path) {
  // Appended by every run; never truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLogFileMode);
  if (fd < 0) fail_set_up("open", path, std::error_code(errno, std::system_category()));
  // The mode given to open applies only to a newly created file; this narrows one that already
  // existed.
  if (::fchmod(fd, kLogFileMode) != 0) fail_set_up("protect", path, std::error_code(errno, std::system_category()));
  return std::make_unique<LineOutput>(fd, true);
}

// The hook logs the panic and its stack first and then runs the hook it replaced, so earlier
// behaviour is kept. The record passes through the normal filter: with the level off it is
// dropped, but the previous hook still runs.
void install_panic_logging() {
  tavik_foundation::PanicHook previous = tavik_foundation::take_panic_hook();
  tavik_foundation::set_panic_hook([previous = std::move(previous)](const tavik_foundation::PanicInfo& info) {
    TAVIK_ERROR("panic_log", "thread '{}' panicked at {}:{}:{}:\n{}\nstack backtrace:\n{}", info.thread_name,
                info.location.file_name(), info.location.line(), info.location.column(), info.message,
                detail::capture_backtrace());
    previous(info);
  });
}

bool is_word_character(char c) {
  // Bytes of multi-byte characters count as letters so such names stay whole.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// For "MyApp" the A follows a lower-case y and starts a new word, giving "my_app.log". In
// "HTTPServer" no capital follows a lower-case letter, so the name stays one word,
// "httpserver.log". Leading separators add no underscore, and a name without word characters gives
// just ".log".
std::string log_file_name(std::string_view application_name) {
  std::string name;
  bool in_word = false;
  char previous = '\0';
  for (const char c : application_name) {
    if (!is_word_character(c)) {
      in_word = false;
      continue;
    }
    const bool upper = c >= 'A' && c <= 'Z';
    // previous may be left over from before a separator, but then in_word is false and already
    // starts a new word.
    const bool starts_word = !in_word || (upper && previous >= 'a' && previous <= 'z');
    if (starts_word && !name.empty()) name.push_back('_');
    name.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
    in_word = true;
    previous = c;
  }
  return name + ".log";
}

void init(std::string_view application_name) {
  std::optional<EnvFilter> env_filter = filter_from_environment();

  std::vector<std::unique_ptr<LineOutput>> outputs;
  // The file comes before standard output, so a line is in the file before the console is tried.
  outputs.push_back(open_log_file(log_folder() / log_file_name(application_name)));
  outputs.push_back(std::make_unique<LineOutput>(STDOUT_FILENO, false));

  // On a second call this stops the program before another panic hook is chained, which would log
  // each panic twice.
  if (!log::set_logger(std::make_unique<Dispatcher>(std::move(env_filter), std::move(outputs)))) {
    tavik_panic("A logger has already been set!");
  }
  // The global limit is opened fully so that Dispatcher::enabled decides; the toggle can then be
  // raised to Trace while the program runs.
  log::set_max_level(log::LevelFilter::Trace);
  install_panic_logging();
}

// A count rather than a flag, so nested objects work: console output returns when the outermost
// one ends.
FileOnlyRecords::FileOnlyRecords() { ++t_file_only_records; }
FileOnlyRecords::~FileOnlyRecords() { --t_file_only_records; }

bool error_logged() { return g_error_logged.load(std::memory_order_relaxed); }
bool warning_logged() { return g_warning_logged.load(std::memory_order_relaxed); }

}  // namespace tavik_logging
