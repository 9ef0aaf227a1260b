#include "orsane_overlay/overlay_server.hpp"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <system_error>
#include <vector>

#include <tavik_foundation/connection_table.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/thread.hpp>

#include "http_request.hpp"
#include "orsane_overlay/overlay_page.hpp"

namespace orsane_overlay {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kOverlayServerTarget = "orsane::overlay_server";
constexpr auto kHttpWait = 100ms;
constexpr auto kWebSocketLoopSleep = 10ms;
constexpr auto kBroadcastInterval = 100ms;
// A new connection gets this long for its first byte, then this long from
// there for its whole request or upgrade request.
constexpr auto kFirstByteDeadline = 1s;
constexpr auto kRequestDeadline = 5s;
constexpr std::size_t kFirstRead = 4096;
// Connections each server holds at once; a new one takes the place of the
// oldest still sending its request, so idle peers can use up neither the
// process's descriptors nor the server.
constexpr std::size_t kMaxConnections = 64;
// After a failed accept (descriptors used up, for one): the pause before the
// next try, instead of trying again at once on a full core.
constexpr auto kAcceptBackoff = 50ms;
// A client that has not taken a message for this long is dropped.
constexpr auto kStalledSend = 2s;

using Running = std::shared_ptr<std::atomic<bool>>;

// Programs the application starts (a browser, a file dialog) must not inherit
// the server's sockets: a listening socket kept open by a child would hold
// the port after the server stopped.
void close_on_exec(int descriptor) { ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC); }

std::expected<tcp::acceptor, std::string> listen_on(asio::io_context& io, std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(io);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) close_on_exec(acceptor.native_handle());
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error.message());
  return acceptor;
}

bool over_limit(const boost::system::error_code& error) {
  return error == http::error::header_limit || error == http::error::body_limit ||
         error == http::error::buffer_overflow;
}

// ---------------------------------------------------------------------------
// Accepting, shared by both servers: `admit` takes each new socket; a failing
// accept is retried after `kAcceptBackoff`, logged once per run of failures.

class Acceptor {
 public:
  using Admit = std::function<void(tcp::socket)>;

  Acceptor(tcp::acceptor acceptor, std::string_view what, Admit admit)
      : acceptor_(std::move(acceptor)), pause_(acceptor_.get_executor()), what_(what), admit_(std::move(admit)) {}

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (error) return back_off(error);
      failing_ = false;
      close_on_exec(socket.native_handle());
      admit_(std::move(socket));
      accept();
    });
  }

  void close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
  }

 private:
  void back_off(const boost::system::error_code& error) {
    if (!failing_) TAVIK_WARN(kOverlayServerTarget, "{} overlay server accept error: {}", what_, error.message());
    failing_ = true;
    pause_.expires_after(kAcceptBackoff);
    pause_.async_wait([this](boost::system::error_code waited) {
      if (!waited && acceptor_.is_open()) accept();
    });
  }

  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  std::string_view what_;
  Admit admit_;
  bool failing_ = false;
};

// ---------------------------------------------------------------------------
// Page server

class PageSession;

struct PageServer {
  std::uint16_t port = 0;
  std::string page;
  tavik_foundation::ConnectionTable<PageSession> connections{kMaxConnections};
};

