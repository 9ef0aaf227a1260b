#include "tavik_telemetry/scope_tags.hpp"

#include <algorithm>
#include <mutex>

#include "tavik_telemetry/redact.hpp"

namespace tavik_telemetry {

namespace {
struct Scope {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> tags;
  std::vector<Attachment> attachments;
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

void set_attachment(Attachment attachment) {
  std::lock_guard lock(scope().mutex);
  std::vector<Attachment>& kept = scope().attachments;
  const auto same = std::ranges::find(kept, attachment.file_name, &Attachment::file_name);
  if (same != kept.end()) {
    *same = std::move(attachment);
  } else {
    kept.push_back(std::move(attachment));
  }
}

void remove_attachment(std::string_view file_name) {
  std::lock_guard lock(scope().mutex);
  std::erase_if(scope().attachments, [&](const Attachment& kept) { return kept.file_name == file_name; });
}

std::vector<Attachment> scope_attachments() {
  std::lock_guard lock(scope().mutex);
  return scope().attachments;
}

}  // namespace tavik_telemetry
