#pragma once
// The crash reporter's current scope: short key-value tags attached to every
// crash report (which build, which GPU, which settings, which screen), and
// files every crash report carries (such as a description of the device).
// Setting a key replaces its value; removing it deletes it. Tag values are
// redacted of tokens and keys before they are kept; attachments are redacted
// when a report carries them.
//
// Thread safety: the scope may be changed and read from any thread; one lock
// guards it, so a report carries either the old or the new value.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_telemetry {

struct Attachment {
  std::string file_name;
  std::string content_type;
  std::string bytes;
  // The envelope item's "attachment_type"; empty: a plain attachment.
  std::string attachment_type = {};
};

void set_tag(std::string_view key, std::string_view value);
void remove_tag(std::string_view key);
// A copy of the scope's tags, ordered by key.
std::map<std::string, std::string, std::less<>> scope_tags();

// Adds a file to the scope, replacing one of the same file name.
void set_attachment(Attachment attachment);
void remove_attachment(std::string_view file_name);
// A copy of the scope's attachments, in the order they were first set.
std::vector<Attachment> scope_attachments();

}  // namespace tavik_telemetry