class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(tcp::socket socket, PageServer& server) : stream_(std::move(socket)), server_(server) {}

  void start() {
    detail::bound(parser_);
    stream_.expires_after(kFirstByteDeadline);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
                              self->on_first_bytes(error, size);
                            });
  }

  void close() {
    server_.connections.remove(*this);
    stream_.close();
  }

 private:
  void on_first_bytes(const boost::system::error_code& error, std::size_t size) {
    if (error) return close();  // silent past the deadline, gone, or given way to a newer one
    buffer_.commit(size);
    stream_.expires_after(kRequestDeadline);
    http::async_read(
        stream_, buffer_, parser_,
        [self = shared_from_this()](boost::system::error_code error, std::size_t) { self->on_read(error); });
  }

  void on_read(const boost::system::error_code& error) {
    server_.connections.mark_busy(*this);
    if (over_limit(error)) return answer({413, "text/plain; charset=utf-8", "Payload Too Large"}, 11);
    if (error) return close();  // timed out, malformed or gone
    answer(answer_page_request(detail::head_of(parser_.get()), server_.port, server_.page), parser_.get().version());
  }

  void answer(const HttpAnswer& answer, unsigned version) {
    response_ = detail::response_of(answer, version);
    stream_.expires_after(kRequestDeadline);
    http::async_write(stream_, response_, [self = shared_from_this()](boost::system::error_code, std::size_t) {
      boost::system::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->close();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kMaxRequestHeadBytes + kMaxRequestBodyBytes};
  detail::RequestParser parser_;
  http::response<http::string_body> response_;
  PageServer& server_;
};

// Serves until `running` turns false; false when the port could not be bound.
bool serve_pages(const Running& running, const ServerPorts& ports) {
  asio::io_context io;
  auto acceptor = listen_on(io, ports.http);
  if (!acceptor) {
    TAVIK_ERROR(kOverlayServerTarget, "Failed to start HTTP overlay server: {}", acceptor.error());
    return false;
  }
  PageServer server;
  server.port = ports.http;
  server.page = ports.websocket == OverlayServer::kWebSocketPort ? std::string(overlay_page())
                                                                 : overlay_page_for_port(ports.websocket);
  Acceptor pages(std::move(*acceptor), "HTTP", [&server](tcp::socket socket) {
    auto session = std::make_shared<PageSession>(std::move(socket), server);
    // Refused only when every place is being answered; the socket closes with the session.
    if (server.connections.admit(session)) session->start();
  });
  pages.accept();
  while (running->load()) {
    io.run_for(kHttpWait);
    if (io.stopped()) io.restart();
  }
  pages.close();
  return true;  // the sessions still open close with the io context
}

void run_http(Running running, ServerPorts ports) {
  tavik_foundation::set_current_thread_name("overlay-http");
  // The stop is logged once the port is free again.
  if (serve_pages(running, ports)) TAVIK_INFO(kOverlayServerTarget, "HTTP overlay server stopped");
}

// ---------------------------------------------------------------------------
// WebSocket server. Everything below runs on the "overlay-ws" thread only.

// One connection from its accept on: first the upgrade request, then, once
// admitted, the WebSocket.
struct Client {
  explicit Client(tcp::socket socket) : ws(beast::tcp_stream(std::move(socket))) {}

  // Ends every pending operation; the server's table entry is removed by the caller.
  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws;
  // The upgrade request.
  beast::flat_buffer buffer{kMaxRequestHeadBytes + kMaxRequestBodyBytes};
  detail::RequestParser parser;
  http::response<http::string_body> refusal;
  // Admitted.
  beast::flat_buffer incoming;
  std::string in_flight;
  std::optional<std::string> queued;  // the newest text not yet sent; older ones are superseded
  std::string last_sent;
  bool writing = false;
  Clock::time_point write_started;
  bool closed = false;
};

class StateServer {
 public:
  StateServer(tcp::acceptor acceptor, ServerPorts ports, std::shared_ptr<const SharedValue<OverlayState>> state)
      : acceptor_(std::move(acceptor), "WebSocket", [this](tcp::socket socket) { upgrade(std::move(socket)); }),
        ports_(ports),
        state_(std::move(state)) {}

  void accept() { acceptor_.accept(); }

  // Sends the state to every client when its text changed since the last broadcast.
  void broadcast() {
    std::string text = state_->read([](const OverlayState& state) { return to_json(state); });
    if (text == last_broadcast_) return;
    last_broadcast_ = std::move(text);
    const auto now = Clock::now();
    for (const std::shared_ptr<Client>& client : std::vector(clients_)) {
      if (client->writing && now - client->write_started > kStalledSend) {
        drop(client);
      } else {
        send(client, last_broadcast_);
      }
    }
  }

  void close_all() {
    for (const std::shared_ptr<Client>& client : std::vector(clients_)) drop(client);
    for (const std::shared_ptr<Client>& pending : connections_.waiting()) drop(pending);
    acceptor_.close();
  }

 private:
  // Reads the whole upgrade request, however it is split, within the deadlines.
  void upgrade(tcp::socket socket) {
    auto pending = std::make_shared<Client>(std::move(socket));
    // Clients stay for as long as they like: when every place holds one, the
    // oldest gives way, so local peers cannot keep the page out. Refused only
    // when every place is upgrading; the socket closes with `pending`.
    if (!connections_.admit(pending)) {
      if (clients_.empty()) return;
      const std::shared_ptr<Client> oldest = clients_.front();  // `drop` erases the vector's element
      drop(oldest);
      if (!connections_.admit(pending)) return;
    }
    detail::bound(pending->parser);
    auto& stream = beast::get_lowest_layer(pending->ws);
    stream.expires_after(kFirstByteDeadline);
    stream.async_read_some(pending->buffer.prepare(kFirstRead),
                           [this, pending](boost::system::error_code error, std::size_t size) {
                             if (error) return fail_handshake(pending, error);
                             pending->buffer.commit(size);
                             beast::get_lowest_layer(pending->ws).expires_after(kRequestDeadline);
                             read_upgrade(pending);
                           });
  }

  void read_upgrade(const std::shared_ptr<Client>& pending) {
    http::async_read(beast::get_lowest_layer(pending->ws), pending->buffer, pending->parser,
                     [this, pending](boost::system::error_code error, std::size_t) {
                       if (error) return fail_handshake(pending, error);
                       const RequestHead head = detail::head_of(pending->parser.get());
                       if (const auto refusal = refuse_upgrade(head, ports_)) {
                         TAVIK_WARN(kOverlayServerTarget, "WebSocket handshake failed: refused with {} ({})",
                                    refusal->status, head.origin.value_or("no origin"));
                         refuse(pending, *refusal);
                         return;
                       }
                       handshake(pending);
                     });
  }

  // A connection closed to make room for a newer one is not worth a warning.
  void fail_handshake(const std::shared_ptr<Client>& pending, const boost::system::error_code& error) {
    if (!pending->closed) TAVIK_WARN(kOverlayServerTarget, "WebSocket handshake failed: {}", error.message());
    drop(pending);
  }

  void refuse(const std::shared_ptr<Client>& pending, const HttpAnswer& answer) {
    pending->refusal = detail::response_of(answer, pending->parser.get().version());
    http::async_write(beast::get_lowest_layer(pending->ws), pending->refusal,
                      [this, pending](boost::system::error_code, std::size_t) {
                        boost::system::error_code ignored;
                        beast::get_lowest_layer(pending->ws).socket().shutdown(tcp::socket::shutdown_send, ignored);
                        drop(pending);
                      });
  }

  void handshake(const std::shared_ptr<Client>& client) {
    connections_.mark_busy(*client);
    beast::get_lowest_layer(client->ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kRequestDeadline;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    client->ws.set_option(timeouts);
    client->ws.read_message_max(kMaxClientFrameBytes);
    client->ws.async_accept(client->parser.release(), [this, client](boost::system::error_code error) {
      if (error) return fail_handshake(client, error);
      admit(client);
    });
  }

  void admit(const std::shared_ptr<Client>& client) {
    clients_.push_back(client);
    send(client, state_->read([](const OverlayState& state) { return to_json(state); }));
    read_and_discard(client);
  }

  // Client messages carry nothing for us; reading them answers pings and
  // notices a client that closed.
  void read_and_discard(const std::shared_ptr<Client>& client) {
    client->ws.async_read(client->incoming, [this, client](boost::system::error_code error, std::size_t) {
      if (error) return drop(client);
      client->incoming.consume(client->incoming.size());
      read_and_discard(client);
    });
  }

  void send(const std::shared_ptr<Client>& client, const std::string& text) {
    if (client->closed || text == client->last_sent) return;
    if (client->writing) {
      client->queued = text;
      return;
    }
    client->writing = true;
    client->write_started = Clock::now();
    client->in_flight = text;
    client->last_sent = text;
    client->ws.text(true);
    client->ws.async_write(asio::buffer(client->in_flight),
                           [this, client](boost::system::error_code error, std::size_t) {
                             client->writing = false;
                             if (error) return drop(client);
                             if (client->queued) {
                               std::string next = std::move(*client->queued);
                               client->queued.reset();
                               send(client, next);
                             }
                           });
  }

  void drop(const std::shared_ptr<Client>& client) {
    connections_.remove(*client);
    std::erase(clients_, client);
    client->close();
  }

  Acceptor acceptor_;
  ServerPorts ports_;
  std::shared_ptr<const SharedValue<OverlayState>> state_;
  // Every open connection, upgrading or admitted; the admitted ones are also in `clients_`.
  tavik_foundation::ConnectionTable<Client> connections_{kMaxConnections};
  std::vector<std::shared_ptr<Client>> clients_;
  std::string last_broadcast_;
};

bool serve_state(const Running& running, const ServerPorts& ports,
                 std::shared_ptr<const SharedValue<OverlayState>> state) {
  asio::io_context io;
  auto acceptor = listen_on(io, ports.websocket);
  if (!acceptor) {
    TAVIK_ERROR(kOverlayServerTarget, "Failed to start WebSocket overlay server: {}", acceptor.error());
    return false;
  }
  StateServer server(std::move(*acceptor), ports, std::move(state));
  server.accept();
  auto last_check = Clock::now();
  while (running->load()) {
    io.run_for(kWebSocketLoopSleep);
    if (io.stopped()) io.restart();
    if (Clock::now() - last_check >= kBroadcastInterval) {
      server.broadcast();
      last_check = Clock::now();
    }
  }
  server.close_all();
  return true;
}

void run_websocket(Running running, ServerPorts ports, std::shared_ptr<const SharedValue<OverlayState>> state) {
  tavik_foundation::set_current_thread_name("overlay-ws");
  if (serve_state(running, ports, std::move(state)))
    TAVIK_INFO(kOverlayServerTarget, "WebSocket overlay server stopped");
}

void run_challenge_poll(Running running, std::shared_ptr<const SharedValue<std::optional<std::string>>> id,
                        std::shared_ptr<SharedValue<std::optional<StreamerChallenge>>> tally, ChallengeFetch fetch) {
  tavik_foundation::set_current_thread_name("overlay-poll");
  ChallengePoller poller(std::move(id), std::move(tally), std::move(fetch), Clock::now());
  while (running->load()) {
    std::this_thread::sleep_for(ChallengePoller::kPassInterval);
    if (!running->load()) break;
    poller.pass(Clock::now());
  }
  TAVIK_INFO(kOverlayServerTarget, "Challenge poll thread stopped");
}

template <class Function>
std::expected<std::thread, std::string> spawn(std::string_view what, Function&& function) {
  try {
    return std::thread(std::forward<Function>(function));
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("Failed to spawn {} thread: {}", what, error.what()));
  }
}

}  // namespace

