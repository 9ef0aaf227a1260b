/*
 * Checks the overlay's HTTP page server and its WebSocket server, first by handing byte strings to
 * the request functions, then over loopback sockets. The socket tests build a TestServer, take its
 * port numbers and talk to it through curl, ws_client or a raw socket. Whatever the server's own
 * threads do later is awaited with eventually(), which polls a received file, the captured log or
 * the server's state. Log counts hold because a test that counts clears the captured log before it
 * starts its server.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <string>
#include <vector>

#include <orsane_overlay/overlay_page.hpp>
#include <orsane_overlay/overlay_server.hpp>

#include "server_support.hpp"
#include "tavik_foundation/testing/idle_peers.hpp"
#include "tavik_foundation/testing/machine_lock.hpp"

namespace orsane_overlay {
namespace {

using namespace testing;
using tavik_foundation::testing::TempDir;

// The text of a default IdleState, which is what a client receives before any update. The tests
// compare it both raw and wrapped as a JSON string.
constexpr std::string_view kIdleJson =
    R"({"state":"idle","gpu_name":"","orsane_version":"","streamer_challenge":null})";
constexpr std::string_view kPageType = "text/html; charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

TEST(OverlayRequests, ReadingEndsInAHeadOrAReason) {
  // The padding alone is as long as the limit, so the request line and the header name push the
  // head over it.
  const std::string long_head = "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHeadBytes, 'x') + "\r\n\r\n";
  // A declared body has to arrive in full: Content-Length 3 with "abc" gives a head, with "ab" it
  // gives nothing. Input that stops before the blank line, or is empty, is refused too.
  const struct {
    std::string bytes;
    std::optional<std::string> target;  // nothing: refused
  } cases[] = {
      {"GET /overlay HTTP/1.1\r\nHost: 127.0.0.1:9847\r\n\r\n", "/overlay"},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", "/"},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nab", std::nullopt},
      {"GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt},
      {"", std::nullopt},
      {"\x16\x03\x01 not http\r\n\r\n", std::nullopt},
      {long_head, std::nullopt},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto head = read_request(c.bytes);
    // The message is cut to 60 bytes so that the oversized head does not flood the output.
    EXPECT_EQ(head.has_value(), c.target.has_value()) << c.bytes.substr(0, 60);
    if (head && c.target) {
      EXPECT_EQ(head->target, *c.target);
    }
  }
  // An empty result means the upgrade may go ahead. The upper-case host shows that host names are
  // compared without regard to case.
  const RequestHead upgrade{"GET", "/", "LOCALHOST:9848", std::nullopt, true};
  EXPECT_FALSE(refuse_upgrade(upgrade, ServerPorts{}).has_value());
  // A request that is no upgrade gets 400, while a wrong or missing host and the origin "null" get
  // 403. "localhost.evil" begins with an accepted name, so a comparison by prefix would let it
  // through.
  EXPECT_EQ(refuse_upgrade({"GET", "/", "localhost:9848", std::nullopt, false}, ServerPorts{})->status, 400U);
  EXPECT_EQ(refuse_upgrade({"GET", "/", "localhost.evil:9848", std::nullopt, true}, ServerPorts{})->status, 403U);
  EXPECT_EQ(refuse_upgrade({"GET", "/", std::nullopt, std::nullopt, true}, ServerPorts{})->status, 403U);
  EXPECT_EQ(refuse_upgrade({"GET", "/", "127.0.0.1:9848", "null", true}, ServerPorts{})->status, 403U);

  // Two Host headers: whichever one a server took, the other could name a
  // foreign host, so both servers refuse the request.
  const auto doubled = read_request("GET / HTTP/1.1\r\nHost: 127.0.0.1:9847\r\nHost: evil.example\r\n\r\n");
  // Reading accepts the doubled header and only records it; the refusal comes from the function
  // that answers.
  ASSERT_TRUE(doubled);
  EXPECT_EQ(answer_page_request(*doubled, 9847, "page").status, 400U);
  // Both Host values are the same and acceptable here, so the repetition itself is what gets
  // refused.
  auto doubled_upgrade = read_request(
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:9848\r\nHost: 127.0.0.1:9848\r\nConnection: Upgrade\r\n"
      "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  ASSERT_TRUE(doubled_upgrade);
  // A head that is no upgrade also gives 400, so this must hold for the next check to mean
  // anything.
  ASSERT_TRUE(doubled_upgrade->websocket_upgrade);
  EXPECT_EQ(refuse_upgrade(*doubled_upgrade, ServerPorts{})->status, 400U);
  // With the flag cleared the same head is accepted, which shows that nothing else in it caused
  // the 400.
  doubled_upgrade->repeated_host = false;
  EXPECT_FALSE(refuse_upgrade(*doubled_upgrade, ServerPorts{}).has_value());
}

TEST(OverlayServer, ThePageIsServedOnlyUnderItsTwoTargetsAndOnlyToItsOwnHost) {
  TestServer server;
  const std::uint16_t port = server.ports().http;
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  // The page contains the WebSocket port, so the expected text has to be built for the ports this
  // server received.
  const std::string page = overlay_page_for_port(server.ports().websocket);
  const struct {
    std::string target;
    std::vector<std::string> curl_options;
    // Status code and content type joined by a space, as in "404 text/plain; charset=utf-8".
    std::string status_and_type;
    std::string body;
  } cases[] = {
      {"/", {}, fmt::format("200 {}", kPageType), page},
      {"/overlay", {}, fmt::format("200 {}", kPageType), page},
      {"/overlay", {"-X", "POST", "--data", "ignored"}, fmt::format("200 {}", kPageType), page},
      {"/overlay", {"-H", fmt::format("Host: localhost:{}", port)}, fmt::format("200 {}", kPageType), page},
      {"/overlay/", {}, fmt::format("404 {}", kTextType), "Not Found"},
      {"/overlay?x=1", {}, fmt::format("404 {}", kTextType), "Not Found"},
      {"/favicon.ico", {}, fmt::format("404 {}", kTextType), "Not Found"},
      {"/overlay", {"-H", fmt::format("Host: evil.example:{}", port)}, fmt::format("403 {}", kTextType), "Forbidden"},
      {"/overlay", {"-H", "Host: 127.0.0.1:1"}, fmt::format("403 {}", kTextType), "Forbidden"},
      {"/overlay",
       {"-H", "X-Padding: " + std::string(kMaxRequestHeadBytes, 'x')},
       fmt::format("413 {}", kTextType),
       "Payload Too Large"},
      {"/overlay",
       {"--data-binary", std::string(kMaxRequestBodyBytes + 1, 'x')},
       fmt::format("413 {}", kTextType),
       "Payload Too Large"},
  };
  for (const auto& c : cases) {
    const CurlReply reply = curl(base + c.target, c.curl_options);
    EXPECT_EQ(reply.status_and_type, c.status_and_type) << c.target;
    // Compared inside EXPECT_TRUE so that a mismatch prints 80 characters and not two whole pages.
    EXPECT_TRUE(reply.body == c.body) << c.target << ": " << reply.body.substr(0, 80);
  }
  // The page's script connects to the server's own WebSocket port.
  EXPECT_NE(page.find(fmt::format("const WS_PORT = {};", server.ports().websocket)), std::string::npos);
  // Without a port argument the page names the fixed WebSocket port.
  EXPECT_NE(overlay_page().find("const WS_PORT = 9848;"), std::string::npos);
}

TEST(OverlayServer, AClientGetsTheStateOnConnectAndThenOnlyWhenItsTextChanges) {
  TestServer server;
  const TempDir temp("overlay-ws");
  const auto received = temp / "received";
  // The client blocks until it ends, so it needs a thread of its own; a deferred launch would not
  // start it before get(). The lambda refers to server and received, and the future, declared
  // after both, waits for the client in its destructor even if an assertion leaves the test early.
  auto client = std::async(std::launch::async, [&] {
    return ws_client({"listen", std::to_string(server.ports().websocket), received.string(), "4"});
  });
  ASSERT_TRUE(eventually([&] { return lines_of(received).size() >= 2; })) << "no first message";
  // Half a second of silence shows that an unchanged state is not sent again.
  std::this_thread::sleep_for(500ms);
  // Messages are recorded as JSON strings, so dump() puts quotes around the expected text and
  // escapes those inside it.
  EXPECT_EQ(lines_of(received), (std::vector<std::string>{"connected", nlohmann::json(kIdleJson).dump()}));

  server->update_state(IdleState{});  // the same text: nothing is sent
  RunningState running;
  running.fps = 59.9988F;
  // Leaves time for a repeated idle message to show up before the running state takes its place.
  std::this_thread::sleep_for(300ms);
  server->update_state(running);
  ASSERT_TRUE(eventually([&] { return lines_of(received).size() >= 3; })) << "the change was not sent";
  running.fps = 59.99880001F;  // the same 32-bit value
  server->update_state(running);

  // get() waits for the client to finish, so the file is complete when it is read below. "timeout"
  // means the client ran out of time and was not disconnected.
  EXPECT_EQ(client.get().standard_output, "timeout\n");
  EXPECT_EQ(lines_of(received), (std::vector<std::string>{"connected", nlohmann::json(kIdleJson).dump(),
                                                          nlohmann::json(to_json(running)).dump()}));
}

TEST(OverlayServer, TheWebSocketTakesOnlyThePagesOriginAndItsOwnHost) {
  TestServer server;
  const std::string ws_port = std::to_string(server.ports().websocket);
  const std::uint16_t http = server.ports().http;
  // For "connect" the third argument is the Origin, and leaving it out is accepted. An Origin must
  // name the page's own port: http + 1 is refused even on localhost. For "split" the third
  // argument is the Host.
  const struct {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"connect", ws_port}, "accepted\n"},
      {{"connect", ws_port, fmt::format("http://localhost:{}", http)}, "accepted\n"},
      {{"connect", ws_port, fmt::format("http://127.0.0.1:{}", http)}, "accepted\n"},
      {{"connect", ws_port, "http://evil.example"}, "refused 403\n"},
      {{"connect", ws_port, fmt::format("http://localhost:{}", http + 1)}, "refused 403\n"},
      {{"split", ws_port, fmt::format("evil.example:{}", ws_port), "0"}, "HTTP/1.1 403 Forbidden\n"},
      // Client messages are read and dropped; one over the limit ends the connection.
      {{"send", ws_port, "10"}, "open\n"},
      {{"send", ws_port, std::to_string(kMaxClientFrameBytes + 1)}, "closed\n"},
      // An upgrade request that arrives in two parts is read whole.
      {{"split", ws_port, fmt::format("127.0.0.1:{}", ws_port), "50"},
       fmt::format("HTTP/1.1 101 Switching Protocols\n{}\n", kIdleJson)},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_client(c.arguments).standard_output, c.output) << c.arguments.back();
}

// Clients that stay hold the WebSocket's places for as long as they like: with
// every place held, a new client still connects and the oldest one gives way.
TEST(OverlayServer, WithEveryWebSocketPlaceHeldTheOldestClientGivesWayToANewOne) {
  TestServer server;
  // Has to equal the number of places the server offers. With 63 held the newcomer takes the last
  // one and nobody is closed; with 64 held client 0, the oldest, is closed.
  constexpr int kPlaces = 64;
  const std::string ws_port = std::to_string(server.ports().websocket);
  EXPECT_EQ(ws_client({"crowd", ws_port, std::to_string(kPlaces - 1)}).standard_output, "newcomer accepted\nclosed \n");
  EXPECT_EQ(ws_client({"crowd", ws_port, std::to_string(kPlaces)}).standard_output, "newcomer accepted\nclosed 0\n");
}

// Sends `request` on a new connection and returns what arrives until the head
// of the answer is complete or the server closes, with the time that took.
std::pair<std::string, std::chrono::steady_clock::duration> timed_exchange(std::uint16_t port,
                                                                           std::string_view request) {
  // Started before the connection is made, so time spent waiting to be accepted counts as well.
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string answer;
  // Ends a recv() on a silent server after ten seconds, so the test fails on its time bound and
  // does not hang.
  const timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
  // test process. If connecting or sending fails, the answer stays empty and the caller's check on
  // its first line fails.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    // Searches the whole answer after each read because the blank line may be split between two
    // chunks.
    while (answer.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // Zero is a close by the server and a negative value an error or the timeout; what has
      // arrived so far is still returned.
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return {answer, std::chrono::steady_clock::now() - start};
}

// More idle peers than the process has descriptors: each server still answers
// a real request at once.
TEST(OverlayServer, BothServersAnswerAtOnceWhileMoreIdlePeersThanDescriptorsAreConnected) {
  TestServer server;
  const ServerPorts ports = server.ports();
  const struct {
    const char* name;
    std::uint16_t port;
    std::string request;
    std::string_view answer;
  } cases[] = {
      {"page", ports.http, fmt::format("GET /overlay HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", ports.http),
       "HTTP/1.1 200 OK\r\n"},
      {"WebSocket", ports.websocket,
       fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                   ports.websocket),
       "HTTP/1.1 101 Switching Protocols\r\n"},
  };
  // The server shares this process and its limit of 1024 descriptors, so it cannot keep one for
  // each of the 1100 peers.
  const tavik_foundation::testing::DescriptorLimit limit(1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tavik_foundation::testing::IdlePeers peers(c.port, 1100);
    // With fewer peers connected the limit might not be reached and a quick answer would prove
    // nothing.
    ASSERT_EQ(peers.connected(), 1100u);
    const auto [answer, waited] = timed_exchange(c.port, c.request);
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer.substr(0, 80);
    // A server held by its idle peers answered after about 5 s; the bound leaves
    // room for a loaded or sanitized test machine.
    EXPECT_LT(waited, 1000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  }
}

TEST(OverlayServer, WithTheWebSocketPortTakenThePageIsStillServed) {
  // The ports are chosen ahead of the server because the test has to occupy one of them first.
  const ServerPorts ports{tavik_foundation::testing::unused_loopback_port(),
                          tavik_foundation::testing::unused_loopback_port()};
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(ports.websocket);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The listening socket stays open until the server is gone, so the server's own bind fails for
  // as long as it runs.
  ASSERT_EQ(::listen(taken, 1), 0);
  tavik_foundation::testing::capture_logs().clear();
  {
    TestServer server(ports);
    EXPECT_EQ(curl(fmt::format("http://127.0.0.1:{}/", ports.http)).status_and_type, fmt::format("200 {}", kPageType));
    EXPECT_TRUE(
        eventually([] { return logged("Failed to start WebSocket overlay server: Address already in use") == 1; }));
    server.stop(/*websocket_started=*/false);
  }
  ::close(taken);
}

