#include "orsane_integrations/browser.hpp"

#include <cstdlib>
#include <cstring>

#include "program.hpp"
#include "tavik_foundation/desktop.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_integrations {

namespace {

constexpr std::string_view kTarget = "orsane::browser";
constexpr std::chrono::seconds kUserDirTimeLimit{5};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

std::string trim_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The user's Documents folder as the desktop names it; empty when unknown.
std::filesystem::path documents_folder() {
  auto answer = run_program({"xdg-user-dir", "DOCUMENTS"}, kUserDirTimeLimit);
  if (!answer || answer->exit_code != 0) return {};
  return trim_line_end(std::move(answer->output));
}

}  // namespace

bool is_steam_runtime(const char* container, const char* steam_runtime) {
  if (container != nullptr && std::strcmp(container, "pressure-vessel") == 0) return true;
  return steam_runtime != nullptr;
}

bool is_web_address(std::string_view url) {
  return starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://");
}

void open_url(const std::string& url) {
  if (!is_web_address(url)) {
    TAVIK_ERROR(kTarget, "Failed to open URL in browser: {} ({})", url, "only http and https addresses are opened");
    return;
  }
  if (is_steam_runtime(std::getenv("container"), std::getenv("STEAM_RUNTIME"))) {
    if (tavik_foundation::open_on_desktop("steam://openurl/" + url)) return;
  }
  if (auto opened = tavik_foundation::open_on_desktop(url); !opened) {
    TAVIK_ERROR(kTarget, "Failed to open URL in browser: {} ({})", url, opened.error());
  }
}

std::expected<std::optional<std::filesystem::path>, tavik_foundation::ChainedError> file_dialog(
    const std::string& title, const std::string& default_file_name, const FileDialogFilter& filter) {
  using tavik_foundation::ChainedError;
  std::filesystem::path proposed = default_file_name;
  if (const std::filesystem::path documents = documents_folder(); !documents.empty()) {
    const std::filesystem::path folder = documents / "Orsane";
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
    proposed = folder / default_file_name;
  }
  const std::string pattern = "*." + filter.extension;
  auto shown = run_program({"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=" + title,
                            "--filename=" + proposed.string(), "--file-filter=" + filter.name + " | " + pattern},
                           std::nullopt);
  if (!shown) return std::unexpected(ChainedError("Failed to create file dialog", ChainedError(shown.error())));
  // zenity ends with 1 when the user cancels or closes the dialog.
  if (shown->exit_code == 1) return std::nullopt;
  if (shown->exit_code != 0) {
    return std::unexpected(ChainedError(
        "Dialog show failed", ChainedError("the dialog ended with status " + std::to_string(shown->exit_code))));
  }
  std::filesystem::path chosen = trim_line_end(std::move(shown->output));
  if (chosen.empty()) {
    return std::unexpected(ChainedError("Failed to get result", ChainedError("the dialog named no file")));
  }
  if (!chosen.has_extension() && !filter.extension.empty()) chosen += "." + filter.extension;
  return chosen;
}

}  // namespace orsane_integrations
