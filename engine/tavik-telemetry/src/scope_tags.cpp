#include "tavik_telemetry/scope_tags.hpp"

#include <mutex>

#include "tavik_telemetry/redact.hpp"

namespace tavik_telemetry {

namespace {
struct Scope {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> tags;
};
Scope& scope() {
  static Scope instance;
  return instance;
}
}  // namespace

void set_tag(std::string_view key, std::string_view value) {
  std::string kept = redact_secrets(value);
  std::lock_guard lock(scope().mutex);
  scope().tags.insert_or_assign(std::string(key), std::move(kept));
}

void remove_tag(std::string_view key) {
  std::lock_guard lock(scope().mutex);
  if (const auto found = scope().tags.find(key); found != scope().tags.end()) scope().tags.erase(found);
}

std::map<std::string, std::string, std::less<>> scope_tags() {
  std::lock_guard lock(scope().mutex);
  return scope().tags;
}

}  // namespace tavik_telemetry
