/*
 * Builds the storage errors and turns them into text. Each factory sets the kind and just the
 * details that kind needs: an inner message for remote failures, a path and a system message for
 * directory and file failures. to_string() gives the error alone, chain() adds the system message
 * behind it.
 */
#include "orsane_benchmark_storage/storage_error.hpp"

#include <fmt/format.h>

namespace orsane_benchmark_storage {

// Puts a backslash before quotes and backslashes, so the end of the path stays clear in a message:
// a"b becomes "a\"b".
std::string quoted_path(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (const char c : path.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

StorageError StorageError::not_authenticated() { return StorageError(Kind::NotAuthenticated, {}); }
StorageError StorageError::user_id_from_token() { return StorageError(Kind::UserIdFromToken, {}); }
StorageError StorageError::fetch_submissions(std::string inner) {
  return StorageError(Kind::FetchSubmissions, std::move(inner));
}
// The status is kept beside the text for callers that decide by code; it does not show up in
// to_string() unless the inner text mentions it.
StorageError StorageError::submit(std::string inner, std::optional<std::uint16_t> status) {
  StorageError error(Kind::Submit, std::move(inner));
  error.status_ = status;
  return error;
}
StorageError StorageError::parse_response(std::string inner) {
  return StorageError(Kind::ParseResponse, std::move(inner));
}

StorageError StorageError::create_directory(const std::filesystem::path& path, std::error_code source) {
  StorageError error(Kind::CreateDirectory, {});
  error.path_ = path;
  // Stored as text, not as the code, so it can be printed later but no longer compared.
  error.source_ = source.message();
  return error;
}
StorageError StorageError::list_directory(const std::filesystem::path& path, std::error_code source) {
  StorageError error(Kind::ListDirectory, {});
  error.path_ = path;
  error.source_ = source.message();
  return error;
}
StorageError StorageError::write_file(const std::filesystem::path& path, std::error_code source) {
  StorageError error(Kind::WriteFile, {});
  error.path_ = path;
  error.source_ = source.message();
  return error;
}

std::string StorageError::to_string() const {
  switch (kind_) {
    case Kind::NotAuthenticated: return "Not authenticated";
    case Kind::UserIdFromToken: return "Failed to extract user ID from token";
    case Kind::FetchSubmissions: return "Failed to fetch remote submissions -> " + inner_;
    case Kind::Submit: return "Failed to submit benchmark -> " + inner_;
    case Kind::ParseResponse: return "Failed to parse remote response -> " + inner_;
    // Dereferencing path_ relies on the factories: the three kinds that print a path are built
    // only by those that set it.
    case Kind::CreateDirectory: return "Failed to create local storage directory " + quoted_path(*path_);
    case Kind::ListDirectory: return "Failed to list local storage directory " + quoted_path(*path_);
    case Kind::WriteFile: return "Failed to write local benchmark file " + quoted_path(*path_);
  }
  return {};
}

// Remote kinds already carry their cause in the inner text and have no source_, so for them both
// methods return the same string.
std::string StorageError::chain() const {
  return source_ ? fmt::format("{} -> {}", to_string(), *source_) : to_string();
}

}  // namespace orsane_benchmark_storage
