/*
 * Exercises the redirect listener of the web login, first through its request-line parser alone
 * and then as a live thread reached over loopback TCP. RunningListener starts it with a fixed
 * state, verifier and page; one channel carries a cancel in and another carries the login result
 * out. Whole requests go through curl, while raw sockets send bytes or unfinished lines that curl
 * would not. A dropped request shows as a connection closed with nothing answered. Several tests
 * first check that no result is queued after a drop and then send a good redirect, so the order of
 * their steps matters.
 */
#include "tavik_oauth/redirect_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tavik_foundation/testing/subprocess.hpp>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tavik_oauth/testing/fake_provider.hpp"

namespace {

using namespace tavik_oauth::web_flow;
using tavik_foundation::testing::run_process;

TEST(RedirectRequestTest, ReadsTheQueryOfTheRequestTarget) {
  // With `parsed` false the parser must return an error and the other columns are not compared. An
  // empty optional means the parameter is absent, not that it is blank.
  struct Case {
    std::string_view line;
    bool parsed;
    bool error;
    std::optional<std::string> code;
    std::optional<std::string> state;
  };
  // Values are form-decoded: "a%2Fb%3D" gives "a/b=" and "c+d" gives "c d". Of a repeated name the
  // first value wins, a malformed escape such as "%zz" stays as written, and a fragment is not
  // part of the last value. A line without a target, or with a byte that is not UTF-8, is an
  // error.
  const Case cases[] = {
      {"GET /?code=abc&state=xyz HTTP/1.1\r\n", true, false, "abc", "xyz"},
      {"GET /?state=a%2Fb%3D&code=c+d HTTP/1.1", true, false, "c d", "a/b="},
      {"GET /?code=1&code=2&state=s&state=t HTTP/1.1", true, false, "1", "s"},
      {"GET /?error=access_denied&state=s HTTP/1.1", true, true, std::nullopt, "s"},
      {"GET /?code=%zz%4&state=%41 HTTP/1.1", true, false, "%zz%4", "A"},
      {"GET /callback?code=1&state=2#frag HTTP/1.1", true, false, "1", "2"},
      {"GET / HTTP/1.1", true, false, std::nullopt, std::nullopt},
      {"  GET\t/?state=s  HTTP/1.1", true, false, std::nullopt, "s"},
      {"GET", false, false, std::nullopt, std::nullopt},
      {"", false, false, std::nullopt, std::nullopt},
      {"GET /?state=\xff HTTP/1.1", false, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto query = parse_redirect_request(c.line);
    ASSERT_EQ(query.has_value(), c.parsed) << c.line;
    if (!query) continue;
    EXPECT_EQ(query->error, c.error) << c.line;
    EXPECT_EQ(query->code, c.code) << c.line;
    EXPECT_EQ(query->state, c.state) << c.line;
  }
}

// Its 29 bytes also fix the content-length that the answer test expects.
constexpr std::string_view kPage = "<html><body>bye</body></html>";

// A listener on a port of the test's own, run on its thread.
class RunningListener {
 public:
  RunningListener() : port_(tavik_oauth::testing::free_loopback_port()) {
    // Each channel is split between the threads: the listener gets the sender of results and the
    // receiver of cancels, and the test keeps the opposite ends.
    auto [result, receiver] = tavik_foundation::channel<LoginMessage>();
    auto [cancel, cancel_receiver] = tavik_foundation::channel<CancelListener>();
    receiver_.emplace(std::move(receiver));
    cancel_.emplace(std::move(cancel));
    // The slash in the state matters: requests send it as "st%2Fate", which matches only if the
    // listener decodes the value before comparing.
    thread_ = std::thread(listen_for_redirect, ListenerStart{std::move(result), std::move(cancel_receiver),
                                                             std::string(kPage), "st/ate", "the-verifier", port_});
    // The listener binds on its own thread; wait until it accepts.
    for (int i = 0; i < 100 && !accepting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The cancel has to come before the join, or a listener still waiting for a redirect would keep
  // the join waiting too. Its outcome is ignored because the listener may already have finished.
  ~RunningListener() {
    (void)cancel_->send(CancelListener{});
    // A test may have called join() itself, and joining a thread a second time throws.
    if (thread_.joinable()) thread_.join();
  }

  std::string url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
  }
  // The listener's result, waiting up to `limit`.
  std::optional<LoginMessage::Redirect> result(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // A limit of zero makes this a poll: it tells whether a result is already queued, without
    // waiting for one.
    auto message = receiver_->recv_for(limit);
    if (!message) return std::nullopt;
    return std::get<LoginMessage::Redirect>(message->value);
  }
  void cancel() { (void)cancel_->send(CancelListener{}); }
  void join() { thread_.join(); }
  std::uint16_t port() const { return port_; }

 private:
  // Probes by connecting and closing without sending anything, so the listener's first connection
  // is an empty one. The constructor repeats this up to 100 times, 20 ms apart, which bounds the
  // pauses to about 2 s.
  bool accepting() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect is refused until the listening socket exists. From then on the kernel completes
    // it, even before the listener's thread calls accept.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  std::uint16_t port_;
  std::optional<LoginReceiver> receiver_;
  std::optional<tavik_foundation::Sender<CancelListener>> cancel_;
  std::thread thread_;
};

// Sends `request` as it stands and returns everything answered before the listener closes.
std::string send_raw(std::uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A partial send counts as a failure too, since the listener would then be judged on a request
  // it never fully got.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    // Bounds each recv to 10 s, so a listener that neither answers nor closes cannot hang the
    // test.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char chunk[512];
    // Ends on 0, an orderly close, and on -1, a timeout or reset. Either way the bytes received so
    // far are returned.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  } else {
    // Without this, a failed connection would return the same empty string as a dropped request
    // and pass for one.
    ADD_FAILURE() << "could not send to the listener";
  }
  ::close(fd);
  return answer;
}

// curl's answer bytes, headers included.
tavik_foundation::testing::ProcessResult fetch(const std::string& url) {
  // The -i option puts the status line and headers into the output, so a test can compare the
  // whole answer. A dropped request gives an empty output and a nonzero exit code.
  return run_process({"curl", "-sS", "-i", "--max-time", "10", url});
}

TEST(RedirectListenerTest, AnswersTheRightStateWithThePageAndHandsBackTheCode) {
  RunningListener listener;
  // A wrong state and a foreign error redirect are dropped unanswered; the listener goes on waiting.
  for (const char* target : {"/?code=stolen&state=other", "/?error=access_denied&state=other", "/?error=x"}) {
    const auto dropped = fetch(listener.url(target));
    // A curl that could not be started would also leave the output empty, so this tells the two
    // apart.
    EXPECT_TRUE(dropped.started);
    EXPECT_NE(dropped.exit_code, 0) << target;
    EXPECT_EQ(dropped.standard_output, "") << target;
  }
  EXPECT_FALSE(listener.result(std::chrono::milliseconds(0)));

  const auto answered = fetch(listener.url("/?code=the%20code&state=st%2Fate"));
  ASSERT_TRUE(answered.succeeded()) << answered.standard_error;
  // Comparing the whole output means that an extra header or a different status line fails as
  // well.
  EXPECT_EQ(answered.standard_output,
            "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(kPage.size()) + "\r\n\r\n" + std::string(kPage));
  const auto result = listener.result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "the code");
  EXPECT_EQ(result->pkce_verifier, "the-verifier");
}

TEST(RedirectListenerTest, AnErrorWithTheRightStateEndsTheLoginUnanswered) {
  RunningListener listener;
  // The request carries a code next to the error, yet the result below has none: the error takes
  // precedence.
  const auto refused = fetch(listener.url("/?error=access_denied&state=st%2Fate&code=c"));
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_EQ(refused.standard_output, "");
  const auto result = listener.result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, std::nullopt);
  // The verifier comes back even when the login failed.
  EXPECT_EQ(result->pkce_verifier, "the-verifier");
}

TEST(RedirectListenerTest, OverlongAndBrokenRequestsAreDroppedAndTheListenerGoesOn) {
  RunningListener listener;
  // The padding alone is as long as the limit, so the line exceeds it whatever the rest adds.
  // State and code are right, which leaves the length as the reason for the drop.
  const std::string overlong = "/?state=st%2Fate&code=c&pad=" + std::string(kRequestLineLimit, 'x');
  EXPECT_EQ(fetch(listener.url(overlong)).standard_output, "");
  // Sent raw so that the byte 0xff reaches the parser unescaped.
  EXPECT_EQ(send_raw(listener.port(), "GET /?state=st%2Fate&code=\xff HTTP/1.1\r\n\r\n"), "");
  EXPECT_FALSE(listener.result(std::chrono::milliseconds(0)));

  ASSERT_TRUE(fetch(listener.url("/?state=st%2Fate&code=c")).succeeded());
  const auto result = listener.result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "c");
}

