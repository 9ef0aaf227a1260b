#pragma once
// The program's two small links to the desktop: opening a web address in the
// user's browser (`xdg-open`), and asking where to save a file with the
// desktop's save dialog (`zenity`). Programs are started with an argument
// vector, never through a shell, so nothing in an address or a name is
// interpreted. Both run on the calling thread; `open_url` returns once the
// opener has started, `file_dialog` blocks until the user closes the dialog.
// Messages go to the log target "orsane::browser".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tavik_foundation/chained_error.hpp>

namespace orsane_integrations {

// Inside Steam's runtime a browser the program starts may not reach the
// user's desktop, so addresses go to the Steam client first: yes when
// "container" is exactly "pressure-vessel", or else when "STEAM_RUNTIME" is
// set at all (even empty). Arguments are the variables' values, null when unset.
bool is_steam_runtime(const char* container, const char* steam_runtime);

// Only "http" and "https" addresses (scheme in any letter case) are opened;
// anything else could make the desktop run a program or open a local file.
bool is_web_address(std::string_view url);

// Opens the address; never fails towards the caller. Inside Steam's runtime
// "steam://openurl/{url}" is opened first; when that cannot start, the plain
// address goes to the default browser. A failure there is logged as
// "Failed to open URL in browser: {url} ({error})".
void open_url(const std::string& url);

// The one file type the save dialog offers.
struct FileDialogFilter {
  std::string name;       // "Orsane Benchmark Results"
  std::string extension;  // "zip", without a dot; also the default extension
};

// The chosen path, nothing when the user cancelled, or the error of the step
// that failed ("Failed to create file dialog", "Dialog show failed") with the
// system's reason as its cause. The dialog starts in "Orsane" under the
// user's Documents folder, which it creates (not its parents).
std::expected<std::optional<std::filesystem::path>, tavik_foundation::ChainedError> file_dialog(
    const std::string& title, const std::string& default_file_name, const FileDialogFilter& filter);

}  // namespace orsane_integrations
