#pragma once
// The local inspection server: an HTTP server on 127.0.0.1 whose I/O thread
// "tolmar-http" reads requests and writes replies for many connections at once,
// while a few worker threads run the routes (some wait for the render thread).
// It is a developer facility and refuses anything that did not come from this
// machine's own tools: the listener binds the loopback address only, requests
// must name a loopback Host and carry no foreign Origin, a POST must be
// `application/json`, and every request that changes state (see
// `handlers::changes_state`) must carry the run's token (header
// "X-Tolmar-Token", or "Authorization: Bearer <token>"). The token is new for
// every server and written to an owner-only file in the runtime directory; the
// log names that file, never the token.
//
// No client can hold the server up. A new connection that has sent nothing is
// idle: it must send its first byte within `first_byte_deadline`, and it gives
// its place to a newer connection once `max_connections` are open. From its
// first byte a connection keeps its place against silent ones, but it must
// have sent its whole request head within `head_deadline` of its accept, and
// while its head is slow in coming (a quarter of a second) it gives its place
// to a newer connection too (`tavik_foundation::ConnectionTable`), so peers
// that send a byte and then hold on cannot keep real requests out however many
// they are. From its whole head a connection keeps its place; it must send its
// body, and take its reply, at `min_transfer_rate` at least (after a second's
// grace), all within `request_deadline`; bodies are bounded. A new connection
// is closed at once only when every place is held by a whole request or one
// just begun. A request with more than one Host header is refused (400). A
// failing accept (descriptors used up) is retried after a short pause, not at
// once.
//
// Dropping the server stops it: a request in a long wait is answered
// "shutting down" within a fraction of a second, then the threads are joined.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_tolmar_server/handlers.hpp"
#include "tavik_tolmar_server/state.hpp"

namespace tavik_tolmar_server::server {

inline constexpr std::uint16_t kDefaultPort = 19837;
inline constexpr std::string_view kTokenHeader = "X-Tolmar-Token";

// The port named by `TAVIK_TOLMAR_PORT`-style text; the default when absent or not a port number.
std::uint16_t tolmar_port(const char* text);

struct ServerOptions {
  // "127.0.0.1:<port>"; port 0 picks a free port (see `TolmarServer::port`).
  std::string address = "127.0.0.1:19837";
  // Where the token file goes; the runtime directory when empty.
  std::filesystem::path token_directory;
  handlers::Waits waits;
  // How long a new connection may stay silent; never longer than `request_deadline`.
  std::chrono::milliseconds first_byte_deadline{2'000};
  // How long a new connection may take to send its whole request head.
  std::chrono::milliseconds head_deadline{1'500};
  // The slowest a body may arrive or a reply be taken, in bytes per second.
  std::size_t min_transfer_rate = 64 * 1024;
  // How long a client may take, from its first byte, to send one whole
  // request, and again to take the reply.
  std::chrono::milliseconds request_deadline{10'000};
  // Connections open at once (see above).
  std::size_t max_connections = 128;
};

class TolmarServer {
 public:
  TolmarServer(TolmarServer&&) noexcept;
  TolmarServer& operator=(TolmarServer&&) noexcept;
  ~TolmarServer();

  const std::string& address() const;
  std::uint16_t port() const;
  const std::string& token() const;
  const std::filesystem::path& token_file() const;

  struct Impl;

 private:
  friend std::expected<TolmarServer, std::string> start(ServerOptions, std::shared_ptr<TolmarState>);
  explicit TolmarServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Binds, writes the token file and starts the thread. Errors: the address is
// not loopback, it cannot be bound (for example the port is in use), the token
// file cannot be written, or the thread cannot be started.
std::expected<TolmarServer, std::string> start(ServerOptions options, std::shared_ptr<TolmarState> state);

// The checks every request passes before routing; the refusal to send otherwise.
// `token` is compared in constant time.
struct RequestHeaders {
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> content_type;
  std::optional<std::string> token;          // X-Tolmar-Token
  std::optional<std::string> authorization;  // Authorization
  // More than one Host header: which one names the server is ambiguous.
  bool repeated_host = false;
};
std::optional<handlers::Reply> refuse(std::string_view method, std::string_view target, const RequestHeaders& headers,
                                      std::uint16_t port, std::string_view token);

}  // namespace tavik_tolmar_server::server