TEST(RedirectListenerTest, ACancelEndsAnIdleListenerWithoutCode) {
  RunningListener listener;
  const auto start = std::chrono::steady_clock::now();
  listener.cancel();
  // This may wait up to 5 s, so the tighter bound of 2 s is checked separately below.
  const auto result = listener.result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, std::nullopt);
  // One accept pause, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Waits for the listener's thread to end, so that the request below meets a port nobody listens
  // on.
  listener.join();
  EXPECT_NE(fetch(listener.url("/?state=st%2Fate&code=c")).exit_code, 0);
}

// A connected loopback socket, or -1 when the listener's queue stays full for 2 s.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On Linux the send timeout also bounds connect(), which otherwise keeps retrying for much
  // longer when the accept queue is full.
  const timeval limit{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the listener has closed `fd`, waiting up to `limit`.
bool closed_by_listener(int fd, std::chrono::milliseconds limit) {
  // Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  const timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  // Zero means an orderly close. A received byte gives 1 and a timeout or reset gives -1, so none
  // of these count as closed.
  return ::recv(fd, &byte, 1, 0) == 0;
}

// A local process that opens many connections and sends nothing, or half a
// line, cannot hold the browser's redirect back, and its connections go after
// the per-connection time limit.
TEST(RedirectListenerTest, SilentAndStalledPeersDoNotHoldBackTheRedirect) {
  RunningListener listener;
  // Closed before the listener is joined, whatever the outcome.
  struct Peers {
    ~Peers() {
      for (const int fd : fds) ::close(fd);
    }
    std::vector<int> fds;
  } peers;
  // Opens 16 connections more than kListenerConnections, so the browser's request arrives when the
  // listener is already past that number.
  for (std::size_t i = 0; i < kListenerConnections + 16; ++i) {
    const int fd = connect_to(listener.port());
    ASSERT_GE(fd, 0);
    peers.fds.push_back(fd);
  }
  // State and code are right but the line has no end. The final check for "late" rather than "c"
  // shows that an unfinished line is not taken as a redirect.
  const std::string_view partial = "GET /?state=st%2Fate&code=c";
  ASSERT_EQ(::send(peers.fds.back(), partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));

  const auto start = std::chrono::steady_clock::now();
  const auto answered = fetch(listener.url("/?state=st%2Fate&code=late"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answered.succeeded()) << answered.standard_error;
  // Well inside one peer's time limit: the browser waited for nobody.
  EXPECT_LT(waited, kConnectionTimeLimit / 2)
      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  const auto result = listener.result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "late");
}

TEST(RedirectListenerTest, AClientThatNeverEndsItsLineIsDroppedAfterTheTimeLimit) {
  RunningListener listener;
  const int stalled = connect_to(listener.port());
  ASSERT_GE(stalled, 0);
  const std::string_view partial = "GET /?state=st%2Fate&code=c";
  ASSERT_EQ(::send(stalled, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
  // Three times the limit leaves room for a slow machine, while a listener that never closes still
  // fails the test.
  EXPECT_TRUE(closed_by_listener(stalled, kConnectionTimeLimit * 3));
  ::close(stalled);
  EXPECT_FALSE(listener.result(std::chrono::milliseconds(0)));
  ASSERT_TRUE(fetch(listener.url("/?state=st%2Fate&code=late")).succeeded());
  const auto result = listener.result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "late");
}

// The listening sockets of /proc/net/tcp{,6} on `port`, as "address:port" in hexadecimal.
std::vector<std::string> listening_sockets(std::uint16_t port) {
  std::vector<std::string> found;
  // The table prints ports as four upper-case hexadecimal digits: port 36734 gives ":8F7E".
  const std::string suffix = fmt::format(":{:04X}", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Skips the row of column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // State 0A is a listening socket. The filter leaves out ordinary connections on the same
      // port, such as remnants of the constructor's probes.
      if (state == "0A" && local.ends_with(suffix)) found.push_back(local);
    }
  }
  return found;
}

TEST(RedirectListenerTest, ListensOnlyOnTheIpv4Loopback) {
  RunningListener listener;
  EXPECT_EQ(listening_sockets(listener.port()),
            std::vector<std::string>{fmt::format("0100007F:{:04X}", listener.port())});
}

}  // namespace