TEST(OverlayServer, ThePollThreadKeepsTheTallyOfTheStreamersChallenge) {
  // Atomic because the callback runs on a thread of the server while the test reads the count.
  std::atomic<int> fetched{0};
  // Takes the place of the request to the highscore service and echoes the id, so the id given to
  // the server can be found again in the resulting URL.
  TestServer server([&](std::string_view id) -> std::expected<orsane_highscore_api::GetChallengeResponse, std::string> {
    ++fetched;
    orsane_highscore_api::GetChallengeResponse challenge;
    challenge.challenge_id = std::string(id);
    challenge.creator_gpu_name = "RTX";
    return challenge;
  });
  EXPECT_FALSE(server->streamer_challenge().has_value());
  server->set_streamer_challenge_id("c-5");
  ASSERT_TRUE(eventually([&] { return server->streamer_challenge().has_value(); }, 2s));
  // The link is the base URL with the id appended, so it ends in "c-5".
  EXPECT_EQ(server->streamer_challenge()->challenge_url, challenge_page_base_url.get() + "c-5");
  EXPECT_EQ(fetched.load(), 1);
  // Removing the id also removes the tally, though not at once, hence the wait.
  server->set_streamer_challenge_id(std::nullopt);
  EXPECT_TRUE(eventually([&] { return !server->streamer_challenge().has_value(); }, 2s));
}