std::expected<std::unique_ptr<OverlayServer>, std::string> OverlayServer::start() {
  return start(OverlayServerOptions{});
}

std::expected<std::unique_ptr<OverlayServer>, std::string> OverlayServer::start(OverlayServerOptions options) {
  std::unique_ptr<OverlayServer> server(new OverlayServer());
  server->state_ = std::make_shared<SharedValue<OverlayState>>(IdleState{});
  server->running_ = std::make_shared<std::atomic<bool>>(true);
  server->streamer_challenge_id_ = std::make_shared<SharedValue<std::optional<std::string>>>();
  server->streamer_challenge_ = std::make_shared<SharedValue<std::optional<StreamerChallenge>>>();
  const ServerPorts ports = options.ports;

  auto http = spawn("HTTP", [running = server->running_, ports] { run_http(running, ports); });
  if (!http) return std::unexpected(http.error());
  server->http_thread_ = std::move(*http);
  auto websocket = spawn("WebSocket", [running = server->running_, ports, state = server->state_] {
    run_websocket(running, ports, state);
  });
  if (!websocket) return std::unexpected(websocket.error());
  server->websocket_thread_ = std::move(*websocket);
  auto poll = spawn("poll", [running = server->running_, id = server->streamer_challenge_id_,
                             tally = server->streamer_challenge_, fetch = std::move(options.fetch)]() mutable {
    run_challenge_poll(running, std::move(id), std::move(tally), std::move(fetch));
  });
  if (!poll) return std::unexpected(poll.error());
  server->poll_thread_ = std::move(*poll);

  TAVIK_INFO(kOverlayServerTarget, "Overlay server started: HTTP on port {}, WebSocket on port {}", ports.http,
             ports.websocket);
  return server;
}

OverlayServer::~OverlayServer() {
  running_->store(false, std::memory_order_seq_cst);
  TAVIK_INFO(kOverlayServerTarget, "Overlay server shutting down...");
  for (std::thread* thread : {&http_thread_, &websocket_thread_, &poll_thread_}) {
    if (thread->joinable()) thread->detach();
  }
}

void OverlayServer::update_state(OverlayState state) { state_->set(std::move(state)); }

void OverlayServer::set_streamer_challenge_id(std::optional<std::string> id) {
  streamer_challenge_id_->set(std::move(id));
}

std::optional<StreamerChallenge> OverlayServer::streamer_challenge() const { return streamer_challenge_->get(); }

}  // namespace orsane_overlay
