#pragma once
// The loopback listener that receives the login provider's redirect: a
// short-lived thread that waits on 127.0.0.1 (never another interface) for one
// request whose `state` matches the login it serves, answers it with the host's
// closing page and hands the authorization code to the flow as a `Redirect`.
//
// What reaches it is outside input: connections are served side by side, each
// gets at most 2 s and 8 KiB for its request line, at most 64 are held (the
// oldest goes for a new one), and a request with another `state` is dropped
// unanswered before anything else in it is looked at, so neither silent or
// stalled clients nor a foreign page sending "error" can hold up or end a
// login. The thread checks its cancel channel at least every 100 ms and sends
// exactly one `Redirect` however it ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tavik_foundation/channel.hpp>

#include "tavik_oauth/login_message.hpp"

namespace tavik_oauth::web_flow {

inline constexpr std::uint16_t kRedirectPort = 36734;
inline constexpr std::chrono::milliseconds kAcceptPause{100};
// From accept to the whole answer, per connection.
inline constexpr std::chrono::seconds kConnectionTimeLimit{2};
inline constexpr std::size_t kListenerConnections = 64;
inline constexpr std::size_t kRequestLineLimit = 8192;

// The query of a redirect's request line.
struct RedirectQuery {
  bool error = false;  // the query has a pair with the key "error"
  std::optional<std::string> code;
  std::optional<std::string> state;
};

// Reads the first line of a request ("GET /?code=...&state=... HTTP/1.1",
// with or without its line end): the query of its second word, form-decoded
// (percent escapes, "+" for space); the first "code" and "state" count.
// Errors: the line is not UTF-8 or has no second word.
std::expected<RedirectQuery, std::string> parse_redirect_request(std::string_view line);

// "HTTP/1.1 200 OK\r\ncontent-length: {n}\r\n\r\n{page}".
std::string redirect_answer(std::string_view closing_page);

struct CancelListener {};

struct ListenerStart {
  LoginSender result;
  tavik_foundation::Receiver<CancelListener> cancel;
  std::string closing_page;
  std::string expected_state;
  std::string pkce_verifier;
  std::uint16_t port = kRedirectPort;
  // Runs once the closing page has been sent.
  std::function<void()> answered = {};
};

// The listener thread's body.
void listen_for_redirect(ListenerStart start);

}  // namespace tavik_oauth::web_flow
