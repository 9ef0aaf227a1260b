#pragma once
// Deep links: "orsane://" links from the score service start this program with
// the link as its only argument. At every interactive start of the program
// (not a command-line run, not a test build) it writes its desktop entry
// "orsane.desktop" into $XDG_DATA_HOME/applications (fallback
// ~/.local/share/applications), pointing at the running executable, and makes
// it the default handler of x-scheme-handler/orsane with `xdg-mime`, so the
// last copy started is the one links open. Main thread, before the window.

#include <expected>
#include <filesystem>
#include <string>

namespace orsane_integrations {

// The desktop entry for `executable`. The path is quoted as an Exec argument
// (backslash before '"', '`', '$' and '\', then backslashes doubled and '%'
// written '%%' as the value rules ask), followed by the link placeholder %u.
// A path holding '%' is started through "/usr/bin/env": launchers look the
// program up before they unescape "%%" and would not find it.
// Error: the path holds a line break or another control character, which no
// desktop entry can carry.
std::expected<std::string, std::string> desktop_entry(const std::filesystem::path& executable);

// Writes the entry and registers it; the first failing step is the error.
// Logs "Registered orsane:// URL protocol handler for: {path}" under the target
// "orsane::deep_link" when done.
std::expected<void, std::string> register_url_protocol(const std::filesystem::path& executable);

// What start-up calls: registers, and on failure logs the warning
// "Failed to register URL protocol handler: {error}" under "orsane" and goes on.
void register_url_protocol_or_warn(const std::filesystem::path& executable);

// Whether this start registers: an interactive start (no run subcommand) of
// the program itself, the executable named "orsane"; test builds have names
// of their own. A command-line run leaves the desktop as it found it.
bool registers_url_protocol(const std::filesystem::path& executable, bool interactive);

}  // namespace orsane_integrations
