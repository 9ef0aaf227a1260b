/*
 * Puts bytes in memory or on disk so that a target name first appears with synced content: they go
 * to a temporary beside the target, which is then renamed over it. LazyFile renames at its first
 * flush and goes on writing the same file, while StagedFile and PendingFile hold the rename back
 * until publish, which lets publish_together switch several files in a row. Temporaries are listed
 * as unfinished from just before they are created until they are renamed or removed.
 * BufferedOutput gathers small writes in front of another output and remembers the first error.
 */
#include "orsane_result_files/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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
  // For "out/scores.csv" and process 4242 this gives "out/.scores.csv.4242.partial"; the leading
  // dot hides it from plain listings.
  auto name = path.filename().string();
  return path.parent_path() / fmt::format(".{}.{}.partial", name, ::getpid());
}

std::expected<int, WriteError> create_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(output_io_error("Could not create", path, errno));
  return fd;
}

// A write may take fewer bytes than offered: if 4 of 10 go out, the loop comes round with the
// remaining 6. A call interrupted by a signal is repeated.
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
  // A file that is already gone is what was wanted, so ENOENT is not logged.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    TAVIK_WARN(kLogTarget, "Could not remove the unfinished file \"{}\": {}", path.string(), std::strerror(errno));
  }
}

// A temporary file, listed as unfinished while it exists.
std::expected<int, WriteError> create_temporary(const std::filesystem::path& temporary) {
  // Listed before it is created, so there is no moment at which the file exists without being on
  // the list.
  note_unfinished_file(temporary);
  auto fd = create_file(temporary);
  if (!fd) forget_unfinished_file(temporary);
  return fd;
}

// Copies everything `from` holds to the end of `fd`.
std::expected<void, WriteError> copy_into(int fd, const std::filesystem::path& from,
                                          const std::filesystem::path& temporary) {
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return std::unexpected(output_io_error("Could not open", from, errno));
  std::expected<void, WriteError> result;
  // Copying in chunks keeps memory use the same however large the published file has grown.
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(source, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      result = std::unexpected(output_io_error("Could not read", from, errno));
      break;
    }
    if (count == 0) break;
    result = write_all(fd, temporary, std::string_view(chunk, static_cast<std::size_t>(count)));
    if (!result) break;
  }
  ::close(source);
  return result;
}

std::string quoted_list(const std::vector<std::filesystem::path>& paths) {
  std::string text;
  for (const auto& path : paths) text += fmt::format("{}\"{}\"", text.empty() ? "" : ", ", path.string());
  return text.empty() ? std::string("none") : text;
}

WriteError withdraw_error(std::size_t bytes, std::uint64_t written) {
  return WriteError{WriteError::Kind::Data, fmt::format("cannot take back {} bytes of the {} written", bytes, written)};
}

