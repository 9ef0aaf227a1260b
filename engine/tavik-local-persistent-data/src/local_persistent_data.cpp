/*
 * Builds the path of the per-user data folder, creates the folder and stops the program when that
 * fails. directory() hands the two fixed names to create_directory, which takes a base from
 * per_user_data_base and appends each name once sanitize_component has encoded it. Failures travel
 * up as DirectoryFailure values, and directory() alone turns them into a panic. Nothing is cached,
 * so a changed environment shows at the next call.
 */
#include "tavik_local_persistent_data/local_persistent_data.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/utf8.hpp"

namespace tavik_local_persistent_data {
namespace {

enum class DataDirectoryError {
  NotSupported,            // no base folder for per-user data is known
  InvalidApplicationInfo,  // empty organisation or application component
  CreateFailed,
};

struct DirectoryFailure {
  DataDirectoryError error;
  std::string detail;
};

// Only absolute values count: the XDG base-directory rules say a relative path
// in these variables is invalid and must be ignored.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Used when HOME gives no absolute path. The strings in entry live in the local buffer, so the
// result is a path that holds its own copy.
std::optional<std::filesystem::path> home_from_password_database() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// The first hit wins: XDG_DATA_HOME is used as it stands, while a home folder gets .local/share
// appended. HOME=/home/u without XDG_DATA_HOME gives /home/u/.local/share.
std::expected<std::filesystem::path, DirectoryFailure> per_user_data_base() {
  if (auto xdg = absolute_env_path("XDG_DATA_HOME")) return *xdg;
  std::optional<std::filesystem::path> home = absolute_env_path("HOME");
  if (!home) home = home_from_password_database();
  if (!home) {
    return std::unexpected(DirectoryFailure{DataDirectoryError::NotSupported,
                                            "no per-user data folder: neither XDG_DATA_HOME nor HOME is set"});
  }
  return *home / ".local" / "share";
}

std::expected<std::filesystem::path, DirectoryFailure> create_directory(std::string_view organisation,
                                                                        std::string_view application) {
  // An empty name would add no folder level, so the data would land in a parent folder.
  if (organisation.empty() || application.empty()) {
    return std::unexpected(
        DirectoryFailure{DataDirectoryError::InvalidApplicationInfo, "organisation and application must not be empty"});
  }
  auto base = per_user_data_base();
  if (!base) return std::unexpected(base.error());
  std::filesystem::path path = *base / sanitize_component(organisation) / sanitize_component(application);
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // create_directories reports no error for an existing directory, but also none
  // when the last component exists as a file; check what is really there.
  if (!error && !std::filesystem::is_directory(path, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    return std::unexpected(DirectoryFailure{DataDirectoryError::CreateFailed,
                                            fmt::format("cannot create \"{}\": {}", path.string(), error.message())});
  }
  return path;
}

// The comma is not kept: a literal one becomes ,44, and so cannot pass for the start of an encoded
// character.
bool is_kept(char32_t c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == ' ' || c == '-' || c == '_') return true;
  return c == '.' && !first;
}

}  // namespace

std::string sanitize_component(std::string_view component) {
  std::string result;
  result.reserve(component.size());
  std::size_t index = 0;
  bool first = true;
  // The loop relies on decode_code_point to move index forward, for a malformed byte too; nothing
  // else here does.
  while (index < component.size()) {
    // A malformed byte stands for U+FFFD on its own, so no input can make the
    // sanitiser skip characters.
    const char32_t c = tavik_foundation::decode_code_point(component, index).value_or(U'\uFFFD');
    if (is_kept(c, first)) {
      result.push_back(static_cast<char>(c));
    } else {
      // For ".." the first dot is written as ,46, and the second is kept, giving ",46,.", so a
      // component never remains a reference to the parent folder.
      fmt::format_to(std::back_inserter(result), ",{},", static_cast<std::uint32_t>(c));
    }
    first = false;
  }
  return result;
}

std::filesystem::path directory() {
  auto path = create_directory(kOrganisation, kApplication);
  if (!path) TAVIK_PANIC("called `unwrap()` on an error value: {}", path.error().detail);
  return *std::move(path);
}

std::filesystem::path engine_data_dir() { return std::filesystem::path("."); }

}  // namespace tavik_local_persistent_data
