#include "tavik_telemetry/breadcrumbs.hpp"

#include <chrono>
#include <deque>
#include <mutex>

#include "tavik_telemetry/redact.hpp"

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

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void push(Breadcrumb crumb) {
  Trail& t = trail();
  std::lock_guard lock(t.mutex);
  if (t.entries.size() == kMaxBreadcrumbs) t.entries.pop_front();
  t.entries.push_back(std::move(crumb));
}

std::string_view level_text(tavik_foundation::log::Level level) {
  using tavik_foundation::log::Level;
  switch (level) {
    case Level::Error: return "error";
    case Level::Warn: return "warning";
    case Level::Info: return "info";
    default: return "debug";
  }
}

}  // namespace

nlohmann::ordered_json Breadcrumb::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["type"] = type;
  out["category"] = target;
  out["level"] = level_text(level);
  if (!message.empty()) out["message"] = message;
  if (!data.is_null()) out["data"] = data;
  out["timestamp"] = timestamp;
  return out;
}

void add_breadcrumb(tavik_foundation::log::Level level, std::string_view target, std::string_view message) {
  push(Breadcrumb{level, std::string(target), redact_secrets(message), "log", nullptr, now_seconds()});
}

void add_breadcrumb(std::string_view key, const nlohmann::ordered_json& value) {
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data[std::string(key)] = redact_json(value);
  push(Breadcrumb{tavik_foundation::log::Level::Info, std::string(key), {}, "default", std::move(data), now_seconds()});
}

std::vector<Breadcrumb> breadcrumbs() {
  Trail& t = trail();
  std::lock_guard lock(t.mutex);
  return {t.entries.begin(), t.entries.end()};
}

}  // namespace tavik_telemetry
