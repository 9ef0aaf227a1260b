#pragma once
// Whole-file writes that never leave a partial file under the final name: the
// bytes go to a hidden temporary file in the same folder, are flushed to disk,
// and only then take their name.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace orsane_benchmark_storage::detail {

// A flushed temporary file in `folder`, removed on destruction unless published.
class TemporaryFile {
 public:
  static std::expected<TemporaryFile, std::error_code> write(const std::filesystem::path& folder,
                                                             std::span<const std::uint8_t> bytes);
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  // Gives the file the name `target` unless something exists there
  // (`errc::file_exists`).
  std::expected<void, std::error_code> publish_new(const std::filesystem::path& target);
  // Gives the file the name `target`, replacing what is there.
  std::expected<void, std::error_code> publish_replacing(const std::filesystem::path& target);

 private:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes the temporary files `TemporaryFile` leaves behind when the program
// dies before publishing them: only regular files of this user whose names
// follow the temporary pattern exactly and that were last changed longer than
// `older_than` ago, so a write in progress in another instance survives.
// Links are never followed or removed. Returns how many files went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds older_than);

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace orsane_benchmark_storage::detail
