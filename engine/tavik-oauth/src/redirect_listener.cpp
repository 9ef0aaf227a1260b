#include "tavik_oauth/redirect_listener.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/utf8.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace tavik_oauth::web_flow {

namespace {

constexpr std::string_view kLogTarget = "tavik_oauth::web_flow";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a space, %XX a byte, and
// a "%" without two hexadecimal digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view second_word(std::string_view line) {
  std::size_t i = 0;
  const auto skip_spaces = [&] {
    while (i < line.size() && is_space(line[i])) ++i;
  };
  const auto skip_word = [&] {
    while (i < line.size() && !is_space(line[i])) ++i;
  };
  skip_spaces();
  skip_word();
  skip_spaces();
  const std::size_t start = i;
  skip_word();
  return line.substr(start, i - start);
}

// A connection the listener holds, with what it sent so far; closed when it goes.
class Connection {
 public:
  Connection(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  Connection(Connection&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), deadline_(other.deadline_), received_(std::move(other.received_)) {}
  Connection& operator=(Connection&& other) noexcept {
    std::swap(fd_, other.fd_);
    deadline_ = other.deadline_;
    received_ = std::move(other.received_);
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

  enum class Read { Waiting, Line, Dropped };

  // Takes what has arrived. `Line` once the request line is whole (up to and
  // including its line feed, see `line`); `Dropped` when the client sent too
  // much without one or hung up first.
  Read read_available() {
    char chunk[1024];
    for (;;) {
      const std::size_t room = std::min(sizeof chunk, kRequestLineLimit - received_.size());
      if (room == 0) return Read::Dropped;
      const ssize_t n = ::recv(fd_, chunk, room, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Waiting;
      if (n <= 0) return Read::Dropped;
      const std::string_view got(chunk, static_cast<std::size_t>(n));
      if (const std::size_t end = got.find('\n'); end != std::string_view::npos) {
        received_.append(got.substr(0, end + 1));
        return Read::Line;
      }
      received_.append(got);
    }
  }
  const std::string& line() const { return received_; }

 private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  std::string received_;
};

// Writes the whole answer within the connection's deadline.
void write_answer(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    pollfd entry{fd, POLLOUT, 0};
    (void)::poll(&entry, 1, static_cast<int>(left));
  }
}

int bind_listener(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A previous login's connections in TIME_WAIT must not keep the next login off the port.
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

enum class Verdict { KeepListening, EndWithoutCode, EndWithCode };

struct Outcome {
  Verdict verdict = Verdict::KeepListening;
  std::optional<std::string> code;
};

// A whole request line: only a request with the expected state may end the
// login, with a code or with the provider's error.
Outcome serve_request(const Connection& connection, const ListenerStart& start) {
  const auto query = parse_redirect_request(connection.line());
  if (!query || query->state != start.expected_state) return {};
  if (query->error) return {Verdict::EndWithoutCode, std::nullopt};
  if (!query->code) return {};
  write_answer(connection.fd(), redirect_answer(start.closing_page), connection.deadline());
  if (start.answered) start.answered();
  return {Verdict::EndWithCode, query->code};
}

// Every connection is served at once, each within its own deadline, so silent
// or slow peers cannot hold the browser's redirect back; past
// `kListenerConnections` the oldest is dropped for the newest.
class RedirectWaiter {
 public:
  RedirectWaiter(int listener, ListenerStart& start) : listener_(listener), start_(start) {}

  std::optional<std::string> wait_for_code() {
    for (;;) {
      if (start_.cancel.try_recv()) return std::nullopt;
      std::vector<pollfd> entries{{listener_, POLLIN, 0}};
      for (const Connection& connection : connections_) entries.push_back({connection.fd(), POLLIN, 0});
      const int ready = ::poll(entries.data(), entries.size(), wait_milliseconds());
      if (ready < 0 && errno != EINTR) {
        TAVIK_ERROR(kLogTarget, "Error accepting connection -> {}", std::strerror(errno));
        return std::nullopt;
      }
      // Served before the accepts below move the table's entries.
      for (std::size_t i = connections_.size(); i-- > 0;) {
        if (entries[i + 1].revents == 0) continue;
        const Connection::Read read = connections_[i].read_available();
        if (read == Connection::Read::Waiting) continue;
        if (read == Connection::Read::Line) {
          Outcome outcome = serve_request(connections_[i], start_);
          if (outcome.verdict != Verdict::KeepListening) return std::move(outcome.code);
        }
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
      }
      drop_expired();
      if ((entries[0].revents & POLLIN) != 0 && !accept_pending()) return std::nullopt;
    }
  }

 private:
  int wait_milliseconds() const {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptPause);
    const auto now = std::chrono::steady_clock::now();
    for (const Connection& connection : connections_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(connection.deadline() - now);
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
  }

  void drop_expired() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(connections_, [&](const Connection& connection) { return connection.deadline() <= now; });
  }

  // False after an accept error that ends the listener (logged).
  bool accept_pending() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        if (connections_.size() >= kListenerConnections) connections_.erase(connections_.begin());
        connections_.emplace_back(fd, std::chrono::steady_clock::now() + kConnectionTimeLimit);
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      // A peer that gave up between its connect and our accept costs nothing.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      TAVIK_ERROR(kLogTarget, "Error accepting connection -> {}", std::strerror(errno));
      return false;
    }
  }

  int listener_;
  ListenerStart& start_;
  std::vector<Connection> connections_;  // oldest first
};

}  // namespace

std::expected<RedirectQuery, std::string> parse_redirect_request(std::string_view line) {
  if (!tavik_foundation::is_valid_utf8(line)) return std::unexpected(std::string("the request line is not UTF-8"));
  const std::string_view target = second_word(line);
  if (target.empty()) return std::unexpected(std::string("the request line has no target"));

  std::string_view query;
  if (const std::size_t mark = target.find('?'); mark != std::string_view::npos) {
    query = target.substr(mark + 1);
    query = query.substr(0, query.find('#'));
  }
  RedirectQuery result;
  while (!query.empty()) {
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string key = form_decode(pair.substr(0, equals));
    const std::string value = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    if (key == "error") {
      result.error = true;
    } else if (key == "code" && !result.code) {
      result.code = value;
    } else if (key == "state" && !result.state) {
      result.state = value;
    }
  }
  return result;
}

std::string redirect_answer(std::string_view closing_page) {
  return fmt::format("HTTP/1.1 200 OK\r\ncontent-length: {}\r\n\r\n{}", closing_page.size(), closing_page);
}

void listen_for_redirect(ListenerStart start) {
  std::optional<std::string> code;
  const int listener = bind_listener(start.port);
  if (listener < 0) {
    TAVIK_ERROR(kLogTarget, "Could not listen for the login redirect on 127.0.0.1:{} -> {}", start.port,
                std::strerror(errno));
  } else {
    code = RedirectWaiter(listener, start).wait_for_code();
    ::close(listener);
  }
  // A login that no longer waits has dropped its receiver; the message is dropped with it.
  (void)start.result.send(LoginMessage{LoginMessage::Redirect{std::move(start.pkce_verifier), std::move(code)}});
}

}  // namespace tavik_oauth::web_flow
