#pragma once
// The error of the run storage, local and remote side alike, with the texts
// the user sees. Local failures keep the I/O error as their source; remote
// failures carry the inner error's text in their own. Plain value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace orsane_benchmark_storage {

class StorageError {
 public:
  enum class Kind : std::uint8_t {
    NotAuthenticated,
    UserIdFromToken,
    FetchSubmissions,
    Submit,
    ParseResponse,
    CreateDirectory,
    ListDirectory,
    WriteFile,
  };

  static StorageError not_authenticated();
  static StorageError user_id_from_token();
  static StorageError fetch_submissions(std::string inner);
  // `status` is the HTTP status of a refused upload, when there was one.
  static StorageError submit(std::string inner, std::optional<std::uint16_t> status = std::nullopt);
  static StorageError parse_response(std::string inner);
  static StorageError create_directory(const std::filesystem::path& path, std::error_code source);
  static StorageError list_directory(const std::filesystem::path& path, std::error_code source);
  static StorageError write_file(const std::filesystem::path& path, std::error_code source);

  Kind kind() const { return kind_; }
  const std::optional<std::filesystem::path>& path() const { return path_; }
  const std::optional<std::uint16_t>& http_status() const { return status_; }

  // "Not authenticated", "Failed to submit benchmark -> <inner>",
  // "Failed to write local benchmark file \"<path>\"", ...
  std::string to_string() const;
  // The text followed by its source, " -> " between them, for logs.
  std::string chain() const;

 private:
  StorageError(Kind kind, std::string inner) : kind_(kind), inner_(std::move(inner)) {}

  Kind kind_;
  std::string inner_;
  std::optional<std::filesystem::path> path_;
  std::optional<std::string> source_;
  std::optional<std::uint16_t> status_;
};

// A path in double quotes, with quotes and backslashes escaped.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace orsane_benchmark_storage
