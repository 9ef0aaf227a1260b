/*
 * Writes bytes to a hidden temporary file and gives it its final name only once they are flushed;
 * it also reads whole files and sweeps up leftovers. A TemporaryFile with a non-empty path_ owns
 * the file on disk: its destructor unlinks it, and both publish methods clear path_ on success to
 * call that off. The name constants serve both to build names and to recognise them in the sweep,
 * so they have to change together. Failed system calls come back as error codes taken from errno.
 */
#include "atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orsane_benchmark_storage::detail {
namespace {

// Has to run before any further system call, as close() may overwrite errno. Error paths below
// therefore save its result first and close afterwards.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A leading dot and no "orsane" extension: never listed as a run. mkstemps
// replaces the six X with letters and digits.
constexpr std::string_view kTemporaryPrefix = ".partial-run-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryRandomLength = 6;

bool is_temporary_name(std::string_view name) {
  // 13 + 6 + 4 = 23 characters, as in ".partial-run-aB3xY9.tmp". Checking the length first keeps
  // prefix and suffix from overlapping and the substr below in range.
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomLength + kTemporarySuffix.size()) return false;
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view random = name.substr(kTemporaryPrefix.size(), kTemporaryRandomLength);
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

std::expected<TemporaryFile, std::error_code> TemporaryFile::write(const std::filesystem::path& folder,
                                                                   std::span<const std::uint8_t> bytes) {
  std::string pattern =
      (folder / fmt::format("{}{}{}", kTemporaryPrefix, std::string(kTemporaryRandomLength, 'X'), kTemporarySuffix))
          .string();
  // mkstemps writes the chosen name back into `pattern`, so the path is taken from it only
  // afterwards. The second argument is the length of the part behind the X characters.
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(kTemporarySuffix.size()));
  if (fd < 0) return std::unexpected(last_error());
  // From here each early return unlinks the file through the destructor; the descriptor still has
  // to be closed by hand.
  TemporaryFile file{std::filesystem::path(pattern)};
  std::size_t written = 0;
  // write() may accept less than asked: if 60 of 100 bytes go through, the next round offers the
  // 40 from offset 60. An empty span skips the loop and gives an empty file.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const std::error_code error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return std::unexpected(last_error());
  return file;
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::error_code> TemporaryFile::publish_new(const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    // The old name is gone after the rename; an empty path_ tells the destructor to leave things
    // alone.
    path_.clear();
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  // File systems without the no-replace rename: a hard link fails just the
  // same when the name is taken.
  if (::link(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  ::unlink(path_.c_str());
  path_.clear();
  return {};
}

std::expected<void, std::error_code> TemporaryFile::publish_replacing(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  path_.clear();
  return {};
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds older_than) {
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 0;
  // On success the listing owns the descriptor and closedir() closes it; only the failure branch
  // closes it directly.
  DIR* listing = ::fdopendir(directory);
  if (listing == nullptr) {
    ::close(directory);
    return 0;
  }
  // With a clock of 1000 and an age of 600 the cutoff is 400: a file changed at 399 goes, one
  // changed at 401 stays.
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(older_than.count());
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    struct stat info{};
    // Looked at without following a link: a link of that name is left alone.
    if (::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_mtime > cutoff) continue;
    // unlinkat never follows a link, so a name swapped for one meanwhile
    // loses only the link.
    if (::unlinkat(directory, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    // Zero means end of file, so an empty file gives an empty vector and not an error.
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace orsane_benchmark_storage::detail
