#include "orsane_result_files/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <tavik_foundation/log.hpp>

#include "log_target.hpp"
#include "orsane_result_files/unfinished_files.hpp"

namespace orsane_result_files {
namespace {

WriteError output_io_error(std::string_view operation, const std::filesystem::path& path, int error_number) {
  return WriteError{WriteError::Kind::Io,
                    fmt::format("{} \"{}\": {}", operation, path.string(), std::strerror(error_number))};
}

// Beside the target so that the rename never crosses a file system; the
// process id keeps two programs writing the same target apart.
std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  auto name = path.filename().string();
  return path.parent_path() / fmt::format(".{}.{}.partial", name, ::getpid());
}

std::expected<int, WriteError> create_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(output_io_error("Could not create", path, errno));
  return fd;
}

std::expected<void, WriteError> write_all(int fd, const std::filesystem::path& path, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(output_io_error("Could not write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Data must be on disk before the rename makes them visible, or a crash could
// leave the target name on an empty file.
std::expected<void, WriteError> sync_and_rename(int fd, const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  if (::fsync(fd) != 0) return std::unexpected(output_io_error("Could not sync", from, errno));
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(output_io_error("Could not rename into", to, errno));
  return {};
}

void remove_quietly_logged(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    TAVIK_WARN(kLogTarget, "Could not remove the unfinished file \"{}\": {}", path.string(), std::strerror(errno));
  }
}

WriteError withdraw_error(std::size_t bytes, std::uint64_t written) {
  return WriteError{WriteError::Kind::Data, fmt::format("cannot take back {} bytes of the {} written", bytes, written)};
}

}  // namespace

std::expected<void, WriteError> MemoryOutput::write(std::string_view bytes) {
  target_->append(bytes);
  return {};
}

std::expected<void, WriteError> MemoryOutput::withdraw(std::size_t bytes) {
  if (bytes > target_->size()) return std::unexpected(withdraw_error(bytes, target_->size()));
  target_->resize(target_->size() - bytes);
  return {};
}

LazyFile::LazyFile(std::filesystem::path path) : path_(std::move(path)), temporary_(temporary_path_for(path_)) {}

LazyFile::~LazyFile() {
  if (fd_ < 0) return;
  if (!published_) {
    remove_quietly_logged(temporary_);
    forget_unfinished_file(temporary_);
  }
  if (::close(fd_) != 0) {
    // Nobody is left to return this to; the log is the only place it can go.
    TAVIK_ERROR(kLogTarget, "Could not close \"{}\": {}", path_.string(), std::strerror(errno));
  }
}

std::expected<void, WriteError> LazyFile::open() {
  if (fd_ >= 0) return {};
  note_unfinished_file(temporary_);
  auto fd = create_file(temporary_);
  if (!fd) {
    forget_unfinished_file(temporary_);
    return std::unexpected(fd.error());
  }
  fd_ = *fd;
  return {};
}

std::expected<void, WriteError> LazyFile::write(std::string_view bytes) {
  if (auto opened = open(); !opened) return opened;
  return write_all(fd_, published_ ? path_ : temporary_, bytes);
}

std::expected<void, WriteError> LazyFile::flush() {
  if (auto opened = open(); !opened) return opened;
  if (published_) return {};
  if (auto renamed = sync_and_rename(fd_, temporary_, path_); !renamed) return renamed;
  forget_unfinished_file(temporary_);
  published_ = true;
  return {};
}

std::expected<void, WriteError> LazyFile::withdraw(std::size_t bytes) {
  if (auto opened = open(); !opened) return opened;
  const std::filesystem::path& name = published_ ? path_ : temporary_;
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return std::unexpected(output_io_error("Could not seek in", name, errno));
  if (static_cast<std::uint64_t>(end) < bytes) return std::unexpected(withdraw_error(bytes, end));
  const off_t kept = end - static_cast<off_t>(bytes);
  if (::ftruncate(fd_, kept) != 0) return std::unexpected(output_io_error("Could not shorten", name, errno));
  if (::lseek(fd_, kept, SEEK_SET) < 0) return std::unexpected(output_io_error("Could not seek in", name, errno));
  return {};
}

BufferedOutput::BufferedOutput(std::unique_ptr<Output> target) : target_(std::move(target)) {
  buffer_.reserve(kCapacity);
}

void BufferedOutput::write(std::string_view bytes) {
  if (!status_) return;
  if (buffer_.size() + bytes.size() > kCapacity) drain();
  if (bytes.size() >= kCapacity) {
    if (status_) status_ = target_->write(bytes);
    return;
  }
  buffer_.append(bytes);
}

void BufferedOutput::drain() {
  if (status_ && !buffer_.empty()) status_ = target_->write(buffer_);
  buffer_.clear();
}

std::expected<void, WriteError> BufferedOutput::flush() {
  drain();
  if (status_) status_ = target_->flush();
  return status_;
}

void BufferedOutput::withdraw(std::size_t bytes) {
  if (!status_) return;
  if (bytes <= buffer_.size()) {
    buffer_.resize(buffer_.size() - bytes);
    return;
  }
  drain();
  if (status_) status_ = target_->withdraw(bytes);
}

std::expected<void, WriteError> BufferedOutput::status() const { return status_; }

std::expected<void, WriteError> write_file_atomically(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes) {
  const auto temporary = temporary_path_for(path);
  note_unfinished_file(temporary);
  auto fd = create_file(temporary);
  if (!fd) {
    forget_unfinished_file(temporary);
    return std::unexpected(fd.error());
  }
  auto result = write_all(*fd, temporary, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (result) result = sync_and_rename(*fd, temporary, path);
  if (::close(*fd) != 0 && result) result = std::unexpected(output_io_error("Could not close", path, errno));
  if (!result) remove_quietly_logged(temporary);
  forget_unfinished_file(temporary);
  return result;
}

}  // namespace orsane_result_files
