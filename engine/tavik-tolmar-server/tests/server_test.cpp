#include "tavik_tolmar_server/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_foundation/testing/idle_peers.hpp>
#include <tavik_foundation/testing/log_capture.hpp>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_tolmar_server/readback.hpp"
#include "test_support.hpp"

namespace tolmar_server_test {
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kInspectedToggle;
TAVIK_FEATURE_TOGGLE(kInspectedToggle, "00000000a11ce5e1", false);
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> kSecretToggle;
TAVIK_SECRET_FEATURE_TOGGLE(kSecretToggle, "00000000a11ce5e2", "");
}  // namespace tolmar_server_test

namespace {

using namespace tavik_tolmar_server;
using tolmar_server_test::kInspectedToggle;
using tolmar_server_test::kSecretToggle;
using tolmar_test::curl;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_ = &tavik_foundation::testing::capture_logs();
    server::ServerOptions options;
    options.address = "127.0.0.1:0";
    options.token_directory = dir_.path();
    auto started = server::start(options, state_);
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    base_ = fmt::format("http://127.0.0.1:{}", server_->port());
    kInspectedToggle.set(false);
  }

  std::string url(std::string_view path) const { return fmt::format("'{}{}'", base_, path); }
  std::string post(std::string_view path, std::string_view body, std::string_view extra = "") const {
    return fmt::format("-X POST -H 'Content-Type: application/json' -H 'X-Tolmar-Token: {}' {} --data-raw '{}' {}",
                       server_->token(), extra, body, url(path));
  }
  std::string post_file(std::string_view path, const std::filesystem::path& body) const {
    return fmt::format("-X POST -H 'Content-Type: application/json' -H 'X-Tolmar-Token: {}' --data-binary @{} {}",
                       server_->token(), body.string(), url(path));
  }
  bool logged(std::string_view text) const {
    for (const auto& record : logs_->records()) {
      if (record.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  tolmar_test::ScratchDir dir_;
  std::shared_ptr<TolmarState> state_ = std::make_shared<TolmarState>();
  std::optional<server::TolmarServer> server_;
  std::string base_;
  tavik_foundation::testing::CaptureLogger* logs_ = nullptr;
};

TEST_F(ServerTest, RoutesAnswerWithExactStatusAndBody) {
  struct Case {
    std::string args;
    int status;
    std::string body;
    std::string content_type;
  };
  const Case cases[] = {
      {url("/api/health"), 200, R"({"status":"ok"})", "application/json"},
      {url("/api/nope?x=1"), 404, R"({"error":"Unknown endpoint: GET /api/nope"})", "application/json"},
      {"-I " + url("/api/health"), 404, "", "application/json"},
      {url("/api/features/"), 404, R"({"error":"Feature not found: "})", "application/json"},
      {url("/api/features/a%20b"), 404, R"({"error":"Feature not found: a b"})", "application/json"},
      {url("/api/features/%FF"), 404, R"({"error":"Feature not found: %FF"})", "application/json"},
      {post("/api/workspace/build", "{}"), 501,
       R"({"error":"Workspace building via tolmar is not yet wired up. Use the asset server or ZMQ build command for now."})",
       "application/json"},
      {post("/api/features/00000000a11ce5e1", "not json"), 500, "", ""},
      {post("/api/features/00000000a11ce5e1", "[]"), 500, "", ""},
      {post("/api/features/ffffffffffffffff", R"({"value":true})"), 400,
       R"({"error":"Failed to set feature 'ffffffffffffffff': Could not find feature toggle `ffffffffffffffff`"})",
       "application/json"},
  };
  for (const Case& c : cases) {
    const auto reply = curl(c.args);
    EXPECT_EQ(reply.status, c.status) << c.args;
    if (!c.args.starts_with("-I")) {
      EXPECT_EQ(reply.body, c.body) << c.args;
    }
    if (!c.content_type.empty()) {
      EXPECT_NE(reply.headers.find("content-type: " + c.content_type), std::string::npos) << reply.headers;
    }
  }
  EXPECT_TRUE(logged("Tolmar handler error: Invalid JSON body: "));
  EXPECT_TRUE(logged("Tolmar handler error: Missing 'value' field in request body"));
}

TEST_F(ServerTest, FeaturePostNeedsTheTokenAndJson) {
  const std::string body = R"({"value":true})";
  struct Refused {
    std::string args;
    int status;
  };
  const Refused refused[] = {
      {fmt::format("-X POST -H 'Content-Type: application/json' --data-raw '{}' {}", body,
                   url("/api/features/00000000a11ce5e1")),
       401},
      {fmt::format("-X POST -H 'Content-Type: application/json' -H 'X-Tolmar-Token: {}x' --data-raw '{}' {}",
                   server_->token(), body, url("/api/features/00000000a11ce5e1")),
       401},
      {fmt::format("-X POST -H 'X-Tolmar-Token: {}' --data-raw '{}' {}", server_->token(), body,
                   url("/api/features/00000000a11ce5e1")),
       415},
      {post("/api/features/00000000a11ce5e1", body, "-H 'Origin: http://evil.example'"), 403},
      {post("/api/features/00000000a11ce5e1", body, fmt::format("-H 'Origin: http://localhost:{}0'", server_->port())),
       403},
      {post("/api/features/00000000a11ce5e1", body, "-H 'Host: evil.example'"), 403},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(curl(r.args).status, r.status) << r.args;
    EXPECT_FALSE(kInspectedToggle.get()) << r.args;
  }
  const auto accepted = curl(
      post("/api/features/00000000a11ce5e1", body, fmt::format("-H 'Origin: http://127.0.0.1:{}'", server_->port())));
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, R"({"identifier":"00000000a11ce5e1","value":true})");
  EXPECT_TRUE(kInspectedToggle.get());
  EXPECT_TRUE(logged("Tolmar: set feature '00000000a11ce5e1' = true"));
  // The bearer form works too, and a GET needs no token.
  const auto bearer =
      curl(fmt::format("-X POST -H 'Content-Type: application/json; charset=utf-8' -H 'Authorization: "
                       "Bearer {}' --data-raw '{{\"value\":\"false\"}}' {}",
                       server_->token(), url("/api/features/00000000a11ce5e1")));
  EXPECT_EQ(bearer.status, 200);
  EXPECT_EQ(bearer.body, R"({"identifier":"00000000a11ce5e1","value":"false"})");
  EXPECT_FALSE(kInspectedToggle.get());
  const Json listed = Json::parse(curl(url("/api/features/00000000a11ce5e1")).body);
  EXPECT_EQ(listed["value"], false);
}

TEST_F(ServerTest, SecretToggleValuesStayOutOfTheLog) {
  const auto reply = curl(post("/api/features/00000000a11ce5e2", R"({"value":"hunter2-key"})"));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(kSecretToggle.get(), "hunter2-key");
  EXPECT_TRUE(logged("Tolmar: set feature '00000000a11ce5e2' = [redacted]"));
  EXPECT_FALSE(logged("hunter2-key"));
  kSecretToggle.set("");
}

TEST_F(ServerTest, TokenFileIsPrivate) {
  struct stat info{};
  ASSERT_EQ(::stat(server_->token_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(server_->token_file());
  std::string token;
  in >> token;
  EXPECT_EQ(token, server_->token());
  EXPECT_EQ(token.size(), 64u);
  // The log may be read by others; it says where the token is, never what it is.
  EXPECT_FALSE(logged(server_->token()));
  EXPECT_TRUE(logged(fmt::format("Tolmar server token is in {}", server_->token_file().string())));
  const auto file = server_->token_file();
  server_.reset();
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ServerTest, RefusesNonLoopbackAddressesAndABusyPort) {
  server::ServerOptions options;
  options.token_directory = dir_.path();
  options.address = "0.0.0.0:0";
  EXPECT_FALSE(server::start(options, state_));
  options.address = fmt::format("127.0.0.1:{}", server_->port());
  EXPECT_FALSE(server::start(options, state_));
  EXPECT_EQ(server::tolmar_port(nullptr), 19837);
  EXPECT_EQ(server::tolmar_port("70000"), 19837);
  EXPECT_EQ(server::tolmar_port("8080"), 8080);
}

TEST_F(ServerTest, APausedReadbackDoesNotHoldUpShutdown) {
  // The request is made here: the server (its token) goes while the request waits.
  const std::string request = post("/api/readback/buffer", R"({"resource_name":"x"})");
  auto waiting = std::async(std::launch::async, [&request] { return curl(request); });
  // The route has queued its request: it now waits for a render thread that never comes.
  std::vector<TolmarReadbackRequest> queued;
  while (queued.empty()) {
    queued = state_->take_readback_requests();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  server_.reset();
  const auto reply = waiting.get();
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "shutting down");
}

TEST(LongPollTest, ShutdownEndsTheBuildEventsWait) {
  TolmarState state;
  std::atomic<bool> shutting_down{true};
  const auto reply = handlers::route({"GET", "/api/build-events", ""}, state, shutting_down);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body, "shutting down");
}

TEST_F(ServerTest, BuildEventsAreDrainedOnlyWithTheToken) {
  state_->push_build_event({"2026-12-17T10:00:00Z", true, "built"});
  const auto refused = curl(url("/api/build-events"));
  EXPECT_EQ(refused.status, 401);
  const auto reply = curl(fmt::format("-H 'X-Tolmar-Token: {}' {}", server_->token(), url("/api/build-events")));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"([{"timestamp":"2026-12-17T10:00:00Z","success":true,"message":"built"}])");
}

// A web page can make the browser send any GET (an image tag will do), so a GET
// that changes something is refused without the token, before it reaches the route.
TEST_F(ServerTest, StateChangingGetsNeedTheToken) {
  struct Case {
    std::string target;
    bool changes_state;
  };
  const Case cases[] = {
      {"/api/build-events", true},
      {"/api/build-events?x=1", true},
      {"/api/profiler/markers?enable=true", true},
      {"/api/profiler/markers?frames=2&enable=true", true},
      {"/api/profiler/markers", false},
      {"/api/profiler/markers?enable=false", false},
      {"/api/health", false},
      {"/api/features", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handlers::changes_state("GET", c.target), c.changes_state) << c.target;
    const auto reply = curl(url(c.target));
    if (c.changes_state) {
      EXPECT_EQ(reply.status, 401) << c.target;
      EXPECT_EQ(reply.body,
                R"({"error":"Unauthorized: this request needs this run's token in the X-Tolmar-Token header"})");
    } else {
      EXPECT_NE(reply.status, 401) << c.target;
    }
  }
  EXPECT_TRUE(handlers::changes_state("POST", "/api/health"));
}

// Parsing is iterative, but the value is later copied and printed recursively:
// a deep body must be refused before it is parsed, and the server must live on.
TEST_F(ServerTest, DeeplyNestedBodiesAreRefused) {
  const std::size_t depths[] = {handlers::kMaxBodyNesting + 1, 1'000'000};
  for (const std::size_t depth : depths) {
    const std::filesystem::path body = dir_.path() / "deep.json";
    std::ofstream(body) << R"({"value":)" << std::string(depth - 1, '[') << std::string(depth - 1, ']') << "}";
    const auto reply = curl(post_file("/api/features/00000000a11ce5e1", body));
    EXPECT_EQ(reply.status, 500) << depth;
    EXPECT_TRUE(logged(fmt::format("Invalid JSON body: nested deeper than {} levels", handlers::kMaxBodyNesting)));
    EXPECT_EQ(curl(url("/api/health")).status, 200);
  }
  // At the limit the body is still read, and refused only as a value for the toggle.
  const std::string nested =
      std::string(handlers::kMaxBodyNesting - 1, '[') + std::string(handlers::kMaxBodyNesting - 1, ']');
  const std::filesystem::path body = dir_.path() / "limit.json";
  std::ofstream(body) << R"({"value":)" << nested << "}";
  const auto reply = curl(post_file("/api/features/00000000a11ce5e1", body));
  EXPECT_EQ(reply.status, 400) << reply.body;
}

// Plays the render thread: takes queued requests and answers them with the writer.
class FakeRenderSide {
 public:
  FakeRenderSide(std::shared_ptr<TolmarState> state, std::filesystem::path dir)
      : thread_([this, state, dir] {
          while (!stop_.load()) {
            for (TolmarReadbackRequest& request : state->take_readback_requests()) answer(std::move(request), dir);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~FakeRenderSide() {
    stop_.store(true);
    thread_.join();
  }

  static void answer(TolmarReadbackRequest request, const std::filesystem::path& dir) {
    using tavik_render_backend_api_types::TextureFormat;
    if (request.resource_name == "missing") return;  // dropped: the reply channel closes
    std::vector<readback::FinishedReadback> batch;
    if (const auto* texture = std::get_if<TextureTarget>(&request.target)) {
      const TextureFormat format = request.resource_name == "depth-stencil" ? TextureFormat::D32FloatS8x24Uint
                                                                            : TextureFormat::R8g8b8a8UnormSrgb;
      std::vector<std::byte> bytes(264, std::byte{0});
      const int texels[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 128, 0}};
      for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < 3; ++c) bytes[(i / 2) * 256 + (i % 2) * 4 + c] = static_cast<std::byte>(texels[i][c]);
      }
      batch.emplace_back(readback::FinishedTextureReadback{request.resource_name, std::move(bytes), 2, 2, 1, format, 4,
                                                           256, texture->output, std::move(request.reply)});
    } else {
      batch.emplace_back(readback::FinishedBufferReadback{
          request.resource_name, std::vector<std::byte>(12, std::byte{1}), std::move(request.reply)});
    }
    readback::run(std::move(batch), dir);
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ServerTest, ReadbacksTravelThroughTheRenderSide) {
  tolmar_test::ScratchDir out;
  FakeRenderSide render(state_, out.path());

  auto reply = curl(post("/api/readback/texture", R"({"resource_name":"albedo","output":"bin"})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(std::filesystem::file_size(out.path() / "albedo.bin"), 264u);

  reply = curl(post("/api/readback/texture", R"({"resource_name":"albedo","output":"EXR","version":-1})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["output_file"], (out.path() / "albedo.png").string());
  unsigned width = 0, height = 0;
  const auto pixels = tolmar_test::read_png(out.path() / "albedo.png", width, height);
  EXPECT_EQ(pixels, (std::vector<std::array<unsigned, 4>>{
                        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 128, 0, 255}}));

  reply = curl(post("/api/readback/texture", R"({"resource_name":"albedo","output":"exr"})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(tolmar_test::run("exrheader " + (out.path() / "albedo.exr").string()).status, 0);

  reply = curl(post("/api/readback/buffer", R"({"resource_name":"lights"})"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, fmt::format(R"({{"resource_name":"lights","size_in_bytes":12,"raw_file":"{}"}})",
                                    (out.path() / "lights.bin").string()));

  reply = curl(post("/api/readback/buffer", R"({"resource_name":"missing"})"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, R"({"error":"Readback for 'missing' failed: render thread dropped the request"})");

  reply = curl(post("/api/readback/texture", R"({"resource_name":"depth-stencil","output":"png"})"));
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body,
            R"({"error":"Readback for 'depth-stencil' failed: format D32FloatS8x24Uint cannot be written as PNG"})");

  reply = curl(post("/api/readback/buffer", R"({"version":1})"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"Missing 'resource_name' field"})");
}

// A read-back the route cannot read is the client's mistake: it is answered
// 400 with the reason, and nothing lands in the server's error log.
TEST_F(ServerTest, UnreadableReadbackBodiesAreAnsweredWithTheReason) {
  logs_->clear();
  const struct {
    std::string_view body;
    std::string_view error_start;
  } cases[] = {
      {"not json", R"({"error":"Invalid JSON body: [json.exception.parse_error.101] parse error at line 1)"},
      {"{}", R"({"error":"Missing 'resource_name' field"})"},
      {R"({"resource_name":"lights","version":1e400})",
       R"({"error":"Invalid JSON body: [json.exception.out_of_range.406] number overflow)"},
      {R"({"resource_name":7})", R"({"error":"Missing 'resource_name' field"})"},
  };
  for (const auto& c : cases) {
    for (const std::string_view route : {"/api/readback/buffer", "/api/readback/texture"}) {
      const auto reply = curl(post(route, c.body));
      EXPECT_EQ(reply.status, 400) << route << " " << c.body;
      EXPECT_TRUE(reply.body.starts_with(c.error_start)) << reply.body;
      EXPECT_NE(reply.headers.find("content-type: application/json"), std::string::npos) << reply.headers;
    }
  }
  EXPECT_TRUE(state_->take_readback_requests().empty());
  EXPECT_FALSE(logged("Tolmar handler error"));
}

TEST_F(ServerTest, AnUnansweredReadbackTimesOut) {
  server::ServerOptions options;
  options.address = "127.0.0.1:0";
  options.token_directory = dir_.path();
  options.waits.readback = std::chrono::milliseconds(1500);
  auto quick = server::start(options, state_);
  ASSERT_TRUE(quick) << quick.error();
  const auto reply =
      curl(fmt::format("-X POST -H 'Content-Type: application/json' -H 'X-Tolmar-Token: {}' "
                       "--data-raw '{{\"resource_name\":\"late\"}}' http://127.0.0.1:{}/api/readback/buffer",
                       quick->token(), quick->port()));
  EXPECT_EQ(reply.status, 504);
  EXPECT_EQ(reply.body, R"({"error":"Readback for 'late' timed out after 2 seconds"})");
  EXPECT_EQ(state_->take_readback_requests().size(), 1u);
}

// A hand-driven client for what curl will not do: stay silent, stop half-way
// through the headers, announce a huge body. Every receive gives up after
// `kReceiveBound`, so a server that never answers fails the test instead of hanging it.
class RawClient {
 public:
  static constexpr timeval kReceiveBound{30, 0};

  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected_) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &kReceiveBound, sizeof kReceiveBound);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }
  bool send_text(std::string_view text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  enum class Ending { Closed, TimedOut, Failed };
  // Everything the server sends until it closes the connection.
  std::pair<Ending, std::string> receive_all() {
    std::string text;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return {Ending::Closed, text};
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {errno == EAGAIN || errno == EWOULDBLOCK ? Ending::TimedOut : Ending::Failed, text};
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

constexpr std::string_view kHalfHeaders = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
constexpr std::string_view kHugeBodyHeaders =
    "POST /api/features/00000000a11ce5e1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Content-Length: 1073741824\r\n\r\n[[[[";

// The server keeps answering real requests while idle, slow and oversized
// clients hold connections open; each of those ends on its own.
TEST_F(ServerTest, KeepsAnsweringWhileSlowIdleAndOversizedClientsAreConnected) {
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  RawClient slow(server_->port());
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.send_text(kHalfHeaders));
  RawClient huge(server_->port());
  ASSERT_TRUE(huge.connected());
  ASSERT_TRUE(huge.send_text(kHugeBodyHeaders));

  for (int i = 0; i < 3; ++i) {
    const auto reply = curl(url("/api/health"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"status":"ok"})");
  }
  // The oversized request is refused from its headers, without reading the body.
  const auto [ending, text] = huge.receive_all();
  EXPECT_EQ(ending, RawClient::Ending::Closed);
  EXPECT_TRUE(text.starts_with("HTTP/1.1 413 ")) << text;
  EXPECT_FALSE(kInspectedToggle.get());
}

// Two Host headers leave open which one names the server: the request is
// refused whichever comes first, and one Host is still served.
TEST_F(ServerTest, ARequestWithTwoHostHeadersIsRefused) {
  const struct {
    std::string_view hosts;
    std::string_view answer;
  } cases[] = {
      {"Host: 127.0.0.1\r\nHost: evil.example\r\n", "HTTP/1.1 400 "},
      {"Host: evil.example\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 400 "},
      {"Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 400 "},
      {"Host: 127.0.0.1\r\n", "HTTP/1.1 200 "},
  };
  for (const auto& c : cases) {
    RawClient client(server_->port());
    ASSERT_TRUE(client.send_text(fmt::format("GET /api/health HTTP/1.1\r\n{}\r\n", c.hosts)));
    const auto [ending, text] = client.receive_all();
    EXPECT_EQ(ending, RawClient::Ending::Closed);
    EXPECT_TRUE(text.starts_with(c.answer)) << c.hosts << "\n" << text;
    if (c.answer.find("400") != std::string_view::npos) {
      EXPECT_NE(text.find(R"({"error":"Bad Request: more than one Host header"})"), std::string::npos) << text;
    }
  }
}

// Peers past the table's size that each send one byte and hold on, every one
// of them renewed 0.5 to 1.4 s after it came, with the server's own options:
// every real request among them is answered.
TEST_F(ServerTest, RealRequestsGetThroughMorePeersThanPlacesThatSendOneByteAndHoldOn) {
  constexpr std::size_t kPeers = 160;  // the default table has 128 places
  constexpr int kRequests = 40;
  const std::uint16_t port = server_->port();
  std::atomic<bool> holding{true};
  std::atomic<std::size_t> renewed{0};
  std::thread peers([&] {
    struct Peer {
      std::unique_ptr<RawClient> client;
      std::chrono::steady_clock::time_point renew_at;
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<int> lifetime_ms(500, 1'400);
    const auto connect = [&] {
      auto client = std::make_unique<RawClient>(port);
      client->send_text("G");
      return Peer{std::move(client), std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetime_ms(random))};
    };
    std::vector<Peer> crowd;
    for (std::size_t i = 0; i < kPeers; ++i) crowd.push_back(connect());
    while (holding.load()) {
      for (Peer& peer : crowd) {
        if (std::chrono::steady_clock::now() < peer.renew_at) continue;
        peer = connect();
        ++renewed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Every place is taken once the first renewals come in.
  while (renewed.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    const auto reply = curl(url("/api/health"));
    if (reply.status == 200 && reply.body == R"({"status":"ok"})") ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  holding = false;
  peers.join();
  EXPECT_EQ(answered, kRequests);
  EXPECT_GE(renewed.load(), kPeers) << "the peers were not renewed while the requests ran";
}

// A client that never finishes its request is dropped at the deadline, and
// connections past the bound are closed at once instead of queueing.
TEST_F(ServerTest, DeadlineAndConnectionBoundEndHeldConnections) {
  server::ServerOptions options;
  options.address = "127.0.0.1:0";
  options.token_directory = dir_.path();
  options.request_deadline = std::chrono::milliseconds(300);
  options.max_connections = 2;
  auto strict = server::start(options, state_);
  ASSERT_TRUE(strict) << strict.error();

  struct Case {
    const char* name;
    std::string_view sent;
  };
  const Case cases[] = {{"idle", ""}, {"half the headers", kHalfHeaders}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(strict->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_text(c.sent));
    const auto [ending, text] = client.receive_all();
    EXPECT_EQ(ending, RawClient::Ending::Closed);
    EXPECT_EQ(text, "");
  }

  // The held requests must outlive the wait for the third connection's close,
  // however slowly the machine schedules it: the head deadline stays out of this case.
  options.request_deadline = std::chrono::milliseconds(60'000);
  options.head_deadline = std::chrono::milliseconds(60'000);
  auto bounded = server::start(options, state_);
  ASSERT_TRUE(bounded) << bounded.error();
  RawClient first(bounded->port());
  RawClient second(bounded->port());
  ASSERT_TRUE(first.send_text(kHalfHeaders));
  ASSERT_TRUE(second.send_text(kHalfHeaders));
  RawClient third(bounded->port());
  ASSERT_TRUE(third.connected());
  const auto [ending, text] = third.receive_all();
  EXPECT_EQ(ending, RawClient::Ending::Closed);
  EXPECT_EQ(text, "");
  // Finishing a held request frees its place.
  ASSERT_TRUE(first.send_text("\r\n"));
  EXPECT_TRUE(first.receive_all().second.starts_with("HTTP/1.1 200 "));
  EXPECT_EQ(curl(fmt::format("http://127.0.0.1:{}/api/health", bounded->port())).status, 200);
}

// A silent connection is dropped at the first-byte deadline, long before the
// request's; one that has begun its request has the whole request deadline.
TEST_F(ServerTest, OnlyASilentConnectionIsHeldToTheFirstByteDeadline) {
  server::ServerOptions options;
  options.address = "127.0.0.1:0";
  options.token_directory = dir_.path();
  options.first_byte_deadline = std::chrono::milliseconds(200);
  options.request_deadline = std::chrono::milliseconds(60'000);
  auto strict = server::start(options, state_);
  ASSERT_TRUE(strict) << strict.error();

  struct Case {
    const char* name;
    std::string_view begin;
    std::string_view end;  // sent after a pause past the first-byte deadline
    std::string_view answer;
  };
  const Case cases[] = {
      {"silent", "", "", ""},
      {"one byte", "G", "ET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 "},
      {"half the headers", kHalfHeaders, "\r\n", "HTTP/1.1 200 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(strict->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_text(c.begin));
    std::this_thread::sleep_for(options.first_byte_deadline * 3);
    client.send_text(c.end);
    const auto [ending, text] = client.receive_all();
    EXPECT_EQ(ending, RawClient::Ending::Closed);
    EXPECT_TRUE(c.answer.empty() ? text.empty() : text.starts_with(c.answer)) << text;
  }
}

// In a full table the idle peers give way to one another and to a real
// request, but a connection that has begun its request, is sending a large
// body or is being answered keeps its place and gets its answer.
TEST_F(ServerTest, ABegunRequestKeepsItsPlaceWhileIdlePeersFillTheTable) {
  server::ServerOptions options;
  options.address = "127.0.0.1:0";
  options.token_directory = dir_.path();
  options.first_byte_deadline = std::chrono::milliseconds(60'000);
  options.request_deadline = std::chrono::milliseconds(60'000);
  options.max_connections = 4;
  auto bounded = server::start(options, state_);
  ASSERT_TRUE(bounded) << bounded.error();

  // A feature value followed by 2 MB of white space, sent in two halves.
  const std::string body = std::string(R"({"value":true)") + std::string(2 * 1024 * 1024, ' ') + "}";
  const std::string large = fmt::format(
      "POST /api/features/00000000a11ce5e1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nX-Tolmar-Token: {}\r\nContent-Length: {}\r\n\r\n{}",
      bounded->token(), body.size(), body);
  const std::string_view readback_body = R"({"resource_name":"lights"})";
  const std::string readback = fmt::format(
      "POST /api/readback/buffer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "X-Tolmar-Token: {}\r\nContent-Length: {}\r\n\r\n{}",
      bounded->token(), readback_body.size(), readback_body);
  struct Case {
    const char* name;
    std::string begin;
    std::string end;
    bool route_waits;  // the request is whole and its route waits for the render side
    std::string_view answer;
  };
  const Case cases[] = {
      {"half the headers", std::string(kHalfHeaders), "\r\n", false, "HTTP/1.1 200 "},
      {"half of a large body", large.substr(0, large.size() / 2), large.substr(large.size() / 2), false,
       "HTTP/1.1 200 "},
      {"being answered", readback, "", true, "HTTP/1.1 200 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient begun(bounded->port());
    ASSERT_TRUE(begun.send_text(c.begin));
    std::optional<TolmarReadbackRequest> waiting;
    for (int tries = 0; c.route_waits && !waiting && tries < 2'000; ++tries) {
      std::vector<TolmarReadbackRequest> queued = state_->take_readback_requests();
      if (!queued.empty()) waiting = std::move(queued.front());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(waiting.has_value(), c.route_waits) << "the route did not queue its read-back";
    const tavik_foundation::testing::IdlePeers peers(bounded->port(), 4 * options.max_connections);
    ASSERT_EQ(peers.connected(), 4 * options.max_connections);
    // Accepted after every idle peer: once it is answered, each of them has come in.
    RawClient real(bounded->port());
    ASSERT_TRUE(real.send_text("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(real.receive_all().second.starts_with("HTTP/1.1 200 "));

    tolmar_test::ScratchDir out;
    if (waiting) FakeRenderSide::answer(std::move(*waiting), out.path());
    ASSERT_TRUE(begun.send_text(c.end));
    const auto [ending, text] = begun.receive_all();
    EXPECT_EQ(ending, RawClient::Ending::Closed);
    EXPECT_TRUE(text.starts_with(c.answer)) << text.substr(0, 200);
  }
  EXPECT_TRUE(kInspectedToggle.get());
}

// More idle peers than the process has descriptors: a real request is still
// answered at once.
TEST_F(ServerTest, AnswersAtOnceWhileMoreIdlePeersThanDescriptorsAreConnected) {
  const tavik_foundation::testing::DescriptorLimit limit(1024);
  const tavik_foundation::testing::IdlePeers peers(server_->port(), 1100);
  ASSERT_EQ(peers.connected(), 1100u);
  const auto start = std::chrono::steady_clock::now();
  RawClient client(server_->port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send_text("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto [ending, text] = client.receive_all();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(text.starts_with("HTTP/1.1 200 ")) << text;
  // A server whose places the idle peers held refused the request outright;
  // the bound leaves room for a loaded or sanitized test machine.
  EXPECT_LT(waited, std::chrono::milliseconds(1000))
      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
}

// Peers that begin a request and never finish its head, at once or a byte at
// a time, are closed at the head deadline; while 64 of them are connected, a
// fresh request is answered within a second, with the server's own options.
TEST_F(ServerTest, PeersThatNeverFinishTheirHeadLockNobodyOut) {
  constexpr int kPeers = 32;
  std::vector<std::unique_ptr<RawClient>> one_byte;
  std::vector<std::unique_ptr<RawClient>> trickling;
  for (int i = 0; i < kPeers; ++i) {
    one_byte.push_back(std::make_unique<RawClient>(server_->port()));
    trickling.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(one_byte.back()->connected() && trickling.back()->connected());
    ASSERT_TRUE(one_byte.back()->send_text("G"));
  }
  const auto connected = std::chrono::steady_clock::now();
  // A byte of a never-ending header line every 100 ms, from every trickling peer.
  std::atomic<bool> trickle{true};
  std::thread sender([&] {
    for (int byte = 0; trickle.load(); ++byte) {
      for (const auto& peer : trickling) peer->send_text(byte == 0 ? "G" : "x");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto start = std::chrono::steady_clock::now();
    RawClient fresh(server_->port());
    ASSERT_TRUE(fresh.send_text("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto [ending, text] = fresh.receive_all();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(text.starts_with("HTTP/1.1 200 ")) << text;
    EXPECT_LT(waited, std::chrono::milliseconds(1000))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  }
  for (auto* peers : {&one_byte, &trickling}) {
    for (const auto& peer : *peers) {
      // Closed, or reset when a trickled byte met the closed socket; never held.
      const auto [ending, text] = peer->receive_all();
      EXPECT_NE(ending, RawClient::Ending::TimedOut);
      EXPECT_EQ(text, "");
    }
  }
  const auto held = std::chrono::steady_clock::now() - connected;
  trickle = false;
  sender.join();
  // The default head deadline is 1.5 s; the bound leaves room for a loaded machine.
  EXPECT_LT(held, std::chrono::milliseconds(4'000))
      << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms";
}

// A body sent slower than the slowest rate accepted ends the connection
// within a second's grace plus its length at that rate, long before the
// request deadline.
TEST_F(ServerTest, ABodySentTooSlowlyIsDropped) {
  server::ServerOptions options;
  options.address = "127.0.0.1:0";
  options.token_directory = dir_.path();
  options.min_transfer_rate = 1024;
  options.request_deadline = std::chrono::milliseconds(60'000);
  auto strict = server::start(options, state_);
  ASSERT_TRUE(strict) << strict.error();
  RawClient slow(strict->port());
  ASSERT_TRUE(slow.send_text(fmt::format(
      "POST /api/features/00000000a11ce5e1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "X-Tolmar-Token: {}\r\nContent-Length: 1024\r\n\r\n{{",
      strict->token())));
  const auto start = std::chrono::steady_clock::now();
  const auto [ending, text] = slow.receive_all();
  const auto held = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ending, RawClient::Ending::Closed);
  EXPECT_EQ(text, "");
  EXPECT_LT(held, std::chrono::milliseconds(4'000))
      << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms";
  EXPECT_FALSE(kInspectedToggle.get());
}

// The processor time, user and system, that this process's thread named `name` has used.
std::optional<std::chrono::milliseconds> thread_processor_time(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // After the parenthesised name: the state is field 3, utime field 14 and stime field 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index >= 14) ticks += std::stoll(field);
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  }
  return std::nullopt;
}

// With every descriptor of the process taken, accepting fails: the I/O thread
// tries again after a pause instead of spinning on the error, and serves
// the waiting connection once descriptors are free again.
TEST_F(ServerTest, AFailingAcceptIsRetriedAfterAPause) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // The I/O thread names itself once it runs.
  std::optional<std::chrono::milliseconds> before;
  for (int tries = 0; !before && tries < 1'000; ++tries) {
    before = thread_processor_time("tolmar-http");
    if (!before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(before);
  const auto start = std::chrono::steady_clock::now();
  {
    const tavik_foundation::testing::DescriptorLimit limit(1024);
    std::vector<int> fillers;
    for (int fd; (fd = ::fcntl(client, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server_->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const int fd : fillers) ::close(fd);
    ASSERT_TRUE(connected);
  }
  const std::string_view request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &RawClient::kReceiveBound, sizeof RawClient::kReceiveBound);
  char answer[64] = {};
  const ssize_t received = ::recv(client, answer, sizeof answer - 1, MSG_WAITALL);
  ::close(client);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::optional<std::chrono::milliseconds> after = thread_processor_time("tolmar-http");
  ASSERT_TRUE(after);
  EXPECT_GT(received, 0);
  EXPECT_TRUE(std::string_view(answer).starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_TRUE(logged("Tolmar server accept error: Too many open files"));
  // A thread that re-arms at once spends the whole wait on the error.
  const auto used = *after - *before;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  EXPECT_LT(used, waited / 4) << used.count() << " ms of processor time in " << waited.count() << " ms";
}

}  // namespace
