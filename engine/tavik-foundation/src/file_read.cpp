/*
 * Reads a whole regular file into a string or a byte vector, refusing one that holds more than the
 * caller's limit. Both public functions are the same template with a different buffer. The path is
 * resolved once, by `open`; type, size and content then all come from that descriptor, so
 * replacing the path meanwhile cannot mix two files.
 */
#include "tavik_foundation/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tavik_foundation {
namespace {

template <class Buffer>
std::expected<Buffer, FileReadError> read_bounded(const std::filesystem::path& path, std::uint64_t max_bytes) {
  using Kind = FileReadError::Kind;
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check below
  // can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(FileReadError{error == ENOENT ? Kind::Missing : Kind::Unreadable, std::strerror(error)});
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status{};
  if (::fstat(fd, &status) != 0) return std::unexpected(FileReadError{Kind::Unreadable, std::strerror(errno)});
  if (!S_ISREG(status.st_mode))
    return std::unexpected(FileReadError{Kind::NotRegularFile, "the path is not a regular file"});
  const auto too_large = [max_bytes] {
    return std::unexpected(FileReadError{Kind::TooLarge, fmt::format("the file is larger than {} bytes", max_bytes)});
  };
  // Checked before the resize, so an oversized file costs no allocation.
  if (static_cast<std::uint64_t>(status.st_size) > max_bytes) return too_large();
  Buffer bytes;
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  // One byte past the expected end tells a file that grew since `fstat`.
  for (;;) {
    if (done == bytes.size()) {
      // With a limit of 10 and a 10-byte file, the full buffer grows to 11 and the next read gives
      // 0, which ends the loop. Had the file grown, that read would fill byte 11 and this check
      // would refuse it.
      if (bytes.size() > max_bytes) return too_large();
      bytes.resize(bytes.size() + 1);
    }
    const ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(FileReadError{Kind::Unreadable, std::strerror(errno)});
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  if (done > max_bytes) return too_large();
  // Drops the spare byte, and the unfilled tail of a file that shrank after `fstat`.
  bytes.resize(done);
  return bytes;
}

}  // namespace

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes) {
  return read_bounded<std::string>(path, max_bytes);
}

std::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file_bytes(const std::filesystem::path& path,
                                                                                std::uint64_t max_bytes) {
  return read_bounded<std::vector<std::uint8_t>>(path, max_bytes);
}

}  // namespace tavik_foundation
