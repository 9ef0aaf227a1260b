/*
 * Turns an application error into what the user sees: a dialog, a line on standard error, a log
 * record and a return code. run_entry sorts the error by its variant case, takes user wording from
 * user_message or falls back to the full cause chain, and passes an ErrorDialog to the supplied
 * services. show_error_dialog then adds the recent log lines and a footer and opens an SDL message
 * box. Panics take the same ErrorDialog route through the hook, and unsupported devices get a
 * picture window with its own event loop.
 */
#include "orsane_app/entry.hpp"

#include <SDL2/SDL.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "orsane_app/build.hpp"
#include "orsane_app/startup.hpp"
#include "orsane_app/window_icon.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_logging/log_history.hpp"
#include "tavik_logging/logging.hpp"

namespace orsane_app {

namespace init = orsane_core::init_error;
namespace runtime = orsane_core::runtime_error;

namespace {

// Joins the error and its causes, numbered from 0 in the order sources() gives them. An error "A"
// with causes "B" and "C" gives "A", a blank line, "Caused by:", then "    0: B" and "    1: C".
// Without causes the text is just "A".
std::string full_form(const orsane_core::AppError& error) {
  std::string text = error.to_string();
  const std::vector<std::string> causes = error.sources();
  if (!causes.empty()) {
    text += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes.size(); ++i) text += fmt::format("\n    {}: {}", i, causes[i]);
  }
  return text;
}

// Unwraps two nested variants and returns null when either holds another case. The result points
// into the error, so it must not outlive it.
const init::InvalidCliArgs* invalid_cli_args(const orsane_core::RunError& error) {
  const auto* init_case = std::get_if<orsane_core::AppError::Init>(&error.app_error().value());
  return init_case != nullptr ? std::get_if<init::InvalidCliArgs>(&init_case->error.value()) : nullptr;
}

bool unsupported_devices(const orsane_core::RunError& error) {
  const auto* init_case = std::get_if<orsane_core::AppError::Init>(&error.app_error().value());
  return init_case != nullptr && std::holds_alternative<init::UnsupportedDevices>(init_case->error.value());
}

}  // namespace

// Gives wording meant for the user, or nullopt when there is none. run_entry relies on that
// difference: with a text the dialog is a warning and nothing is reported, without one it is an
// error that shows the full cause chain.
std::optional<std::string> user_message(const orsane_core::RunError& error) {
  const orsane_core::AppError& app = error.app_error();
  if (const auto* init_case = std::get_if<orsane_core::AppError::Init>(&app.value())) {
    const orsane_core::InitError& e = init_case->error;
    // The lambda names its return type because the branches yield a literal, a string and nullopt,
    // while std::visit needs one type for all cases. It captures the wrapper since to_string is
    // called on that, not on the case held.
    return std::visit(
        [&e](const auto& value) -> std::optional<std::string> {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, init::MinimalDriverVersion>) {
            return "Please update GPU drivers to latest version.";
          } else if constexpr (std::is_same_v<T, init::RequestedDeviceNotFound> ||
                               std::is_same_v<T, init::RequestedDeviceUnsupported> ||
                               std::is_same_v<T, init::UnsupportedDevices> ||
                               std::is_same_v<T, init::MissingShaderTarget> ||
                               std::is_same_v<T, init::MultipleInstances> || std::is_same_v<T, init::InvalidCliArgs> ||
                               std::is_same_v<T, init::InvalidBenchmarkConfiguration>) {
            return e.to_string();
          } else {
            // Engine errors of this platform carry no user text (no DirectX requirement here).
            return std::nullopt;
          }
        },
        e.value());
  }
  if (const auto* runtime_case = std::get_if<orsane_core::AppError::Runtime>(&app.value())) {
    const orsane_core::RuntimeError& e = runtime_case->error;
    if (std::holds_alternative<runtime::InvalidBenchmarkConfiguration>(e.value())) return e.to_string();
    if (std::holds_alternative<runtime::Auth>(e.value())) {
      return "User must authenticate in the start menu before running a benchmark";
    }
  }
  return std::nullopt;
}

std::string error_report_text(bool report_sent, std::string_view error) {
  std::string text = "We apologize for the inconvenience.";
  if (report_sent) text += " An error report has been submitted to our support team.";
  return text + "\n\nError: " + std::string(error);
}

