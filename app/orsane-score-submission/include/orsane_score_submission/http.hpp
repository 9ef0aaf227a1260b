#pragma once
// The one HTTP(S) client of the score-service calls, over libcurl: one
// blocking request per call with a fresh connection, no redirects, proxies
// from the standard environment variables (never for loopback addresses), and
// replies of 400 and above reported as errors that keep the status and body.
// Any thread may send; nothing is shared between requests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orsane_score_submission {

// Reply bodies are read up to this size; the score service's replies are small
// records, so a longer body is treated as unreadable rather than buffered.
inline constexpr std::size_t kMaxReplyBytes = 10 * 1024 * 1024;

struct HttpRequest {
  enum class Method : std::uint8_t { Get, Post };

  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // POST only; sent from the caller's buffer, which must outlive `send`.
  std::span<const std::uint8_t> body;
};

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
};

// Why a request gave no usable reply. Its text names the address but never a
// header, so it is safe to log.
class HttpError {
 public:
  enum class Kind : std::uint8_t {
    Transport,  // no HTTP reply: connection, name resolution, TLS, I/O, time-out, bad address
    Status,     // a reply with a status of 400 or above
    Body,       // a success reply whose body could not be read whole
  };

  static HttpError transport(std::string url, std::string reason);
  // `body` is nothing when the body could not be read (or was too long).
  static HttpError status(std::string url, std::uint16_t status, std::optional<std::string> body);
  static HttpError body_failure(std::string url, std::uint16_t status, std::string reason);

  Kind kind() const { return kind_; }
  std::optional<std::uint16_t> status_code() const;
  const std::optional<std::string>& reply_body() const { return body_; }

  // "error sending request for url (U): reason", "HTTP status 404 for url (U)",
  // "error reading the reply body of url (U): reason".
  std::string to_string() const;

 private:
  HttpError(Kind kind, std::string url, std::uint16_t status, std::string reason, std::optional<std::string> body)
      : kind_(kind), url_(std::move(url)), status_(status), reason_(std::move(reason)), body_(std::move(body)) {}

  Kind kind_;
  std::string url_;
  std::uint16_t status_;
  std::string reason_;
  std::optional<std::string> body_;
};

std::expected<HttpReply, HttpError> send(const HttpRequest& request);

}  // namespace orsane_score_submission
