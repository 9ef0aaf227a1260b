/*
 * Reads the Linux sources (/proc, /etc, `uname` and the dynamic loader) into one `SystemInfo` and
 * turns an operating-system record into a line of text. `collect` runs `gather` on its first call
 * and copies that record from then on. `gather` reads whole files and passes their text to the
 * parsers, which share `for_each_field` for splitting lines into keys and values. A source that
 * cannot be read becomes empty text, so its field ends up absent, empty or at a default and the
 * rest of the record is still filled.
 */
#include "orsane_system_info/system_info.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include <link.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <utility>

namespace orsane_system_info {
namespace {

using orsane_highscore_api::Bitness;
using orsane_highscore_api::OsType;
using orsane_highscore_api::OsVersion;

// A file that cannot be opened gives an empty string. Reading to the end of the stream, not by
// file size, matters for /proc, whose files report a size of 0.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result is a view into `text`, so it lives only as long as the text behind it. Blank input
// returns early because the length below needs at least one kept character.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Calls `visit(key, value)` for every "key<sep>value" line.
template <class Visit>
void for_each_field(std::string_view text, char separator, Visit&& visit) {
  // The last line needs no newline. The cut is at the first separator, so a value may hold more of
  // them; lines without one are skipped. "model name\t: AMD EPYC" gives "model name" and "AMD
  // EPYC". `visit` returns false to stop the walk.
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto split = line.find(separator);
    if (split == std::string_view::npos) continue;
    if (!visit(trim(line.substr(0, split)), trim(line.substr(split + 1)))) return;
  }
}

std::string unquote(std::string_view value) {
  // Only one matching pair is removed. The size check keeps a lone quote character from counting
  // as both ends.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// The match is exact and case-sensitive. An id outside the table, the empty one included, counts
// as plain Linux.
OsType os_type_of(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, OsType>, 16> kIds{{
      {"debian", OsType::Debian},
      {"ubuntu", OsType::Ubuntu},
      {"fedora", OsType::Fedora},
      {"arch", OsType::Arch},
      {"linuxmint", OsType::Mint},
      {"manjaro", OsType::Manjaro},
      {"opensuse", OsType::openSUSE},
      {"opensuse-leap", OsType::openSUSE},
      {"opensuse-tumbleweed", OsType::openSUSE},
      {"centos", OsType::CentOS},
      {"rhel", OsType::RedHatEnterprise},
      {"rocky", OsType::RockyLinux},
      {"almalinux", OsType::AlmaLinux},
      {"gentoo", OsType::Gentoo},
      {"nixos", OsType::NixOS},
      {"alpine", OsType::Alpine},
  }};
  for (const auto& [name, type] : kIds) {
    if (name == id) return type;
  }
  return OsType::Linux;
}

OsVersion version_of(std::string_view version_id) {
  if (version_id.empty()) return OsVersion{OsVersion::Unknown{}};
  OsVersion::Semantic semantic;
  std::uint64_t* parts[] = {&semantic.major, &semantic.minor, &semantic.patch};
  std::size_t index = 0;
  const char* at = version_id.data();
  const char* end = version_id.data() + version_id.size();
  while (index < 3) {
    const auto [next, error] = std::from_chars(at, end, *parts[index]);
    if (error != std::errc{}) return OsVersion{OsVersion::Custom{std::string(version_id)}};
    ++index;
    if (next == end) return OsVersion{semantic};
    if (*next != '.') break;
    at = next + 1;
  }
  return OsVersion{OsVersion::Custom{std::string(version_id)}};
}

// Callback of `dl_iterate_phdr`; returning 0 continues to the next object, any other value would
// end the walk.
int add_module(dl_phdr_info* info, std::size_t, void* out) {
  auto& modules = *static_cast<std::vector<LoadedModule>*>(out);
  std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (path.empty()) {
    // The main program and the vDSO come without a path; only the program has a file.
    if (!modules.empty()) return 0;
    std::error_code error;
    // With `error`, a failed read leaves the entry out and does not throw through the loader's
    // walk.
    path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return 0;
  }
  modules.push_back({std::filesystem::path(path).filename().string(), path});
  return 0;
}

std::string host_name() {
  std::array<char, 256> buffer{};
  // `gethostname` may leave a cut name without its terminator; the zeroed last byte, never offered
  // to it, ends the string.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  return buffer.data();
}

SystemInfo gather() {
  SystemInfo info;
  info.loaded_modules = loaded_modules();
  info.host_name = host_name();
  info.cpu_name = parse_cpu_model_name(read_text("/proc/cpuinfo"));
  info.total_memory =
      orsane_highscore_api::memory_size_text(parse_meminfo_total(read_text("/proc/meminfo")).value_or(0));
  info.cpu_info = orsane_highscore_api::CpuInfoData::collect();
  utsname name{};
  // If `uname` fails, the empty machine name leaves architecture and bitness at their defaults.
  const std::string machine = ::uname(&name) == 0 ? name.machine : "";
  info.os_info = parse_os_release(read_text("/etc/os-release"), machine, read_text("/etc/debian_version"));
  info.model_name = std::nullopt;
  info.wine_version = wine_version();
  return info;
}

}  // namespace

std::optional<std::uint64_t> parse_meminfo_total(std::string_view meminfo) {
  std::optional<std::uint64_t> total;
  for_each_field(meminfo, ':', [&](std::string_view key, std::string_view value) {
    if (key != "MemTotal") return true;
    std::uint64_t kib = 0;
    // `from_chars` accepts no leading blanks; `for_each_field` has already trimmed them. For
    // "24675304 kB" the rest is " kB", and the result is 25267511296 bytes. Another unit or a
    // product beyond 64 bits leaves the total absent.
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
    if (error == std::errc{} && trim(std::string_view(rest, value.data() + value.size() - rest)) == "kB" &&
        kib <= UINT64_MAX / 1024) {
      total = kib * 1024;
    }
    return false;
  });
  return total;
}

std::optional<std::string> parse_cpu_model_name(std::string_view cpuinfo) {
  std::optional<std::string> name;
  for_each_field(cpuinfo, ':', [&](std::string_view key, std::string_view value) {
    if (key != "model name") return true;
    name = std::string(value);
    return false;
  });
  return name;
}

OsInfo parse_os_release(std::string_view os_release, std::string_view machine, std::string_view debian_version) {
  std::string id, version_id, codename, variant;
  // The walk covers the whole text, so keys may come in any order and the last of a repeated key
  // wins.
  for_each_field(os_release, '=', [&](std::string_view key, std::string_view value) {
    if (key == "ID") id = unquote(value);
    if (key == "VERSION_ID") version_id = unquote(value);
    if (key == "VERSION_CODENAME") codename = unquote(value);
    if (key == "VARIANT") variant = unquote(value);
    return true;
  });
  OsInfo info;
  info.os_type = os_type_of(id);
  info.version = version_of(version_id);
  const std::string_view point_release = trim(debian_version);
  // The id is needed here, so this must follow the walk. For Debian, "12.11" replaces 12.0.0 with
  // 12.11.0; a point release that is not a plain version keeps the one from os-release.
  if (id == "debian" && !point_release.empty() &&
      point_release.find_first_not_of("0123456789.") == std::string_view::npos &&
      std::holds_alternative<OsVersion::Semantic>(version_of(point_release).value)) {
    info.version = version_of(point_release);
  }
  if (!variant.empty()) info.edition = variant;
  if (!codename.empty()) info.codename = codename;
  if (machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "riscv64") {
    info.bitness = Bitness::X64;
  } else if (machine == "i686" || machine == "i386" || machine.starts_with("armv7")) {
    info.bitness = Bitness::X32;
  }
  if (!machine.empty()) info.architecture = std::string(machine);
  return info;
}

std::vector<LoadedModule> loaded_modules() {
  std::vector<LoadedModule> modules;
  ::dl_iterate_phdr(add_module, &modules);
  return modules;
}

std::optional<std::string> wine_version() { return std::nullopt; }

std::string os_description(const OsInfo& os) {
  std::string text(orsane_highscore_api::os_type_name(os.os_type));
  using Version = orsane_highscore_api::OsVersion;
  std::visit(
      [&](const auto& version) {
        using V = std::decay_t<decltype(version)>;
        if constexpr (std::is_same_v<V, Version::Unknown>) {
          text += " (Unknown version)";
        } else if constexpr (std::is_same_v<V, Version::Semantic>) {
          // All three parts are written, so a version read from "12" shows as "12.0.0".
          text += fmt::format(" {}.{}.{}", version.major, version.minor, version.patch);
        } else if constexpr (std::is_same_v<V, Version::Rolling>) {
          text += " Rolling Release";
          if (version.label) text += fmt::format(" ({})", *version.label);
        } else {
          // Handles the remaining kind, Custom; a new kind without a `text` member would not
          // compile here.
          text += " " + version.text;
        }
      },
      os.version.value);
  if (os.edition) text += fmt::format(" ({})", *os.edition);
  if (os.codename) text += fmt::format(" ({})", *os.codename);
  if (os.bitness != orsane_highscore_api::Bitness::Unknown) {
    text += fmt::format(" [{}]", orsane_highscore_api::bitness_name(os.bitness));
  }
  return text;
}

SystemInfo collect() {
  // Initialised once, even with concurrent callers. If `gather` throws, the next call tries again.
  static const SystemInfo info = gather();
  return info;
}

}  // namespace orsane_system_info
