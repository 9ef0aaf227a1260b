#include "tavik_oauth/redirect_listener.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/utf8.hpp>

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

// A connection the listener holds; closed when it goes.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The request line up to and including its line feed, read within the time
// limit and the size cap; nothing when the client is too slow, sends too much
// or hangs up first.
std::optional<std::string> read_request_line(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kRequestLineTimeLimit;
  std::string line;
  char chunk[1024];
  while (line.size() < kRequestLineLimit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const std::size_t room = std::min(sizeof chunk, kRequestLineLimit - line.size());
    const ssize_t n = ::recv(fd, chunk, room, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return std::nullopt;
    const std::string_view got(chunk, static_cast<std::size_t>(n));
    if (const std::size_t end = got.find('\n'); end != std::string_view::npos) {
      line.append(got.substr(0, end + 1));
      return line;
    }
    line.append(got);
  }
  return std::nullopt;
}

// Writes the whole answer within the same time limit as the request.
void write_answer(int fd, std::string_view bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kRequestLineTimeLimit;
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
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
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

// One accepted connection: only a request with the expected state may end the
// login, with a code or with the provider's error.
Outcome serve_connection(int fd, const ListenerStart& start) {
  const std::optional<std::string> line = read_request_line(fd);
  if (!line) return {};
  const auto query = parse_redirect_request(*line);
  if (!query || query->state != start.expected_state) return {};
  if (query->error) return {Verdict::EndWithoutCode, std::nullopt};
  if (!query->code) return {};
  write_answer(fd, redirect_answer(start.closing_page));
  if (start.answered) start.answered();
  return {Verdict::EndWithCode, query->code};
}

std::optional<std::string> wait_for_code(int listener, ListenerStart& start) {
  for (;;) {
    if (start.cancel.try_recv()) return std::nullopt;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        std::this_thread::sleep_for(kAcceptPause);
        continue;
      }
      if (errno == EINTR) continue;
      TAVIK_ERROR(kLogTarget, "Error accepting connection -> {}", std::strerror(errno));
      return std::nullopt;
    }
    const Socket connection(fd);
    Outcome outcome = serve_connection(connection.fd(), start);
    if (outcome.verdict != Verdict::KeepListening) return std::move(outcome.code);
  }
}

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
    code = wait_for_code(listener, start);
    ::close(listener);
  }
  // A login that no longer waits has dropped its receiver; the message is dropped with it.
  (void)start.result.send(LoginMessage{LoginMessage::Redirect{std::move(start.pkce_verifier), std::move(code)}});
}

}  // namespace tavik_oauth::web_flow
