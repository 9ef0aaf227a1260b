#pragma once
// The crash reporter's current scope of tags: short key-value texts attached
// to every crash report (which build, which GPU, which settings, which
// screen). Setting a key replaces its value; removing it deletes it. Values
// are redacted of tokens and keys before they are kept.
//
// Thread safety: tags may be set, removed and read from any thread; one lock
// guards the scope, so a report carries either the old or the new value.

#include <map>
#include <string>
#include <string_view>

namespace tavik_telemetry {

void set_tag(std::string_view key, std::string_view value);
void remove_tag(std::string_view key);
// A copy of the scope's tags, ordered by key.
std::map<std::string, std::string, std::less<>> scope_tags();

}  // namespace tavik_telemetry
