#include "tavik_telemetry/breadcrumbs.hpp"

#include <deque>
#include <mutex>

namespace tavik_telemetry {
namespace {

struct Trail {
  std::mutex mutex;
  std::deque<Breadcrumb> entries;
};

// Function-local so records logged during static initialisation find it built.
Trail& trail() {
  static Trail instance;
  return instance;
}

}  // namespace

void add_breadcrumb(tavik_foundation::log::Level level, std::string_view target, std::string_view message) {
  Breadcrumb crumb{level, std::string(target), std::string(message)};
  Trail& t = trail();
  std::lock_guard lock(t.mutex);
  if (t.entries.size() == kMaxBreadcrumbs) t.entries.pop_front();
  t.entries.push_back(std::move(crumb));
}

std::vector<Breadcrumb> breadcrumbs() {
  Trail& t = trail();
  std::lock_guard lock(t.mutex);
  return {t.entries.begin(), t.entries.end()};
}

}  // namespace tavik_telemetry
