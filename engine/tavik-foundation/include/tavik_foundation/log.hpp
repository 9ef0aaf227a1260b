#pragma once
// The leveled-logging facility every component writes through. Records carry a
// level and a target (the emitting library's snake-case name, or a module path
// such as `orsane::entry`). One logger per process is installed, once, by
// `tavik_logging`; until then, and for records above the maximum level, the
// macros cost one atomic load and format nothing.
//
// Thread safety: records may be written from any thread; the installed logger
// is responsible for serialising its outputs.

#include <fmt/core.h>

#include <cstdint>
#include <memory>
#include <source_location>
#include <string_view>
#include <utility>

namespace tavik_foundation::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::source_location location;
};

class Logger {
 public:
  virtual ~Logger() = default;
  // Decides from target and level alone; records it rejects are never formatted.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
};

// Installs the process's logger. Fails (returns false, dropping `logger`) when
// one is already installed; an installed logger lives until the process ends.
bool set_logger(std::unique_ptr<Logger> logger);
Logger* logger();

// The facility's maximum level, Off until a logger sets it.
void set_max_level(LevelFilter filter);
LevelFilter max_level();

inline bool passes_max_level(Level level) {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(max_level());
}

// True when a record of this level and target would be written.
inline bool enabled(Level level, std::string_view target) {
  if (!passes_max_level(level)) return false;
  Logger* installed = logger();
  return installed != nullptr && installed->enabled(level, target);
}

template <typename... Args>
void write(Level level, std::string_view target, std::source_location location, fmt::format_string<Args...> format,
           Args&&... args) {
  const std::string message = fmt::format(format, std::forward<Args>(args)...);
  logger()->log(Record{level, target, message, location});
}

}  // namespace tavik_foundation::log

#define TAVIK_LOG(level, target, ...)                                                                    \
  do {                                                                                                   \
    if (::tavik_foundation::log::enabled((level), (target))) {                                           \
      ::tavik_foundation::log::write((level), (target), ::std::source_location::current(), __VA_ARGS__); \
    }                                                                                                    \
  } while (false)

#define TAVIK_ERROR(target, ...) TAVIK_LOG(::tavik_foundation::log::Level::Error, target, __VA_ARGS__)
#define TAVIK_WARN(target, ...) TAVIK_LOG(::tavik_foundation::log::Level::Warn, target, __VA_ARGS__)
#define TAVIK_INFO(target, ...) TAVIK_LOG(::tavik_foundation::log::Level::Info, target, __VA_ARGS__)
#define TAVIK_DEBUG(target, ...) TAVIK_LOG(::tavik_foundation::log::Level::Debug, target, __VA_ARGS__)
#define TAVIK_TRACE(target, ...) TAVIK_LOG(::tavik_foundation::log::Level::Trace, target, __VA_ARGS__)
