#pragma once
// How the overlay server reads and vets what a local client sends, apart from
// the sockets: the request head it looks at, the answer of the page server,
// and the refusals of the WebSocket upgrade. Only the page's own origin and
// the server's own loopback address may reach either server, so a web page
// elsewhere (or a DNS name rebound to 127.0.0.1) cannot read the state.
// Requests are size-bounded; their bodies are read and dropped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orsane_overlay {

inline constexpr std::size_t kMaxRequestHeadBytes = 8 * 1024;
inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxClientFrameBytes = 4 * 1024;

struct ServerPorts {
  std::uint16_t http = 9847;
  std::uint16_t websocket = 9848;
};

// What the servers look at in a request.
struct RequestHead {
  std::string method;
  std::string target;
  std::optional<std::string> host;
  std::optional<std::string> origin;
  bool websocket_upgrade = false;
  // More than one Host header: which one names the server is ambiguous.
  bool repeated_host = false;
};

// One complete HTTP/1.x request from `bytes` (the body, if any, is read and
// dropped). Fails with a short reason on malformed, oversized or truncated input.
std::expected<RequestHead, std::string> read_request(std::string_view bytes);

struct HttpAnswer {
  unsigned status = 200;
  std::string_view content_type;
  std::string_view body;
};

// True for "127.0.0.1:<port>" and "localhost:<port>" (host part in any case).
bool host_is_loopback(std::string_view host, std::uint16_t port);

// No origin, or the page's own: "http://localhost:<http>" or "http://127.0.0.1:<http>".
bool origin_is_page(const std::optional<std::string>& origin, std::uint16_t http_port);

// The page server's answer: 400 for more than one Host, 403 for a foreign
// Host, the page for "/" and "/overlay" exactly, 404 "Not Found" for any
// other target.
HttpAnswer answer_page_request(const RequestHead& request, std::uint16_t http_port, std::string_view page);

// Why a WebSocket upgrade is refused (400 for more than one Host, 403 for a
// foreign Host or Origin, 400 for a request that is no upgrade), or nothing
// when it may go ahead.
std::optional<HttpAnswer> refuse_upgrade(const RequestHead& request, const ServerPorts& ports);

}  // namespace orsane_overlay
