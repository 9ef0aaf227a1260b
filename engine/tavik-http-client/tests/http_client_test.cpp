/*
 * Runs the HTTP client's `send` against a real loopback socket server that answers, stalls,
 * redirects or floods, and checks the status, body or error that comes back. A socket test builds
 * a HostileServer, hands its url() to `send` with the short limits of quick_limits(), then reads
 * the reply and, where it matters, how many requests reached the server. The server works on its
 * own thread, sharing an atomic stop flag and counter with the test; its port and behaviour are
 * set before that thread starts. Addresses that must be refused, and the loopback host table, need
 * no server.
 */
#include "tavik_http_client/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

using tavik_http_client::HttpError;
using tavik_http_client::HttpLimits;
using tavik_http_client::HttpRequest;
using tavik_http_client::send;

// A loopback server that misbehaves in one chosen way. It serves connections one
// after another on its own thread; every wait on a socket is bounded so the
// test ends even when the client under test does not.
class HostileServer {
 public:
  enum class Behaviour {
    Answer,       // 200 with a short body
    NeverAnswer,  // reads the request, then sends nothing
    Redirect,     // 302 to a plain-http loopback address
    Oversized,    // announces and streams a body past the client's cap
  };

  explicit HostileServer(Behaviour behaviour) : behaviour_(behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one; getsockname then writes the chosen port back
    // into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // ADD_FAILURE marks the test failed but does not leave it. The object stays destructible: no
      // thread was started, and the destructor closes the listener only if it was opened.
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread reads port_ through url() when it answers with a redirect.
    thread_ = std::thread([this] { serve(); });
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;
  ~HostileServer() {
    // The order matters: the thread must see the flag and end before the listener closes, or it
    // could poll a descriptor that is closed or already reused.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int requests() const { return requests_.load(); }

 private:
  // Waits at most 100 ms for `fd`, so a stop request is seen soon.
  static bool readable(int fd) {
    // poll also returns 1 for a hang-up or an error, so true means that the next accept or recv
    // will report something, not that data is there. A timeout (0) and a failed poll (-1) both
    // give false.
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 100) == 1;
  }

  void serve() {
    while (!stop_.load()) {
      if (!readable(listener_)) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (read_request(client)) {
        // Counted before the response goes out, so a test that has received a reply already sees
        // its request in requests().
        ++requests_;
        respond(client);
      }
      ::close(client);
    }
  }

  // Reads up to the blank line that ends the headers and does not wait for a body. The whole text
  // is searched each time because the terminator may be split between two chunks. False means that
  // the client closed early, recv failed or the test is stopping; such a connection is not
  // counted.
  bool read_request(int client) {
    std::string text;
    char chunk[1024];
    while (text.find("\r\n\r\n") == std::string::npos && !stop_.load()) {
      if (!readable(client)) continue;
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return !stop_.load();
  }

  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test process. The leading `::` selects the socket call over the client's `send`
  // named above.
  void write_all(int client, std::string_view text) { (void)::send(client, text.data(), text.size(), MSG_NOSIGNAL); }

  void respond(int client) {
    switch (behaviour_) {
      case Behaviour::Answer:
        write_all(client, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
        break;
      case Behaviour::NeverAnswer:
        // Holds the connection until the client gives up (it closes) or the test ends.
        while (!stop_.load()) {
          char byte;
          // Bytes that still arrive, such as a POST body, are dropped; recv gives 0 once the
          // client closes.
          if (readable(client) && ::recv(client, &byte, 1, 0) <= 0) break;
        }
        break;
      case Behaviour::Redirect:
        // The target is this same server, so a client that followed it would raise requests().
        write_all(client, "HTTP/1.1 302 Found\r\nLocation: " + url("/elsewhere") +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
      case Behaviour::Oversized: {
        write_all(client, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\nConnection: close\r\n\r\n");
        // 16384 blocks of 65536 bytes make exactly the 1073741824 bytes announced, so the body is
        // never short of its declared length.
        const std::string block(64 * 1024, 'x');
        // Stops as soon as the client hangs up.
        for (int i = 0; i < 16384 && !stop_.load(); ++i) {
          if (::send(client, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
        }
        break;
      }
    }
  }

  Behaviour behaviour_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Short limits so a stalled server fails the call within a few seconds.
HttpLimits quick_limits() {
  // Limits not set here, max_redirects among them, keep their defaults.
  HttpLimits limits;
  limits.connect_timeout = std::chrono::milliseconds(2'000);
  limits.low_speed_window = std::chrono::seconds(1);
  limits.overall_timeout = std::chrono::milliseconds(3'000);
  return limits;
}

TEST(HttpClientTest, AServerThatNeverAnswersIsAReportedTimeout) {
  struct Case {
    const char* name;
    HttpRequest::Method method;
    std::chrono::seconds low_speed_window;
  };
  // The low-speed window ends the first; a window longer than the whole call
  // leaves it to the overall limit.
  const Case cases[] = {
      {"GET, low speed", HttpRequest::Method::Get, std::chrono::seconds(1)},
      {"POST, low speed", HttpRequest::Method::Post, std::chrono::seconds(1)},
      {"GET, overall", HttpRequest::Method::Get, std::chrono::seconds(600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server(HostileServer::Behaviour::NeverAnswer);
    static constexpr std::uint8_t kBody[] = {'{', '}'};
    HttpLimits limits = quick_limits();
    // With 1 s the low-speed rule fires before the 3 s overall limit; with 600 s only the overall
    // limit can end the call.
    limits.low_speed_window = c.low_speed_window;
    const auto reply = send({c.method, server.url(), {}, kBody}, limits);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), HttpError::Kind::Transport);
    EXPECT_TRUE(reply.error().timed_out()) << reply.error().to_string();
    // Exactly one request also shows that a timed-out call is not sent again.
    EXPECT_EQ(server.requests(), 1);
  }
}

TEST(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttps) {
  HostileServer server(HostileServer::Behaviour::Redirect);
  // The default max_redirects applies here, so the 302 itself comes back as a successful reply.
  const auto unfollowed = send({HttpRequest::Method::Get, server.url(), {}, {}}, quick_limits());
  ASSERT_TRUE(unfollowed) << unfollowed.error().to_string();
  EXPECT_EQ(unfollowed->status, 302);
  EXPECT_EQ(server.requests(), 1);

  HttpLimits follow = quick_limits();
  follow.max_redirects = 5;
  const auto refused = send({HttpRequest::Method::Get, server.url(), {}, {}}, follow);
  ASSERT_FALSE(refused);
  // Tells a refusal of the target from a call that merely ran out of time.
  EXPECT_FALSE(refused.error().timed_out());
  // The plain-http target was never asked.
  EXPECT_EQ(server.requests(), 2);
}

TEST(HttpClientTest, AnOversizedBodyIsRefusedAtTheCap) {
  HostileServer server(HostileServer::Behaviour::Oversized);
  HttpLimits limits = quick_limits();
  // 1 MiB, a 1024th of the announced length.
  limits.max_reply_bytes = 1024 * 1024;
  const auto reply = send({HttpRequest::Method::Get, server.url(), {}, {}}, limits);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), HttpError::Kind::Body);
  // The headers arrived before the body was refused, so the error still carries their status.
  EXPECT_EQ(reply.error().status_code(), 200);
  EXPECT_EQ(reply.error().to_string(),
            "error reading the reply body of url (" + server.url() + "): the reply body is too long");
}

TEST(HttpClientTest, PlainHttpOnlyToLoopbackAndNeverThroughAProxy) {
  struct Case {
    std::string url;
    std::optional<std::string> refusal;
  };
  // Each row needs a refusal, since the loop dereferences it unchecked. The message repeats the
  // address exactly as given, even when it does not parse.
  const Case refused[] = {
      {"http://example.invalid/", "plain http is used only for loopback addresses"},
      {"http://10.0.0.1:80/", "plain http is used only for loopback addresses"},
      {"ftp://127.0.0.1/", "the scheme ftp is not supported"},
      {"file:///etc/passwd", "the scheme file is not supported"},
      {"not a url", "the address is not a valid URL"},
  };
  for (const Case& c : refused) {
    const auto reply = send({HttpRequest::Method::Get, c.url, {}, {}}, quick_limits());
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().to_string(), "error sending request for url (" + c.url + "): " + *c.refusal);
  }

  // A proxy that does not exist would fail the call if it were used.
  HostileServer server(HostileServer::Behaviour::Answer);
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  const std::string hosts[] = {server.url(),
                               "http://localhost:" + server.url().substr(std::string("http://127.0.0.1:").size())};
  for (const std::string& url : hosts) {
    const auto reply = send({HttpRequest::Method::Get, url, {}, {}}, quick_limits());
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "hello");
    // The server sends no Content-Type header, which must read as absent, not as an empty string.
    EXPECT_EQ(reply->content_type, std::nullopt);
  }
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
}

TEST(HttpClientTest, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true}, {"LocalHost", true}, {"127.0.0.1", true},   {"127.255.0.9", true},
      {"[::1]", true},     {"::1", true},       {"128.0.0.1", false},  {"localhost.example", false},
      {"", false},         {"[::2]", false},    {"0x7f000001", false}, {"10.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tavik_http_client::is_loopback_host(c.host), c.loopback) << c.host;
}

}  // namespace