// Takes the last `bytes` off the file behind `fd`, leaving its offset at the new end.
std::expected<void, WriteError> shorten(int fd, const std::filesystem::path& name, std::size_t bytes) {
  // With 500 bytes in the file and 120 to take back, end is 500 and kept is 380.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return std::unexpected(output_io_error("Could not seek in", name, errno));
  if (static_cast<std::uint64_t>(end) < bytes) return std::unexpected(withdraw_error(bytes, end));
  const off_t kept = end - static_cast<off_t>(bytes);
  if (::ftruncate(fd, kept) != 0) return std::unexpected(output_io_error("Could not shorten", name, errno));
  // Truncating does not move the offset. Without this seek the next write would start at the old
  // end and leave a gap of zero bytes.
  if (::lseek(fd, kept, SEEK_SET) < 0) return std::unexpected(output_io_error("Could not seek in", name, errno));
  return {};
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

// The temporary name is built from the member because the parameter has been moved from by then,
// so path_ has to be declared before temporary_.
LazyFile::LazyFile(std::filesystem::path path) : path_(std::move(path)), temporary_(temporary_path_for(path_)) {}

LazyFile::~LazyFile() {
  if (fd_ < 0) return;
  // Without a successful flush the content never reached the target name, so it is removed; a
  // published file stays.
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
  auto fd = create_temporary(temporary_);
  if (!fd) return std::unexpected(fd.error());
  fd_ = *fd;
  return {};
}

std::expected<void, WriteError> LazyFile::write(std::string_view bytes) {
  if (auto opened = open(); !opened) return opened;
  // The descriptor follows the file through the rename, so later writes land in the published file
  // directly. Only the name used in error messages changes.
  return write_all(fd_, published_ ? path_ : temporary_, bytes);
}

std::expected<void, WriteError> LazyFile::flush() {
  // Opening here means that a flush without any write still publishes an empty file.
  if (auto opened = open(); !opened) return opened;
  if (published_) return {};
  if (auto renamed = sync_and_rename(fd_, temporary_, path_); !renamed) return renamed;
  forget_unfinished_file(temporary_);
  published_ = true;
  return {};
}

std::expected<void, WriteError> LazyFile::withdraw(std::size_t bytes) {
  if (auto opened = open(); !opened) return opened;
  return shorten(fd_, published_ ? path_ : temporary_, bytes);
}

StagedFile::StagedFile(std::filesystem::path path) : path_(std::move(path)), temporary_(temporary_path_for(path_)) {}

StagedFile::~StagedFile() { discard(); }

std::expected<void, WriteError> StagedFile::open() {
  if (fd_ >= 0) return {};
  auto fd = create_temporary(temporary_);
  if (!fd) return std::unexpected(fd.error());
  fd_ = *fd;
  // Each publish closes the temporary, so the next round starts with an empty one. The published
  // content is copied in first, and new bytes then extend it instead of replacing it.
  if (published_) {
    if (auto copied = copy_into(fd_, path_, temporary_); !copied) {
      discard();
      return copied;
    }
  }
  return {};
}

void StagedFile::close_temporary() {
  if (::close(fd_) != 0) {
    TAVIK_ERROR(kLogTarget, "Could not close \"{}\": {}", temporary_.string(), std::strerror(errno));
  }
  // Reset even if the close failed, since a negative fd_ is what tells the other methods that
  // nothing is staged.
  fd_ = -1;
}

std::expected<void, WriteError> StagedFile::write(std::string_view bytes) {
  if (auto opened = open(); !opened) return opened;
  return write_all(fd_, temporary_, bytes);
}

// Only makes sure that a temporary exists, so that publish has something to rename even when
// nothing was written. Syncing is left to publish.
std::expected<void, WriteError> StagedFile::flush() { return open(); }

std::expected<void, WriteError> StagedFile::withdraw(std::size_t bytes) {
  if (auto opened = open(); !opened) return opened;
  return shorten(fd_, temporary_, bytes);
}

std::expected<void, WriteError> StagedFile::publish() {
  // Nothing staged since the last publish or discard counts as success and leaves the target
  // alone.
  if (fd_ < 0) return {};
  if (auto renamed = sync_and_rename(fd_, temporary_, path_); !renamed) {
    discard();
    return renamed;
  }
  forget_unfinished_file(temporary_);
  close_temporary();
  published_ = true;
  return {};
}

// Can be called repeatedly, and does nothing after a successful publish. The target is not
// touched.
void StagedFile::discard() {
  if (fd_ < 0) return;
  remove_quietly_logged(temporary_);
  forget_unfinished_file(temporary_);
  close_temporary();
}

std::expected<PendingFile, WriteError> PendingFile::stage(const std::filesystem::path& target,
                                                          std::span<const std::uint8_t> bytes) {
  auto temporary = temporary_path_for(target);
  auto fd = create_temporary(temporary);
  if (!fd) return std::unexpected(fd.error());
  auto result = write_all(*fd, temporary, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Synced here already, so that publish is left with nothing but the rename.
  if (result && ::fsync(*fd) != 0) result = std::unexpected(output_io_error("Could not sync", temporary, errno));
  if (::close(*fd) != 0 && result) result = std::unexpected(output_io_error("Could not close", temporary, errno));
  PendingFile pending(target, std::move(temporary));
  if (!result) return std::unexpected(result.error());
  return pending;
}

// The source is left with an empty temporary_, which makes its publish and discard do nothing;
// only the new object handles the file.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})) {}

std::expected<void, WriteError> PendingFile::publish() {
  if (temporary_.empty()) return {};
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    // Saved first because the system calls in discard can overwrite errno.
    const int error = errno;
    discard();
    return std::unexpected(output_io_error("Could not rename into", target_, error));
  }
  forget_unfinished_file(temporary_);
  temporary_.clear();
  return {};
}

void PendingFile::discard() {
  if (temporary_.empty()) return;
  remove_quietly_logged(temporary_);
  forget_unfinished_file(temporary_);
  temporary_.clear();
}

std::string PublishFailure::outcome() const {
  return fmt::format("replaced: {}; left as they were: {}", quoted_list(replaced), quoted_list(kept));
}

std::expected<void, PublishFailure> publish_together(std::span<Publishable* const> files) {
  for (std::size_t index = 0; index < files.size(); ++index) {
    auto published = files[index]->publish();
    if (published) continue;
    PublishFailure failure{published.error(), files[index]->target(), {}, {}};
    for (std::size_t before = 0; before < index; ++before) failure.replaced.push_back(files[before]->target());
    // Starts at the failed file itself, as its target was not replaced either. If the second of
    // three fails, replaced holds the first and kept the other two.
    for (std::size_t after = index; after < files.size(); ++after) {
      files[after]->discard();
      failure.kept.push_back(files[after]->target());
    }
    return std::unexpected(std::move(failure));
  }
  return {};
}

BufferedOutput::BufferedOutput(std::unique_ptr<Output> target) : target_(std::move(target)) {
  buffer_.reserve(kCapacity);
}

void BufferedOutput::write(std::string_view bytes) {
  // The first error sticks: later writes are dropped, and the error comes out through flush or
  // status.
  if (!status_) return;
  if (buffer_.size() + bytes.size() > kCapacity) drain();
  // Too large to buffer, so it goes straight to the target. The drain above has already sent the
  // older bytes, which keeps the order.
  if (bytes.size() >= kCapacity) {
    if (status_) status_ = target_->write(bytes);
    return;
  }
  buffer_.append(bytes);
}

void BufferedOutput::drain() {
  if (status_ && !buffer_.empty()) status_ = target_->write(buffer_);
  // Cleared after a failed write as well, so the same bytes are not sent twice.
  buffer_.clear();
}

std::expected<void, WriteError> BufferedOutput::flush() {
  drain();
  if (status_) status_ = target_->flush();
  return status_;
}

void BufferedOutput::withdraw(std::size_t bytes) {
  if (!status_) return;
  // With 100 bytes buffered, taking back 30 just leaves 70. Taking back 150 first sends the 100
  // on, and the target then removes the 150 from its end.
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
  auto fd = create_temporary(temporary);
  if (!fd) return std::unexpected(fd.error());
  auto result = write_all(*fd, temporary, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (result) result = sync_and_rename(*fd, temporary, path);
  // An earlier error is kept in preference to one from close. If only the close fails, the rename
  // has already happened and the removal below finds no temporary.
  if (::close(*fd) != 0 && result) result = std::unexpected(output_io_error("Could not close", path, errno));
  if (!result) remove_quietly_logged(temporary);
  forget_unfinished_file(temporary);
  return result;
}

}  // namespace orsane_result_files
