#pragma once
// The program's one HTTP(S) client, over libcurl: telemetry, the score service
// and the translation download all send through `send`. One blocking request
// per call with a fresh connection, under one policy: connect, low-speed and
// overall time limits (running out of time is a reported failure, never a
// hang), a cap on the reply body, no redirects unless the call asks for them
// (and then only to https), https to every host except loopback addresses,
// proxies from the standard environment variables but never for loopback.
// Replies of 400 and above are errors that keep the status and body.
// Any thread may send; nothing is shared between requests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik_http_client {

// Reply bodies are read up to this size unless a call sets its own cap; a
// longer body is treated as unreadable rather than buffered.
inline constexpr std::size_t kMaxReplyBytes = 10 * 1024 * 1024;

struct HttpRequest {
  enum class Method : std::uint8_t { Get, Post };

  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // POST only; sent from the caller's buffer, which must outlive `send`.
  std::span<const std::uint8_t> body;
};

// The limits of one call. The defaults are the policy; a caller changes one
// only for a reason of its own (a larger download, a shorter wait at exit).
struct HttpLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  // The transfer fails when fewer than one byte per second moves for this long,
  // including a server that accepts the request and never answers.
  std::chrono::seconds low_speed_window{20};
  // Long enough for a 30 MiB result chunk on a slow uplink; stalls end far
  // sooner through the low-speed window.
  std::chrono::milliseconds overall_timeout{600'000};
  std::size_t max_reply_bytes = kMaxReplyBytes;
  // Redirects followed, each only to an https address; none by default.
  std::uint32_t max_redirects = 0;
};

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
  // The Content-Type header's value as sent, parameters included; nothing
  // when the reply has none.
  std::optional<std::string> content_type;
};

// Why a request gave no usable reply. Its text names the address but never a
// header, so it is safe to log.
class HttpError {
 public:
  enum class Kind : std::uint8_t {
    Transport,  // no HTTP reply: connection, name resolution, TLS, I/O, time-out, refused address
    Status,     // a reply with a status of 400 or above
    Body,       // a success reply whose body could not be read whole
  };

  static HttpError transport(std::string url, std::string reason, bool timed_out = false);
  // `body` is nothing when the body could not be read (or was too long).
  static HttpError status(std::string url, std::uint16_t status, std::optional<std::string> body);
  static HttpError body_failure(std::string url, std::uint16_t status, std::string reason, bool timed_out = false);

  Kind kind() const { return kind_; }
  // True when a time limit ended the request.
  bool timed_out() const { return timed_out_; }
  std::optional<std::uint16_t> status_code() const;
  const std::optional<std::string>& reply_body() const { return body_; }

  // "error sending request for url (U): reason", "HTTP status 404 for url (U)",
  // "error reading the reply body of url (U): reason".
  std::string to_string() const;

 private:
  HttpError(Kind kind, std::string url, std::uint16_t status, std::string reason, std::optional<std::string> body,
            bool timed_out)
      : kind_(kind),
        url_(std::move(url)),
        status_(status),
        reason_(std::move(reason)),
        body_(std::move(body)),
        timed_out_(timed_out) {}

  Kind kind_;
  std::string url_;
  std::uint16_t status_;
  std::string reason_;
  std::optional<std::string> body_;
  bool timed_out_;
};

std::expected<HttpReply, HttpError> send(const HttpRequest& request, const HttpLimits& limits = {});

// Sets up libcurl's and its TLS library's process-wide state, once; later
// calls return at once. `send` does it on first use, but code that starts a
// thread which may still be sending when the process ends calls it first on
// its own thread: the TLS library's exit handler frees the tables its set-up
// fills, so a set-up running on a left-behind thread during exit crashes.
void initialise();

// True for "localhost" and the IPv4 127.0.0.0/8 and IPv6 ::1 addresses
// (with or without brackets); the hosts plain http and no proxy are used for.
bool is_loopback_host(std::string_view host);

}  // namespace tavik_http_client
