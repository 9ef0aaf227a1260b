#pragma once
// Where result files go: an output interface with an in-memory target (an
// archive entry) and a lazily created file, the 8 KiB buffer the writers put
// in front of them, the atomic whole-file write, and files staged under their
// temporaries to be renamed into place together. Files are always written
// under a temporary name in the target's directory and renamed into place, so
// a reader never sees a file whose first part is missing. Single-threaded
// objects; one owner each.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_result_files {

// A failed write. `Io` carries the operation, the path and the system's
// message; `Data` says which input could not be written.
struct WriteError {
  enum class Kind : std::uint8_t { Io, Data };
  Kind kind = Kind::Io;
  std::string message;

  friend bool operator==(const WriteError&, const WriteError&) = default;
};

class Output {
 public:
  virtual ~Output() = default;
  virtual std::expected<void, WriteError> write(std::string_view bytes) = 0;
  // Pushes everything written so far to its final place.
  virtual std::expected<void, WriteError> flush() = 0;
  // Takes back the last `bytes` written, so a document that was left complete
  // (its closing bracket written) can be continued. More than was written is a
  // `Data` error.
  virtual std::expected<void, WriteError> withdraw(std::size_t bytes) = 0;
};

// Appends to a text the caller owns (which must outlive the output).
class MemoryOutput final : public Output {
 public:
  explicit MemoryOutput(std::string& target) : target_(&target) {}
  std::expected<void, WriteError> write(std::string_view bytes) override;
  std::expected<void, WriteError> flush() override { return {}; }
  std::expected<void, WriteError> withdraw(std::size_t bytes) override;

 private:
  std::string* target_;
};

// A file opened by the first write or flush that reaches it (created or
// truncated), not when the object is made. The data first go to a temporary
// file beside the target; the first flush renames it to the target, after
// which writes append to the named file. A file discarded before its first
// flush is removed, so the target never holds a half-written first part.
class LazyFile final : public Output {
 public:
  explicit LazyFile(std::filesystem::path path);
  ~LazyFile() override;
  LazyFile(const LazyFile&) = delete;
  LazyFile& operator=(const LazyFile&) = delete;

  std::expected<void, WriteError> write(std::string_view bytes) override;
  std::expected<void, WriteError> flush() override;
  std::expected<void, WriteError> withdraw(std::size_t bytes) override;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::expected<void, WriteError> open();

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool published_ = false;
};

// A file written under its temporary and renamed into place by `publish`, so
// that several files can be written first and then replaced together.
class Publishable {
 public:
  virtual ~Publishable() = default;
  virtual const std::filesystem::path& target() const = 0;
  // Syncs the temporary and renames it over the target; nothing when there is
  // nothing waiting.
  virtual std::expected<void, WriteError> publish() = 0;
  // Removes the temporary; the target stays as it was.
  virtual void discard() = 0;
};

// A file that grows with every loop, each loop replacing the target as a
// whole: the first write after construction or after `publish`/`discard`
// starts a temporary holding what the target has (as this object last
// published it) and later writes, withdrawals and flushes go there, so the
// target is never seen half-changed. A temporary left unpublished is removed
// with the object.
class StagedFile final : public Output, public Publishable {
 public:
  explicit StagedFile(std::filesystem::path path);
  ~StagedFile() override;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  std::expected<void, WriteError> write(std::string_view bytes) override;
  // Makes sure the temporary exists (an empty loop still makes the file);
  // the data are on disk only after `publish`.
  std::expected<void, WriteError> flush() override;
  std::expected<void, WriteError> withdraw(std::size_t bytes) override;

  const std::filesystem::path& target() const override { return path_; }
  std::expected<void, WriteError> publish() override;
  void discard() override;

 private:
  std::expected<void, WriteError> open();
  void close_temporary();

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int fd_ = -1;             // the temporary, while one is being written
  bool published_ = false;  // the target holds what this object wrote
};

// Bytes written whole and synced under a temporary beside `target`, waiting
// for `publish`; removed with the object unless published.
class PendingFile final : public Publishable {
 public:
  static std::expected<PendingFile, WriteError> stage(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile() override { discard(); }

  const std::filesystem::path& target() const override { return target_; }
  std::expected<void, WriteError> publish() override;
  void discard() override;

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path temporary)
      : target_(std::move(target)), temporary_(std::move(temporary)) {}
  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once published or discarded
};

// Why a set of files was not replaced whole: the error of the file that
// failed, and which targets were replaced before it (a rename that failed
// part of the way) and which kept what they had.
struct PublishFailure {
  WriteError error;
  std::filesystem::path failed;
  std::vector<std::filesystem::path> replaced;
  std::vector<std::filesystem::path> kept;

  // "replaced: \"a\", \"b\"; left as they were: \"c\"", "none" for an empty list.
  std::string outcome() const;
};

// Renames every file's temporary into place, in order. When one fails the
// rest are discarded, so every target is either replaced or as it was.
std::expected<void, PublishFailure> publish_together(std::span<Publishable* const> files);

// Collects writes in an 8 KiB buffer in front of an output. The first error
// sticks: later writes are dropped and every flush reports it, so a writer can
// emit a whole record and check once.
class BufferedOutput {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedOutput(std::unique_ptr<Output> target);

  void write(std::string_view bytes);
  void write(char byte) { write(std::string_view(&byte, 1)); }
  // Hands the buffer to the target and flushes the target.
  std::expected<void, WriteError> flush();
  // Takes back the last `bytes` written, from the buffer or else from the target.
  void withdraw(std::size_t bytes);
  // The first error so far, if any.
  std::expected<void, WriteError> status() const;

 private:
  void drain();

  std::unique_ptr<Output> target_;
  std::string buffer_;
  std::expected<void, WriteError> status_;
};

// Writes `bytes` to `path` through a temporary file in the same directory,
// synced and renamed over the target. On failure the target is left as it was
// and the temporary file is removed.
std::expected<void, WriteError> write_file_atomically(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes);

}  // namespace orsane_result_files
