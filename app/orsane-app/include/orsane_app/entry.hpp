#pragma once
// How the program ends badly: the error with which start-up or the run ended
// is logged, shown (a "Warning" for what the user can fix, an "Error" with an
// apology otherwise), reported to the crash reporter when it is a real fault,
// and turned into the exit status; a panic on any thread shows the
// "Application Crash" dialog first. Dialogs are SDL message boxes with the log
// and a footer appended; without a display, or for a command-line run, the
// text goes to standard error instead.

#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orsane_core/app_error.hpp"
#include "tavik_build_info/build_info.hpp"
#include "tavik_logging/log_history.hpp"

namespace orsane_app {

struct ErrorDialog {
  std::string title;  // "Error", "Warning" or "Application Crash"
  std::string message;
  bool is_error = true;
  bool show = true;  // false: nothing is shown
};

// The short text of an error the user can fix; none for a real fault.
std::optional<std::string> user_message(const orsane_core::RunError& error);

// "We apologize for the inconvenience.", the report sentence when one was
// sent, a blank line and "Error: " with the error.
std::string error_report_text(bool report_sent, std::string_view error);

// "Version 0.1.0 (0123abcd) | © 2024-<year> Vandrel | 2026 October 26 18:41:30".
std::string dialog_footer(const tavik_build_info::BuildInfo& build_info);

// The message box text: the heading, the message, the log and the footer.
std::string dialog_text(const ErrorDialog& dialog, std::string_view log, std::string_view footer);

// Blocks until the user closes the box; without a display the text goes to `fallback`.
void show_error_dialog(const ErrorDialog& dialog, std::FILE* fallback = stderr);

// The dialog's log section: the last `max_lines` records this process logged,
// "[time] target LEVEL: message" each, without colour codes.
std::string dialog_log(const tavik_logging::LogHistory& history, std::size_t max_lines = 40);

// The "Whoops!" window with the unsupported-GPU picture, until the user closes it.
std::expected<void, std::string> show_unsupported_gpu_window();

struct EntryServices {
  std::function<void(const ErrorDialog&)> show_dialog = [](const ErrorDialog& d) { show_error_dialog(d); };
  std::function<std::expected<void, std::string>()> show_unsupported_gpu = show_unsupported_gpu_window;
  // Hands a real fault to the crash reporter.
  std::function<void(std::string_view)> report;
  std::FILE* standard_error = stderr;
};

// Logs, shows and reports the error in that order and returns the exit status:
// 2 for command-line arguments the kiosk-mode parser refused, 1 otherwise.
// `headless` (no window to show dialogs over) suppresses the dialogs.
int run_entry(const orsane_core::RunError& error, bool show_dialogs, bool headless, const EntryServices& services);

// Shows the "Application Crash" dialog for every panic (when `show_dialogs`),
// then runs the hook installed before.
void install_panic_hook(
    bool show_dialogs,
    std::function<void(const ErrorDialog&)> show_dialog = [](const ErrorDialog& d) { show_error_dialog(d); });

}  // namespace orsane_app
