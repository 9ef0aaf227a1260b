#include "tavik_oauth/token.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <tavik_foundation/file_read.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/utf8.hpp>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

namespace tavik_oauth::web_flow {

namespace {

constexpr std::string_view kTokenLogTarget = "tavik_oauth::web_flow";

using Json = nlohmann::json;

std::string token_ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::unexpected(fmt::format("`{}` is not a string", name));
  return found->get<std::string>();
}

std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string json_text(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string errno_text(int error) { return std::strerror(error); }

// Writes all of `bytes`, going on after short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string temporary_name(const std::filesystem::path& path) {
  std::random_device random;
  return fmt::format(".{}.{:08x}.tmp", path.filename().string(), random());
}

}  // namespace

std::expected<TokenRecord, std::string> parse_token(std::string_view text) {
  if (text.size() > kMaxTokenBytes) return std::unexpected(std::string("the token is too long"));
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!json.is_object()) return std::unexpected(std::string("the token is not a JSON object"));

  TokenRecord token;
  const auto access = optional_text(json, "access_token");
  if (!access) return std::unexpected(access.error());
  if (!*access) return std::unexpected(std::string("missing field `access_token`"));
  token.access_token = std::move(**access);

  const auto type = optional_text(json, "token_type");
  if (!type) return std::unexpected(type.error());
  if (!*type) return std::unexpected(std::string("missing field `token_type`"));
  const std::string lower = token_ascii_lower(**type);
  token.token_type = lower == "bearer" || lower == "mac" ? lower : std::move(**type);

  if (const auto found = json.find("expires_in"); found != json.end() && !found->is_null()) {
    if (!found->is_number_unsigned()) return std::unexpected(std::string("`expires_in` is not an unsigned integer"));
    token.expires_in = found->get<std::uint64_t>();
  }

  auto refresh = optional_text(json, "refresh_token");
  if (!refresh) return std::unexpected(refresh.error());
  token.refresh_token = std::move(*refresh);

  const auto scope = optional_text(json, "scope");
  if (!scope) return std::unexpected(scope.error());
  if (*scope) token.scope = split_scopes(**scope);
  return token;
}

std::string serialize_token(const TokenRecord& token) {
  std::string text = "{\"access_token\":" + json_text(token.access_token);
  text += ",\"token_type\":" + json_text(token.token_type);
  if (token.expires_in) text += fmt::format(",\"expires_in\":{}", *token.expires_in);
  if (token.refresh_token) text += ",\"refresh_token\":" + json_text(*token.refresh_token);
  if (token.scope) text += ",\"scope\":" + json_text(fmt::format("{}", fmt::join(*token.scope, " ")));
  text += '}';
  return text;
}

std::expected<std::optional<TokenRecord>, TokenFileError> load_token_file(const std::filesystem::path& path) {
  const auto failure = [](std::string cause) {
    return std::unexpected(TokenFileError{"Failed to load OAuth token file", std::move(cause)});
  };
  // A FIFO (or a device) at the token path would otherwise hold start-up
  // until someone writes to it, and /dev/zero would never end.
  auto read = tavik_foundation::read_regular_file(path, kMaxTokenBytes);
  if (!read) return failure(std::move(read.error().text));
  const std::string& text = *read;
  if (!tavik_foundation::is_valid_utf8(text)) return failure("stream did not contain valid UTF-8");

  auto token = parse_token(text);
  if (!token) {
    TAVIK_ERROR(kTokenLogTarget, "Failed to parse OAuth token, due to: {}, need to re-authenticate", token.error());
    return std::optional<TokenRecord>();
  }
  return std::optional<TokenRecord>(std::move(*token));
}

std::expected<void, TokenFileError> store_token(const std::filesystem::path& path, const TokenRecord& token) {
  const std::string text = serialize_token(token);
  const std::filesystem::path temporary = path.parent_path() / temporary_name(path);

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        TokenFileError{fmt::format("Failed to open file ({}), due to: {}", path.string(), errno_text(errno)), ""});
  }
  const auto abandon = [&](std::string message, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(TokenFileError{std::move(message), errno_text(error)});
  };
  // The mode given to open is narrowed by the umask; the token is never wider than 0600.
  if (::fchmod(fd, 0600) != 0)
    return abandon(fmt::format("Failed to open file ({}), due to: {}", path.string(), errno_text(errno)), errno);
  if (!write_all(fd, text)) return abandon("Failed to store OAuth token", errno);
  if (::fsync(fd) != 0) return abandon("Failed to sync OAuth token to disk", errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(TokenFileError{"Failed to sync OAuth token to disk", errno_text(error)});
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(TokenFileError{"Failed to store OAuth token", errno_text(error)});
  }
  // The rename itself reaches the disk only with its folder.
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return std::unexpected(TokenFileError{"Failed to sync OAuth token to disk", errno_text(errno)});
  const bool synced = ::fsync(directory) == 0;
  const int error = errno;
  ::close(directory);
  if (!synced) return std::unexpected(TokenFileError{"Failed to sync OAuth token to disk", errno_text(error)});
  return {};
}

}  // namespace tavik_oauth::web_flow
