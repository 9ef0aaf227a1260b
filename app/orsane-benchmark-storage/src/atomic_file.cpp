#include "atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace orsane_benchmark_storage::detail {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<TemporaryFile, std::error_code> TemporaryFile::write(const std::filesystem::path& folder,
                                                                   std::span<const std::uint8_t> bytes) {
  // A leading dot and no "orsane" extension: never listed as a run.
  std::string pattern = (folder / ".partial-run-XXXXXX.tmp").string();
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return std::unexpected(last_error());
  TemporaryFile file{std::filesystem::path(pattern)};
  std::size_t written = 0;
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
  if (::close(fd) != 0) return std::unexpected(last_error());
  return file;
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::expected<void, std::error_code> TemporaryFile::publish_new(const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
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
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace orsane_benchmark_storage::detail
