/*
 * Reads and writes the offline choice as a small JSON file. Loading passes the text through a size
 * limit, a UTF-8 check and the record codec, and turns any failure except a missing file into
 * offline mode with a warning. Saving sends the codec's text through a temporary file that takes
 * the old file's place only once it is complete.
 */
#include "orsane_client_settings/client_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "orsane_highscore_api/setting_forms.hpp"
#include "tavik_foundation/file_read.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/utf8.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"

namespace orsane_client_settings {
namespace {

namespace fs = std::filesystem;

// Writes `content` to a sibling temporary file, flushes it to disk and renames it over `file`.
std::error_code replace_file(const fs::path& file, std::string_view content) {
  // The temporary file sits in the same directory because a rename is atomic only within one file
  // system. A leftover from an interrupted save is truncated by O_TRUNC.
  const fs::path temporary = fs::path(file).concat(".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  std::size_t written = 0;
  while (written < content.size()) {
    // write() may take fewer bytes than asked, so each round continues at the offset reached so
    // far.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is copied first because close() and unlink() may overwrite it.
      const std::error_code error(errno, std::generic_category());
      ::close(fd);
      ::unlink(temporary.c_str());
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  // The flush must precede the rename; otherwise a crash could leave the final name on a file
  // whose data never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::error_code error(errno, std::generic_category());
    ::unlink(temporary.c_str());
    return error;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const std::error_code error(errno, std::generic_category());
    ::unlink(temporary.c_str());
    return error;
  }
  return {};
}

}  // namespace

fs::path ClientSettings::path() { return tavik_local_persistent_data::directory() / kFileName; }

std::string ClientSettings::to_json() const {
  // The file's form is the score service's setting record, in the codec's pretty form.
  return orsane_highscore_api::record_json::to_pretty_json(orsane_highscore_api::ClientSettings{.offline = offline});
}

std::expected<ClientSettings, std::string> ClientSettings::from_json(std::string_view text) {
  // The file's form is the score service's setting record, read by the strict record codec.
  auto read = orsane_highscore_api::ClientSettings::from_json(text);
  if (!read) return std::unexpected(read.error().to_string());
  return ClientSettings{.offline = read->offline};
}

ClientSettings ClientSettings::load() { return load_from(path()); }

ClientSettings ClientSettings::load_from(const fs::path& file) {
  const auto text = tavik_foundation::read_regular_file(file, kMaxFileBytes);
  // Only a missing file counts as "nothing chosen yet"; other read errors fall through to the
  // offline result below.
  if (!text && text.error().kind == tavik_foundation::FileReadError::Kind::Missing) return {};
  // Starts as an error: the read failure's text, or a placeholder that the next block replaces
  // when there is text to parse.
  std::expected<ClientSettings, std::string> settings = std::unexpected(text ? std::string() : text.error().text);
  if (text) {
    settings =
        tavik_foundation::is_valid_utf8(*text) ? from_json(*text) : std::unexpected(std::string("not valid UTF-8"));
  }
  if (settings) return *settings;
  TAVIK_WARN(kLogTarget, "The client settings in {} are damaged ({}); staying offline until they are saved again",
             file.string(), settings.error());
  return ClientSettings{.offline = true};
}

void ClientSettings::save() const { save_to(path()); }

void ClientSettings::save_to(const fs::path& file) const {
  // A failure here needs no handling of its own: opening the temporary file then fails too, and
  // that error is logged.
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  if (const auto error = replace_file(file, to_json())) {
    TAVIK_WARN(kLogTarget, "Could not save the client settings to {}: {}", file.string(), error.message());
  }
}

// The value in memory changes first, so the choice holds for this session even if saving fails.
void ClientSettings::set_offline(ClientSettings& settings, bool offline) {
  settings.offline = offline;
  settings.save();
}

}  // namespace orsane_client_settings
