#pragma once
// The crash reporter's breadcrumb trail: what led up to a crash. Two kinds of
// breadcrumb: log breadcrumbs (every log record that passed the logger's
// filter) and engine breadcrumbs (a key with a JSON value, such as the build
// information or the command line). Texts are redacted of tokens and keys
// before they are kept, so the trail never holds a secret in clear.
//
// Thread safety: breadcrumbs may be added and read from any thread; one lock
// guards the trail.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavik_foundation/log.hpp"

namespace tavik_telemetry {

// How many breadcrumbs a report carries; older ones are dropped first.
inline constexpr std::size_t kMaxBreadcrumbs = 100;

struct Breadcrumb {
  tavik_foundation::log::Level level;
  std::string target;                     // the log record's target, or the engine breadcrumb's key
  std::string message;                    // empty for engine breadcrumbs
  std::string type = "log";               // "log", or "default" for engine breadcrumbs
  nlohmann::ordered_json data = nullptr;  // engine breadcrumbs: {key: value}
  double timestamp = 0;                   // seconds since the Unix epoch

  // The crash-report form: {"type", "category", "level", "message"?, "data"?, "timestamp"}.
  nlohmann::ordered_json to_json() const;
};

// A log breadcrumb. Never fails; when the trail is full the oldest breadcrumb makes room.
void add_breadcrumb(tavik_foundation::log::Level level, std::string_view target, std::string_view message);

// An engine breadcrumb: category `key`, data {key: value}.
void add_breadcrumb(std::string_view key, const nlohmann::ordered_json& value);

// The trail, oldest first.
std::vector<Breadcrumb> breadcrumbs();

}  // namespace tavik_telemetry
