#pragma once
// The crash reporter's breadcrumb trail: the newest log records that passed the
// logger's filter, kept so a crash report can show what led up to it. Only the
// trail exists so far; the reporter that sends it (and its panic hook) is not
// built yet, so nothing here leaves the process.
//
// Thread safety: breadcrumbs may be added and read from any thread; one lock
// guards the trail.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/log.hpp"

namespace tavik_telemetry {

// How many breadcrumbs a report carries; older ones are dropped first.
inline constexpr std::size_t kMaxBreadcrumbs = 100;

struct Breadcrumb {
  tavik_foundation::log::Level level;
  std::string target;
  std::string message;
};

// Never fails; when the trail is full the oldest breadcrumb makes room.
void add_breadcrumb(tavik_foundation::log::Level level, std::string_view target, std::string_view message);

// The trail, oldest first.
std::vector<Breadcrumb> breadcrumbs();

}  // namespace tavik_telemetry
