#include "tavik_tolmar_server/server.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <charconv>
#include <thread>

#include <tavik_foundation/connection_table.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_foundation/thread.hpp>

#include "tavik_tolmar_server/readback.hpp"

namespace tavik_tolmar_server::server {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = "tavik_tolmar_server::server";
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr std::size_t kFirstRead = 4096;
// After a failed accept (descriptors used up, for one): the pause before the
// next try, so the I/O thread neither spins on the error nor stops serving.
constexpr std::chrono::milliseconds kAcceptBackoff{50};
// Added to the time a body or reply takes at the slowest rate accepted.
constexpr std::chrono::milliseconds kTransferGrace{1'000};

std::string hex_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) tavik_panic("getrandom failed: the token of the inspection server cannot be made");
    filled += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool loopback_host(std::string_view host) {
  const std::string h = lower(host);
  return h == "127.0.0.1" || h == "localhost" || h == "::1";
}

// Splits "host[:port]" or "[v6][:port]".
std::pair<std::string_view, std::string_view> split_host_port(std::string_view authority) {
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {authority, {}};
    std::string_view rest = authority.substr(close + 1);
    return {authority.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : std::string_view{}};
  }
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return {authority, {}};
  return {authority.substr(0, colon), authority.substr(colon + 1)};
}

// Shutdown wake-ups, port probes, clients that gave up, took too long or gave
// way to newer ones: endings of a read that are no fault of the server's.
bool ordinary_ending(const boost::system::error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::eof || error == asio::error::operation_aborted ||
         error == boost::beast::error::timeout;
}

handlers::Reply refusal(std::uint16_t status, std::string text) {
  Json error = Json::object();
  error["error"] = std::move(text);
  return handlers::respond_json(status, error);
}

std::expected<void, std::string> write_token_file(const std::filesystem::path& path, std::string_view token) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::system_category().message(errno));
  const std::string text = std::string(token) + "\n";
  const bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  if (!ok) return std::unexpected(std::system_category().message(error));
  return {};
}

}  // namespace

struct Loop;

struct TolmarServer::Impl {
  std::string address;
  std::uint16_t port = 0;
  std::string token;
  std::filesystem::path token_file;
  std::shared_ptr<std::atomic<bool>> shutdown = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<Loop> loop;
  std::thread thread;

  ~Impl();
};

std::uint16_t tolmar_port(const char* text) {
  if (text == nullptr) return kDefaultPort;
  const std::string_view s(text);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return kDefaultPort;
  return port;
}

std::optional<handlers::Reply> refuse(std::string_view method, std::string_view target, const RequestHeaders& headers,
                                      std::uint16_t port, std::string_view token) {
  if (headers.repeated_host) return refusal(400, "Bad Request: more than one Host header");
  if (!headers.host || !loopback_host(split_host_port(*headers.host).first)) {
    return refusal(403, "Forbidden: the Host header must name this machine's loopback address");
  }
  if (headers.origin) {
    const std::string origin = lower(*headers.origin);
    const std::string_view authority =
        origin.starts_with("http://") ? std::string_view(origin).substr(7) : std::string_view{};
    const auto [origin_host, origin_port] = split_host_port(authority);
    if (authority.empty() || !loopback_host(origin_host) || origin_port != std::to_string(port)) {
      return refusal(403, "Forbidden: cross-origin requests are not accepted");
    }
  }
  if (method == "POST") {
    // The media type without parameters ("application/json; charset=utf-8" counts).
    std::string type = headers.content_type ? lower(*headers.content_type) : std::string();
    type = type.substr(0, type.find(';'));
    std::erase(type, ' ');
    if (type != "application/json") return refusal(415, "POST requests must have the content type application/json");
  }
  // A GET that changes state needs the token as much as a POST: a web page can
  // make the browser send a GET with an image tag.
  if (handlers::changes_state(method, target)) {
    std::optional<std::string_view> sent;
    if (headers.token) sent = *headers.token;
    if (!sent && headers.authorization && headers.authorization->starts_with("Bearer ")) {
      sent = std::string_view(*headers.authorization).substr(7);
    }
    if (!sent || !same_token(*sent, token)) {
      return refusal(401, method == "POST"
                              ? "Unauthorized: POST requests need this run's token in the X-Tolmar-Token header"
                              : "Unauthorized: this request needs this run's token in the X-Tolmar-Token header");
    }
  }
  return std::nullopt;
}

TolmarServer::TolmarServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TolmarServer::TolmarServer(TolmarServer&&) noexcept = default;
TolmarServer& TolmarServer::operator=(TolmarServer&&) noexcept = default;
TolmarServer::~TolmarServer() = default;
const std::string& TolmarServer::address() const { return impl_->address; }
std::uint16_t TolmarServer::port() const { return impl_->port; }
const std::string& TolmarServer::token() const { return impl_->token; }
const std::filesystem::path& TolmarServer::token_file() const { return impl_->token_file; }

// Routes may wait seconds for the render thread; they run here so the I/O
// thread keeps serving everyone else meanwhile.
constexpr std::size_t kRouteWorkers = 4;

class Session;