TEST(OverlayServer, StartsOnItsFixedPortsAndStopsEveryThreadWhenDestroyed) {
  // The fixed ports exist once per machine, so the lock keeps other test processes off them. It is
  // declared before the server and therefore released after it.
  const tavik_foundation::testing::MachineLock ports("overlay-ports");
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  TestServer server(ServerPorts{OverlayServer::kHttpPort, OverlayServer::kWebSocketPort});
  EXPECT_EQ(logged("Overlay server started: HTTP on port 9847, WebSocket on port 9848"), 1U);
  EXPECT_EQ(curl("http://127.0.0.1:9847/overlay").status_and_type, fmt::format("200 {}", kPageType));
  // Equal to the default page because this server runs on the fixed WebSocket port.
  EXPECT_EQ(curl("http://127.0.0.1:9847/").body, overlay_page());
  EXPECT_EQ(ws_client({"connect", "9848", "http://localhost:9847"}).standard_output, "accepted\n");
  // Linux lists each thread of the process under /proc/self/task, with its name in the file comm.
  std::vector<std::string> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    threads.push_back(lines_of(task.path() / "comm").at(0));
  for (const char* name : {"overlay-http", "overlay-ws", "overlay-poll"}) {
    EXPECT_EQ(std::ranges::count(threads, name), 1) << name;
  }
  const auto started = std::chrono::steady_clock::now();
  server.stop();
  // Catches a stop that sits out a long sleep or socket timeout in one of the threads.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(logged("Overlay server shutting down..."), 1U);
}

}  // namespace
}  // namespace orsane_overlay
