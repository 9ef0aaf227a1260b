/*
 * Starting a `TestServer` records two ports, launches the overlay server and blocks until the page
 * port takes a connection, so a test body can send requests at once. Shutdown is observed through
 * the captured log: `logged` counts messages, and `stop` compares the counts before and after
 * destroying the server. The process helpers block until their child ends and report problems as
 * non-fatal test failures, so a test goes on after one.
 */
#pragma once
// What the overlay server's tests share: a server on two free loopback ports
// that stops (and waits for its threads to say so) when the test ends, the
// outside clients (curl, the python WebSocket client, Chromium), and bounded
// waits.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/loopback_script.hpp>
#include <tavik_foundation/testing/subprocess.hpp>

#include <orsane_overlay/overlay_server.hpp>

#include "tavik_source_root.hpp"

namespace orsane_overlay::testing {

using namespace std::chrono_literals;
namespace ft = tavik_foundation::testing;

inline const std::filesystem::path kTestingDir = ORSANE_OVERLAY_TESTING_DIR;
inline const std::filesystem::path kNpmCheckers = std::filesystem::path(TAVIK_SOURCE_ROOT) / "build/npm-checkers";

// Polls `condition` until it holds or ten seconds have passed.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a zero limit. It
  // also gets a last try after the final sleep, which means a call can overrun `limit` by about
  // one 20 ms step plus the condition's own time.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Counts exact matches of the whole message among all captured records. Earlier servers in the
// same process count too, so compare against a baseline instead of testing for nonzero.
inline std::size_t logged(const std::string& message) {
  const auto records = ft::capture_logs().records();
  return static_cast<std::size_t>(
      std::ranges::count_if(records, [&](const ft::CapturedRecord& record) { return record.message == message; }));
}

// Makes a real TCP connection and closes it without sending a byte, so the server under test sees
// one short, silent client for each successful probe.
inline bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port and address go in network byte order: 8080 is 0x1F90 and is stored as the bytes 1F, 90.
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Every fetch fails with "offline", so a server built with the default needs no outside service
// for its challenge.
inline ChallengeFetch offline_fetch() {
  return [](std::string_view) -> std::expected<orsane_highscore_api::GetChallengeResponse, std::string> {
    return std::unexpected(std::string("offline"));
  };
}

// A server on free ports. `stop` destroys it and waits until every thread that
// started has logged its end.
class TestServer {
 public:
  explicit TestServer(ChallengeFetch fetch = offline_fetch())
      : TestServer(ServerPorts{ft::unused_loopback_port(), ft::unused_loopback_port()}, std::move(fetch)) {}
  TestServer(ServerPorts ports, ChallengeFetch fetch = offline_fetch()) : ports_(ports) {
    // Called for its effect alone, ahead of the start, so that log capture is asked for before a
    // server thread can write anything.
    ft::capture_logs();
    auto started = OverlayServer::start({ports_, std::move(fetch)});
    // The streamed `error()` is evaluated only when the expectation fails, so it is not touched on
    // a successful start. A failure does not leave the constructor: `server_` stays null and the
    // wait below still runs.
    EXPECT_TRUE(started.has_value()) << started.error();
    if (started) server_ = std::move(*started);
    // Probes the page port alone; passing says nothing about the WebSocket port.
    EXPECT_TRUE(eventually([&] { return accepts_connections(ports_.http); })) << "the page server never listened";
  }
  // Does nothing after an explicit `stop`. It uses the default argument, so a test whose WebSocket
  // server never started has to call `stop(false)` itself, or this waits three seconds for a
  // message that does not come and fails the test.
  ~TestServer() { stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Valid only while the server runs: after `stop` or a failed start the pointer is null.
  OverlayServer& operator*() { return *server_; }
  OverlayServer* operator->() { return server_.get(); }
  const ServerPorts& ports() const { return ports_; }

  void stop(bool websocket_started = true) {
    if (!server_) return;
    // The baselines must be read before the reset, since the threads may log their end while it
    // runs. With one earlier server in the process the count here is 1, and the wait below needs
    // 2.
    const std::size_t http = logged("HTTP overlay server stopped");
    const std::size_t ws = logged("WebSocket overlay server stopped");
    const std::size_t poll = logged("Challenge poll thread stopped");
    server_.reset();
    EXPECT_TRUE(eventually(
        [&] {
          return logged("HTTP overlay server stopped") > http && logged("Challenge poll thread stopped") > poll &&
                 (!websocket_started || logged("WebSocket overlay server stopped") > ws);
        },
        3s))
        << "a server thread did not stop";
  }

 private:
  ServerPorts ports_;
  std::unique_ptr<OverlayServer> server_;
};

struct CurlReply {
  std::string status_and_type;  // "200 text/html; charset=utf-8"
  std::string body;
};

// The body goes to a file so that standard output holds just the `-w` text. Only a failure to
// launch curl fails the test; a refused connection comes back as status "000" with an empty body,
// which lets a test check that nothing answers.
inline CurlReply curl(const std::string& url, std::vector<std::string> extra = {}) {
  const ft::TempDir temp("overlay-curl");
  const std::filesystem::path body = temp / "body";
  std::vector<std::string> argv{"curl", "-sS",         "--max-time", "10",
                                "-o",   body.string(), "-w",         "%{http_code} %{content_type}"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  const ft::ProcessResult result = ft::run_process(argv);
  EXPECT_TRUE(result.started) << "curl: " << result.start_error;
  std::ifstream in(body, std::ios::binary);
  return {result.standard_output, std::string(std::istreambuf_iterator<char>(in), {})};
}

// Runs the python WebSocket client (testing/ws_client.py) to completion.
inline ft::ProcessResult ws_client(std::vector<std::string> arguments) {
  // `timeout` ends a hung client after 60 seconds with a nonzero exit status, so the test fails
  // instead of blocking.
  std::vector<std::string> argv{"timeout", "60", ft::kPython3, (kTestingDir / "ws_client.py").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ft::ProcessResult result = ft::run_process(argv);
  EXPECT_TRUE(result.succeeded()) << result.standard_error;
  return result;
}

// Line ends are dropped and a final newline adds no empty entry: "a\nb\n" gives two lines. A file
// that cannot be opened gives an empty vector.
inline std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orsane_overlay::testing