struct Loop {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  asio::thread_pool workers{kRouteWorkers};
  std::shared_ptr<TolmarState> state;
  std::shared_ptr<std::atomic<bool>> shutdown;
  std::string token;
  std::uint16_t port = 0;
  handlers::Waits waits;
  std::chrono::milliseconds first_byte_deadline{0};
  std::chrono::milliseconds head_deadline{0};
  std::size_t min_transfer_rate = 1;
  std::chrono::milliseconds request_deadline{0};

  // The time `bytes` may take at the slowest rate accepted, within the request deadline.
  std::chrono::milliseconds transfer_deadline(std::uint64_t bytes) const {
    const std::chrono::milliseconds at_rate{kTransferGrace.count() + bytes * 1000 / min_transfer_rate};
    return std::min(at_rate, request_deadline);
  }
  // Touched only on the I/O thread.
  tavik_foundation::ConnectionTable<Session> connections{1};
  bool accept_failing = false;

  void accept_next();
  void back_off(const boost::system::error_code& error);
  void stop_accepting();
};

// One connection, one request, one reply. Every handler runs on the I/O thread
// except the route, which runs on a worker.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Loop& loop, tcp::socket socket) : loop_(loop), stream_(std::move(socket)) {}

  // Until its first byte a connection is idle: it has a short deadline and
  // gives its place to a newer one (see `ConnectionTable`). From its first
  // byte it has begun: it keeps its place unless its head is slow in coming.
  // From its whole head it is busy: a large body keeps its place and has the
  // whole `request_deadline`.
  void read_request() {
    parser_.body_limit(kBodyLimit);
    head_due_ = std::chrono::steady_clock::now() + std::min(loop_.head_deadline, loop_.request_deadline);
    stream_.expires_after(std::min({loop_.first_byte_deadline, loop_.head_deadline, loop_.request_deadline}));
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
                              self->on_first_bytes(error, size);
                            });
  }

  // Drops a connection still sending its request; one being answered finishes.
  void cancel_read() {
    if (reading_) stream_.cancel();
  }

  void close() {
    loop_.connections.remove(*this);
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void on_first_bytes(boost::system::error_code error, std::size_t size) {
    if (error) {
      // Silent past the deadline, given way to a newer connection, gone, or the server is stopping.
      if (!ordinary_ending(error)) TAVIK_WARN(kTarget, "Tolmar server recv error: {}", error.message());
      close();
      return;
    }
    loop_.connections.mark_begun(*this);
    buffer_.commit(size);
    stream_.expires_at(head_due_);
    http::async_read_header(
        stream_, buffer_, parser_,
        [self = shared_from_this()](boost::system::error_code error, std::size_t) { self->on_head(error); });
  }

  // A body's whole length is known from its head; one sent in chunks has the
  // request deadline.
  void on_head(boost::system::error_code error) {
    if (!error) loop_.connections.mark_busy(*this);
    if (error || parser_.is_done()) {
      on_read(error);
      return;
    }
    const boost::optional<std::uint64_t> length = parser_.content_length();
    stream_.expires_after(length ? loop_.transfer_deadline(*length) : loop_.request_deadline);
    http::async_read(
        stream_, buffer_, parser_,
        [self = shared_from_this()](boost::system::error_code error, std::size_t) { self->on_read(error); });
  }

  void on_read(boost::system::error_code error) {
    reading_ = false;
    if (error == http::error::body_limit || error == http::error::header_limit) {
      send(refusal(413, "Payload Too Large: the request is larger than the server accepts"));
      return;
    }
    if (error) {
      if (!ordinary_ending(error)) TAVIK_WARN(kTarget, "Tolmar server recv error: {}", error.message());
      close();
      return;
    }
    if (loop_.shutdown->load()) {
      send(handlers::shutting_down_reply());
      return;
    }
    const http::request<http::string_body>& request = parser_.get();
    const auto header = [&](http::field field) -> std::optional<std::string> {
      auto it = request.find(field);
      if (it == request.end()) return std::nullopt;
      return std::string(it->value());
    };
    RequestHeaders headers{header(http::field::host),          header(http::field::origin),
                           header(http::field::content_type),  std::nullopt,
                           header(http::field::authorization), request.count(http::field::host) > 1};
    if (auto it = request.find(boost::beast::string_view(kTokenHeader.data(), kTokenHeader.size()));
        it != request.end()) {
      headers.token = std::string(it->value());
    }
    const std::string method(request.method_string());
    const std::string target(request.target());
    if (std::optional<handlers::Reply> refused = refuse(method, target, headers, loop_.port, loop_.token)) {
      send(*refused);
      return;
    }
    // The guard keeps the I/O thread running until the reply is handed back;
    // the session moves back with the reply, so it always ends on the I/O thread.
    asio::post(loop_.workers,
               [self = shared_from_this(), work = asio::make_work_guard(loop_.io),
                routed = handlers::Request{method, target, std::move(parser_.release().body())}]() mutable {
                 std::expected<handlers::Reply, std::string> reply =
                     handlers::route(routed, *self->loop_.state, *self->loop_.shutdown, self->loop_.waits);
                 if (!reply) {
                   TAVIK_ERROR(kTarget, "Tolmar handler error: {}", reply.error());
                   reply = handlers::Reply{500, "", ""};
                 }
                 asio::io_context& io = self->loop_.io;
                 asio::post(io, [self = std::move(self), reply = std::move(*reply)] { self->send(reply); });
               });
  }

  void send(const handlers::Reply& reply) {
    response_ = http::response<http::string_body>{static_cast<http::status>(reply.status), 11};
    if (!reply.content_type.empty()) response_.set(http::field::content_type, reply.content_type);
    response_.keep_alive(false);
    response_.body() = reply.body;
    response_.prepare_payload();
    // A client that does not take its reply is held to the same rate as a body.
    stream_.expires_after(loop_.transfer_deadline(response_.body().size()));
    http::async_write(stream_, response_, [self = shared_from_this()](boost::system::error_code error, std::size_t) {
      if (error) TAVIK_ERROR(kTarget, "Tolmar handler error: {}", error.message());
      self->close();
    });
  }

  Loop& loop_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> response_;
  std::chrono::steady_clock::time_point head_due_;
  bool reading_ = true;
};

