#include "orsane_overlay/overlay_server.hpp"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>

#include <chrono>
#include <system_error>
#include <vector>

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

constexpr std::string_view kTarget = "orsane::overlay_server";
constexpr auto kHttpWait = 100ms;
constexpr auto kWebSocketLoopSleep = 10ms;
constexpr auto kBroadcastInterval = 100ms;
// A client gets this long to send its whole request or upgrade request.
constexpr auto kRequestDeadline = 5s;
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
// Page server

struct PageServer {
  std::uint16_t port = 0;
  std::string page;
};

class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(tcp::socket socket, std::shared_ptr<const PageServer> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  void start() {
    detail::bound(parser_);
    stream_.expires_after(kRequestDeadline);
    http::async_read(
        stream_, buffer_, parser_,
        [self = shared_from_this()](boost::system::error_code error, std::size_t) { self->on_read(error); });
  }

 private:
  void on_read(const boost::system::error_code& error) {
    if (over_limit(error)) return answer({413, "text/plain; charset=utf-8", "Payload Too Large"}, 11);
    if (error) return;  // timed out, malformed or gone: the socket closes with the session
    answer(answer_page_request(detail::head_of(parser_.get()), server_->port, server_->page), parser_.get().version());
  }

  void answer(const HttpAnswer& answer, unsigned version) {
    response_ = detail::response_of(answer, version);
    stream_.expires_after(kRequestDeadline);
    http::async_write(stream_, response_, [self = shared_from_this()](boost::system::error_code, std::size_t) {
      boost::system::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kMaxRequestHeadBytes + kMaxRequestBodyBytes};
  detail::RequestParser parser_;
  http::response<http::string_body> response_;
  std::shared_ptr<const PageServer> server_;
};

void accept_pages(tcp::acceptor& acceptor, const std::shared_ptr<const PageServer>& server) {
  acceptor.async_accept([&acceptor, server](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      close_on_exec(socket.native_handle());
      std::make_shared<PageSession>(std::move(socket), server)->start();
    }
    accept_pages(acceptor, server);
  });
}

// Serves until `running` turns false; false when the port could not be bound.
bool serve_pages(const Running& running, const ServerPorts& ports) {
  asio::io_context io;
  auto acceptor = listen_on(io, ports.http);
  if (!acceptor) {
    TAVIK_ERROR(kTarget, "Failed to start HTTP overlay server: {}", acceptor.error());
    return false;
  }
  const auto server = std::make_shared<const PageServer>(PageServer{
      ports.http, ports.websocket == OverlayServer::kWebSocketPort ? std::string(overlay_page())
                                                                   : overlay_page_for_port(ports.websocket)});
  accept_pages(*acceptor, server);
  while (running->load()) {
    io.run_for(kHttpWait);
    if (io.stopped()) io.restart();
  }
  boost::system::error_code ignored;
  acceptor->close(ignored);
  return true;  // the sessions still open close with the io context
}

void run_http(Running running, ServerPorts ports) {
  tavik_foundation::set_current_thread_name("overlay-http");
  // The stop is logged once the port is free again.
  if (serve_pages(running, ports)) TAVIK_INFO(kTarget, "HTTP overlay server stopped");
}

// ---------------------------------------------------------------------------
// WebSocket server. Everything below runs on the "overlay-ws" thread only.

struct Client {
  explicit Client(beast::tcp_stream stream) : ws(std::move(stream)) {}

  websocket::stream<beast::tcp_stream> ws;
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
      : acceptor_(std::move(acceptor)), ports_(ports), state_(std::move(state)) {}

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (!error) {
        close_on_exec(socket.native_handle());
        upgrade(std::move(socket));
      }
      accept();
    });
  }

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
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  struct Upgrade {
    explicit Upgrade(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer{kMaxRequestHeadBytes + kMaxRequestBodyBytes};
    detail::RequestParser parser;
    http::response<http::string_body> refusal;
  };

  // Reads the whole upgrade request, however it is split, within the deadline.
  void upgrade(tcp::socket socket) {
    auto pending = std::make_shared<Upgrade>(std::move(socket));
    detail::bound(pending->parser);
    pending->stream.expires_after(kRequestDeadline);
    http::async_read(pending->stream, pending->buffer, pending->parser,
                     [this, pending](boost::system::error_code error, std::size_t) {
                       if (error) {
                         TAVIK_WARN(kTarget, "WebSocket handshake failed: {}", error.message());
                         return;
                       }
                       const RequestHead head = detail::head_of(pending->parser.get());
                       if (const auto refusal = refuse_upgrade(head, ports_)) {
                         TAVIK_WARN(kTarget, "WebSocket handshake failed: refused with {} ({})", refusal->status,
                                    head.origin.value_or("no origin"));
                         refuse(pending, *refusal);
                         return;
                       }
                       handshake(pending);
                     });
  }

  static void refuse(const std::shared_ptr<Upgrade>& pending, const HttpAnswer& answer) {
    pending->refusal = detail::response_of(answer, pending->parser.get().version());
    http::async_write(pending->stream, pending->refusal, [pending](boost::system::error_code, std::size_t) {
      boost::system::error_code ignored;
      pending->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  void handshake(const std::shared_ptr<Upgrade>& pending) {
    auto client = std::make_shared<Client>(std::move(pending->stream));
    beast::get_lowest_layer(client->ws).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kRequestDeadline;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    client->ws.set_option(timeouts);
    client->ws.read_message_max(kMaxClientFrameBytes);
    client->ws.async_accept(pending->parser.release(), [this, client](boost::system::error_code error) {
      if (error) {
        TAVIK_WARN(kTarget, "WebSocket handshake failed: {}", error.message());
        return;
      }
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
    if (client->closed) return;
    client->closed = true;
    std::erase(clients_, client);
    boost::system::error_code ignored;
    beast::get_lowest_layer(client->ws).socket().close(ignored);
  }

  tcp::acceptor acceptor_;
  ServerPorts ports_;
  std::shared_ptr<const SharedValue<OverlayState>> state_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::string last_broadcast_;
};

bool serve_state(const Running& running, const ServerPorts& ports,
                 std::shared_ptr<const SharedValue<OverlayState>> state) {
  asio::io_context io;
  auto acceptor = listen_on(io, ports.websocket);
  if (!acceptor) {
    TAVIK_ERROR(kTarget, "Failed to start WebSocket overlay server: {}", acceptor.error());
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
  if (serve_state(running, ports, std::move(state))) TAVIK_INFO(kTarget, "WebSocket overlay server stopped");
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
  TAVIK_INFO(kTarget, "Challenge poll thread stopped");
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

  TAVIK_INFO(kTarget, "Overlay server started: HTTP on port {}, WebSocket on port {}", ports.http, ports.websocket);
  return server;
}

OverlayServer::~OverlayServer() {
  running_->store(false, std::memory_order_seq_cst);
  TAVIK_INFO(kTarget, "Overlay server shutting down...");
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
