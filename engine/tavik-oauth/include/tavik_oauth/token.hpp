#pragma once
// The token record (an OAuth 2 access-token answer) and the token file that
// keeps the user's last token between runs, so that a later start renews it
// instead of showing the login page.
//
// The file holds one compact JSON object, members in the order
// access_token, token_type, expires_in, refresh_token, scope. It is replaced
// whole: written to a temporary file of mode 0600 beside it, synced, then
// renamed over it, so a reader never sees half a token and no other user can
// read it. Nothing here logs a token.
//
// Thread safety: the functions share nothing; two stores to one path race and
// the later rename wins.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_oauth::web_flow {

struct TokenRecord {
  std::string access_token;
  // "bearer" and "mac" in lower case whatever case they came in; any other type as received.
  std::string token_type;
  // Lifetime in seconds from when the answer came.
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  // Granted scopes; one space-separated JSON string on the wire.
  std::optional<std::vector<std::string>> scope;

  bool operator==(const TokenRecord&) const = default;
};

// Token files and answers longer than this are refused unread.
inline constexpr std::size_t kMaxTokenBytes = 64 * 1024;

// Reads a token answer or file: one JSON object followed by nothing but spaces,
// tabs, line feeds and carriage returns. Members the record does not define are
// ignored; null counts as absent for the optional ones. The error is the
// reason, free of token text.
std::expected<TokenRecord, std::string> parse_token(std::string_view text);

// The compact file form.
std::string serialize_token(const TokenRecord& token);

// Why the token file could not be read or replaced; `message` is the text shown
// and logged, `cause` the system's reason (both free of token text).
struct TokenFileError {
  std::string message;
  std::string cause;
};

// The token at `path`, which the caller knows exists: nothing when the content
// is not a token record (logged as an error, with the parser's reason); an error
// "Failed to load OAuth token file" when it cannot be read, is too long or is
// not UTF-8.
std::expected<std::optional<TokenRecord>, TokenFileError> load_token_file(const std::filesystem::path& path);

// Replaces the file at `path` with `token`. Errors: "Failed to open file
// ({path}), due to: {error}", "Failed to store OAuth token", "Failed to sync
// OAuth token to disk".
std::expected<void, TokenFileError> store_token(const std::filesystem::path& path, const TokenRecord& token);

}  // namespace tavik_oauth::web_flow