void Loop::accept_next() {
  acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (error) {
      back_off(error);
      return;
    }
    accept_failing = false;
    // Refused only when every place is busy; the socket closes with the session.
    auto session = std::make_shared<Session>(*this, std::move(socket));
    if (connections.admit(session)) session->read_request();
    accept_next();
  });
}

void Loop::back_off(const boost::system::error_code& error) {
  if (!accept_failing) TAVIK_WARN(kTarget, "Tolmar server accept error: {}", error.message());
  accept_failing = true;
  accept_pause.expires_after(kAcceptBackoff);
  accept_pause.async_wait([this](boost::system::error_code waited) {
    if (!waited && acceptor.is_open()) accept_next();
  });
}

void Loop::stop_accepting() {
  boost::system::error_code ignored;
  acceptor.close(ignored);
  accept_pause.cancel();
  for (const std::shared_ptr<Session>& session : connections.open()) session->cancel_read();
}

TolmarServer::Impl::~Impl() {
  shutdown->store(true);
  if (!thread.joinable()) return;
  // Waiting routes see the flag within one wait step and hand back "shutting
  // down"; the I/O thread ends once the last reply is written.
  asio::post(loop->io, [loop = loop.get()] { loop->stop_accepting(); });
  loop->workers.join();
  thread.join();
  ::unlink(token_file.c_str());
}

std::expected<TolmarServer, std::string> start(ServerOptions options, std::shared_ptr<TolmarState> state) {
  const auto [host, port_text] = split_host_port(options.address);
  std::uint16_t port = 0;
  const auto [end, parse_error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || parse_error != std::errc{} || end != port_text.data() + port_text.size()) {
    return std::unexpected(fmt::format("invalid address {}", options.address));
  }
  if (host != "127.0.0.1" && host != "localhost") {
    return std::unexpected(fmt::format("the inspection server listens on 127.0.0.1 only, not on {}", host));
  }
  auto loop = std::make_unique<Loop>();
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  loop->acceptor.open(endpoint.protocol(), error);
  if (!error) loop->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) loop->acceptor.bind(endpoint, error);
  if (!error) loop->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error.message());

  auto impl = std::make_unique<TolmarServer::Impl>();
  impl->address = options.address;
  impl->port = loop->acceptor.local_endpoint().port();
  impl->token = hex_token();
  const std::filesystem::path directory =
      options.token_directory.empty() ? readback::runtime_directory() : options.token_directory;
  impl->token_file = directory / fmt::format("tavik-tolmar-{}.token", impl->port);
  if (auto written = write_token_file(impl->token_file, impl->token); !written) {
    return std::unexpected(
        fmt::format("cannot write the token file {}: {}", impl->token_file.string(), written.error()));
  }
  TAVIK_INFO(kTarget, "Tolmar server listening on http://{}", options.address);
  TAVIK_INFO(kTarget, "Tolmar server token is in {}", impl->token_file.string());

  loop->state = std::move(state);
  loop->shutdown = impl->shutdown;
  loop->token = impl->token;
  loop->port = impl->port;
  loop->waits = options.waits;
  loop->first_byte_deadline = options.first_byte_deadline;
  loop->request_deadline = options.request_deadline;
  loop->head_deadline = options.head_deadline;
  loop->min_transfer_rate = std::max<std::size_t>(1, options.min_transfer_rate);
  loop->connections = tavik_foundation::ConnectionTable<Session>(options.max_connections);
  loop->accept_next();
  try {
    impl->thread = std::thread([loop = loop.get()] {
      tavik_foundation::set_current_thread_name("tolmar-http");
      loop->io.run();
    });
  } catch (const std::system_error& spawn) {
    ::unlink(impl->token_file.c_str());
    return std::unexpected(fmt::format("Failed to spawn tolmar server thread: {}", spawn.what()));
  }
  impl->loop = std::move(loop);
  return TolmarServer(std::move(impl));
}

}  // namespace tavik_tolmar_server::server
