#include "orsane_integrations/deep_link.hpp"

#include <fmt/format.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>

#include "program.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_integrations {

namespace {

constexpr std::string_view kEntryName = "orsane.desktop";
constexpr std::string_view kSchemeType = "x-scheme-handler/orsane";
constexpr std::chrono::seconds kRegisterTimeLimit{10};

std::filesystem::path data_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') return data;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return {};
}

std::filesystem::path config_home() {
  // As xdg-mime reads it.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] != '\0') return config;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".config";
  }
  return {};
}

// xdg-mime starts a list it creates with an empty line before its group; a
// list that already has the group is edited in place, line for line.
std::expected<void, std::string> start_default_list() {
  const std::filesystem::path folder = config_home();
  if (folder.empty()) return {};
  const std::filesystem::path list = folder / "mimeapps.list";
  std::error_code error;
  // An empty list, as an earlier `touch` leaves, would get the empty line too.
  if (std::filesystem::exists(list, error) && std::filesystem::file_size(list, error) > 0) return {};
  if (error) return {};
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), error.message()));
  std::ofstream out(list, std::ios::binary);
  out << "[Default Applications]\n";
  out.close();
  if (!out) return std::unexpected(fmt::format("could not write {}", list.string()));
  return {};
}

// Quoting of an Exec argument, then the escaping every string value gets.
std::string quoted_exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '%') {
      escaped += "%%";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::expected<std::string, std::string> desktop_entry(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::unexpected(fmt::format("the program path \"{}\" holds a control character", path));
    }
  }
  // GLib looks for the program named by the Exec key before it reads "%%" as
  // a percent sign, so it never finds a program whose path holds one; such a
  // path is handed to env, which GLib finds and which gets the path unescaped.
  const std::string command = path.find('%') == std::string::npos
                                  ? quoted_exec_argument(path)
                                  : fmt::format("/usr/bin/env {}", quoted_exec_argument(path));
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Orsane Benchmark\n"
      "Comment=Orsane Benchmark Challenge URL\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={};\n",
      command, kSchemeType);
}

std::expected<void, std::string> register_url_protocol(const std::filesystem::path& executable) {
  auto entry = desktop_entry(executable);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const std::filesystem::path home = data_home();
  if (home.empty()) return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set"));
  const std::filesystem::path folder = home / "applications";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), error.message()));
  // Written beside and renamed over, so that a program started at the same
  // moment never reads half an entry.
  const std::filesystem::path file = folder / kEntryName;
  const std::filesystem::path written = folder / fmt::format(".{}.{}", kEntryName, ::getpid());
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << *entry;
    out.close();
    if (!out) {
      std::filesystem::remove(written, error);
      return std::unexpected(fmt::format("could not write {}", file.string()));
    }
  }
  std::filesystem::rename(written, file, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(written, ignored);
    return std::unexpected(fmt::format("could not write {}: {}", file.string(), error.message()));
  }
  if (auto started = start_default_list(); !started) return started;
  auto registered =
      run_program({"xdg-mime", "default", std::string(kEntryName), std::string(kSchemeType)}, kRegisterTimeLimit);
  if (!registered) return std::unexpected(std::move(registered.error()));
  if (registered->exit_code != 0) {
    return std::unexpected(fmt::format("xdg-mime ended with status {}", registered->exit_code));
  }
  TAVIK_INFO("orsane::deep_link", "Registered orsane:// URL protocol handler for: {}", executable.string());
  return {};
}

void register_url_protocol_or_warn(const std::filesystem::path& executable) {
  if (auto registered = register_url_protocol(executable); !registered) {
    TAVIK_WARN("orsane", "Failed to register URL protocol handler: {}", registered.error());
  }
}

bool registers_url_protocol(const std::filesystem::path& executable, bool interactive) {
  return interactive && executable.filename() == "orsane";
}

}  // namespace orsane_integrations
