// Test program for the logger: installs it for "Orsane", then performs the
// actions named on its command line in order:
//   log <error|warn|info|debug|trace> <target> <message>
//   file-only <level> <target> <message>   as log, under FileOnlyRecords
//   level <LogLevelFeature name>   sets the level toggle by its identifier
//   threads <count> <records>      logs "<thread> <n>" from that many threads at once
//   state                          prints the flags and breadcrumbs to stderr
//   history                        prints the log history to stderr, one entry a line
//   init                           installs the logger a second time
//   panic <message>

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavik_feature_toggles/set_from_text.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_logging/env_filter.hpp"
#include "tavik_logging/log_history.hpp"
#include "tavik_logging/logging.hpp"
#include "tavik_telemetry/breadcrumbs.hpp"

namespace {

using tavik_foundation::log::Level;

Level record_level(std::string_view name) {
  const auto filter = tavik_logging::parse_level_filter(name);
  if (!filter || *filter == tavik_foundation::log::LevelFilter::Off) TAVIK_PANIC("probe: bad level '{}'", name);
  return static_cast<Level>(*filter);
}

void print_state() {
  fmt::print(stderr, "flags error={} warning={}\n", tavik_logging::error_logged(), tavik_logging::warning_logged());
  for (const auto& crumb : tavik_telemetry::breadcrumbs()) {
    fmt::print(stderr, "breadcrumb {} {} {}\n", tavik_foundation::log::level_name(crumb.level), crumb.target,
               crumb.message);
  }
}

// "<index> <level> <target> <message>", line feeds of the message as "\n"; the
// time only checked for its form.
void print_history() {
  const tavik_logging::LogHistory::Reader reader = tavik_logging::log_history().read();
  for (std::size_t index = reader.base(); index < reader.end(); ++index) {
    const tavik_logging::LogEntry& entry = reader.at(index);
    std::string message;
    for (const char c : entry.message) message += c == '\n' ? std::string("\\n") : std::string(1, c);
    const bool time_ok = entry.time.size() == 19 && entry.time[4] == '-' && entry.time[10] == ' ';
    fmt::print(stderr, "{} {} {} {}{}\n", index, entry.level, entry.target, message, time_ok ? "" : " (bad time)");
  }
}

void log_from_threads(int threads, int records) {
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([t, records] {
      for (int n = 0; n < records; ++n) TAVIK_INFO("thread", "{} {}", t, n);
    });
  }
  for (auto& writer : writers) writer.join();
}

}  // namespace

int main(int argc, char** argv) {
  tavik_logging::init("Orsane");
  std::span<char*> args(argv + 1, static_cast<std::size_t>(argc - 1));
  auto take = [&args]() -> std::string_view {
    TAVIK_ASSERT(!args.empty(), "probe: missing argument");
    std::string_view arg = args.front();
    args = args.subspan(1);
    return arg;
  };
  while (!args.empty()) {
    const std::string_view action = take();
    if (action == "log" || action == "file-only") {
      const Level level = record_level(take());
      const std::string_view target = take();
      const std::string_view message = take();  // taken here: the macro skips its arguments for dropped records
      std::optional<tavik_logging::FileOnlyRecords> file_only;
      if (action == "file-only") file_only.emplace();
      TAVIK_LOG(level, target, "{}", message);
    } else if (action == "level") {
      const std::string_view name = take();
      // Through the registry by identifier, as the inspection server sets it.
      if (auto set = tavik_feature_toggles::set_toggle_from_text("3739f74727bfff4c", name); !set) {
        TAVIK_PANIC("probe: {}", set.error().report());
      }
    } else if (action == "threads") {
      const int threads = std::stoi(std::string(take()));
      const int records = std::stoi(std::string(take()));
      log_from_threads(threads, records);
    } else if (action == "state") {
      print_state();
    } else if (action == "history") {
      print_history();
    } else if (action == "init") {
      tavik_logging::init("Orsane");
    } else if (action == "panic") {
      tavik_panic(take());
    } else {
      TAVIK_PANIC("probe: unknown action '{}'", action);
    }
  }
  return 0;
}