// The commit is cut to at most 8 characters, and a shorter one stays whole. tm_year counts from
// 1900, so 125 becomes 2025 as the closing year of the range.
std::string dialog_footer(const tavik_build_info::BuildInfo& build_info) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("Version {} ({}) | \u00a9 2024-{} Vandrel | {:%Y %B %d %H:%M:%S}", build_info.version,
                     build_info.commit.substr(0, 8), local.tm_year + 1900, local);
}

std::string dialog_text(const ErrorDialog& dialog, std::string_view log, std::string_view footer) {
  const char* heading = dialog.is_error ? "The application has encountered an error and needs to close."
                                        : "The application has encountered a warning and needs to close.";
  return fmt::format("{}\n\n{}\n\nLog Messages:\n{}\n\n{}", heading, dialog.message, log, footer);
}

// Formats the newest max_lines entries, oldest first, with no newline at the end. An empty history
// or a limit of 0 gives an empty text.
std::string dialog_log(const tavik_logging::LogHistory& history, std::size_t max_lines) {
  static constexpr std::string_view kLevels[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  const tavik_logging::LogHistory::Reader reader = history.read();
  // Taking the smaller count first keeps the unsigned subtraction from going below base. With base
  // 40 and end 100, a limit of 25 starts at 75, and a limit of 500 starts at 40.
  const std::size_t first = reader.end() - std::min(reader.end() - reader.base(), max_lines);
  std::string text;
  for (std::size_t index = first; index < reader.end(); ++index) {
    const tavik_logging::LogEntry& entry = reader.at(index);
    // Levels run from 1 to 5, so 2 reads index 1, "WARN". A value outside that range is shown as
    // "TRACE" rather than indexing past the table.
    const std::string_view level = entry.level >= 1 && entry.level <= 5 ? kLevels[entry.level - 1] : "TRACE";
    if (!text.empty()) text += '\n';
    text += fmt::format("[{}] {} {}: {}", entry.time, entry.target, level, entry.message);
  }
  return text;
}

void show_error_dialog(const ErrorDialog& dialog, std::FILE* fallback) {
  if (!dialog.show) return;
  // The reader's lock is let go before the box opens: the program logs on while it waits.
  const std::string log = dialog_log(tavik_logging::log_history());
  const std::string text = dialog_text(dialog, log, dialog_footer(program_build_info()));
  // One button carries both default flags, so Return and Escape each close the box.
  const SDL_MessageBoxButtonData close{
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Close"};
  // The box holds bare pointers into the title, text and button, which must all stay alive until
  // SDL_ShowMessageBox returns.
  const SDL_MessageBoxData box{dialog.is_error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING,
                               nullptr,
                               dialog.title.c_str(),
                               text.c_str(),
                               1,
                               &close,
                               nullptr};
  int pressed = 0;
  // Without a display the box cannot open: the text goes where the user can still read it.
  if (SDL_ShowMessageBox(&box, &pressed) != 0) {
    fmt::print(fallback, "{}: {} ({})\n", dialog.title, dialog.message, SDL_GetError());
  }
}

// Handles a failed run and returns 2 for refused command-line arguments, 1 for everything else.
// The special cases must come before the general path, because user_message has a text for them
// too and they would otherwise be handled as ordinary warnings.
int run_entry(const orsane_core::RunError& error, bool show_dialogs, bool headless, const EntryServices& services) {
  // Headless overrides the caller's choice. The dialog service is still called, with show set to
  // false, which show_error_dialog answers by returning at once.
  if (headless) show_dialogs = false;
  const std::optional<std::string> user_text = user_message(error);
  const std::string title = user_text ? "Warning" : "Error";

  if (unsupported_devices(error)) {
    // Not logged and not reported: the picture tells the user what is missing.
    if (show_dialogs) {
      if (auto shown = services.show_unsupported_gpu(); !shown) {
        TAVIK_PANIC("failed to show the unsupported GPU window: {}", shown.error());
      }
    }
    fmt::print(services.standard_error, "Error: {}\n", error.app_error().to_string());
    return 1;
  }
  // Each fatal message reaches the terminal once, as the line on standard
  // error below; the log keeps it in its file.
  const tavik_logging::FileOnlyRecords file_only;
  if (const init::InvalidCliArgs* refused = invalid_cli_args(error)) {
    TAVIK_ERROR(kEntryLogTarget, "{}", refused->parser_error);
    services.show_dialog({"Warning", refused->parser_error, false, show_dialogs});
    fmt::print(services.standard_error, "{}\n", refused->parser_error);
    return 2;
  }
  const std::string full = full_form(error.app_error());
  TAVIK_ERROR(kEntryLogTarget, "{}", full);
  // One flag decides both the dialog's sentence about a report and the call to the service, so the
  // two agree. An empty report function counts as no reporting.
  const bool reported = !user_text && static_cast<bool>(services.report);
  services.show_dialog(
      {title, user_text ? *user_text : error_report_text(reported, full), !user_text.has_value(), show_dialogs});
  if (reported) services.report(full);
  fmt::print(services.standard_error, "Error: {}\n", full);
  return 1;
}

std::expected<void, std::string> show_unsupported_gpu_window() {
  // Decoding comes before SDL starts, so this early return has nothing to release.
  auto picture = orsane_integrations::load_window_icon(unsupported_gpu_png());
  if (!picture) return std::unexpected(std::string("the unsupported GPU picture cannot be decoded"));
  const WindowIcon icon = window_icon();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(std::string(SDL_GetError()));
  std::string failure;
  SDL_Window* window =
      SDL_CreateWindow("Whoops!", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(picture->width),
                       static_cast<int>(picture->height), SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  // SDL borrows these pixels instead of copying them, so the picture must outlive the surface; the
  // same holds for the icon below. The pitch is 4 bytes per pixel: a 600-pixel row takes 2400
  // bytes.
  SDL_Surface* image = SDL_CreateRGBSurfaceWithFormatFrom(picture->rgba.data(), static_cast<int>(picture->width),
                                                          static_cast<int>(picture->height), 32,
                                                          static_cast<int>(picture->width * 4), SDL_PIXELFORMAT_RGBA32);
  SDL_Surface* icon_surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(icon.rgba.data()), static_cast<int>(icon.width), static_cast<int>(icon.height), 32,
      static_cast<int>(icon.width * 4), SDL_PIXELFORMAT_RGBA32);
  if (window == nullptr || image == nullptr || icon_surface == nullptr) {
    // The text is copied now because the clean-up calls below may change SDL's last error.
    failure = SDL_GetError();
  } else {
    SDL_SetWindowIcon(window, icon_surface);
    // Scaled to whatever client area the window got; SDL converts to the window's pixel format.
    const auto draw = [&] {
      // Fetched anew for each drawing, since resizing the window invalidates its earlier surface.
      // The window owns it, so it is not freed here.
      SDL_Surface* target = SDL_GetWindowSurface(window);
      if (target == nullptr || SDL_BlitScaled(image, nullptr, target, nullptr) != 0 ||
          SDL_UpdateWindowSurface(window) != 0) {
        failure = SDL_GetError();
      }
    };
    draw();
    SDL_Event event;
    // Blocks between events. A failed redraw fills the failure text, which ends the loop and
    // becomes the returned error.
    while (failure.empty() && SDL_WaitEvent(&event) != 0) {
      if (event.type == SDL_QUIT) break;
      if (event.type != SDL_WINDOWEVENT || event.window.windowID != SDL_GetWindowID(window)) continue;
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) break;
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) draw();
    }
  }
  if (icon_surface != nullptr) SDL_FreeSurface(icon_surface);
  if (image != nullptr) SDL_FreeSurface(image);
  if (window != nullptr) SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

// Puts the crash dialog in front of the hook already installed, which still runs afterwards.
// Installing twice therefore chains: the newer dialog is shown first, then the older one. The
// dialog setting is fixed at installation.
void install_panic_hook(bool show_dialogs, std::function<void(const ErrorDialog&)> show_dialog) {
  tavik_foundation::PanicHook previous = tavik_foundation::take_panic_hook();
  tavik_foundation::set_panic_hook([previous = std::move(previous), show_dialogs,
                                    show_dialog = std::move(show_dialog)](const tavik_foundation::PanicInfo& info) {
    const std::string_view message = info.message.empty() ? std::string_view("<no message>") : info.message;
    show_dialog({"Application Crash", error_report_text(true, message), true, show_dialogs});
    // There may have been no earlier hook, and calling an empty one would throw inside the panic.
    if (previous) previous(info);
  });
}

}  // namespace orsane_app
