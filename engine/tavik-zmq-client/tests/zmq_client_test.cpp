// The client against a local peer that answers as the asset server would: a
// ROUTER for requests and an XPUB for pushed tables, both on 127.0.0.1 with
// ephemeral ports. The handle's own disconnect rules are checked over bare
// channels with a stand-in thread.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_table_of_contents/table_of_contents.hpp"
#include "tavik_workspace_recipe/recipe_archive.hpp"
#include "tavik_zmq_client/table_of_contents_client.hpp"
#include "tavik_zmq_client/wire.hpp"
#include "tavik_zmq_client/zmq_client.hpp"

namespace {

using namespace tavik_zmq_client;
using tavik_foundation::channel;
using tavik_foundation::testing::capture_logs;
using tavik_workspace_recipe::BuildRecipe;
using namespace std::chrono_literals;

struct TestTable {
  std::string name;
};

using Client = ZmqClient<TestTable>;

// Refuses archives that start with "bad", as a table decoder refuses a table
// that does not validate; reports every archive it accepts on `seen`.
TableDecoder<TestTable> test_decoder(tavik_foundation::Sender<std::string> seen) {
  // The decoder owns the sender. The result of its send is ignored, so spawn can pass by default a
  // sender whose receiver is already gone.
  return [seen = std::move(seen)](std::string_view archive) -> std::expected<TestTable, std::string> {
    if (archive.starts_with("bad")) return std::unexpected(std::string("archive does not validate"));
    (void)seen.send(std::string(archive));
    return TestTable{std::string(archive)};
  };
}

// Generous bound so a broken client fails the test instead of hanging it.
constexpr auto kPeerPatience = 10s;

// Plays both server sockets from the test's own thread, since a ZeroMQ socket must not be used by
// several threads at once; blocking client calls therefore run in std::async. The ROUTER puts a
// routing id before each received request and uses the first frame of a reply to pick the
// connection, so every reply must start with the id that came in.
class Peer {
 public:
  Peer() {
    for (zmq::socket_t* socket : {&router_, &publisher_}) {
      // With linger at zero, closing does not wait for messages that were never delivered, such as
      // replies to a client that has gone.
      socket->set(zmq::sockopt::linger, 0);
      socket->bind("tcp://127.0.0.1:*");
    }
    // The wildcard port is chosen during bind, so the endpoint can only be read afterwards; it
    // then holds the real port number.
    address.kv_addr = router_.get(zmq::sockopt::last_endpoint);
    address.toc_addr = publisher_.get(zmq::sockopt::last_endpoint);
  }

  // One request: the sender's routing id, then the frames as the client sent them.
  std::vector<std::string> receive_request() { return receive(router_); }

  void send(zmq::socket_t& socket, const std::vector<std::string>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // Every frame but the last is marked as having a successor, so the frames travel as one
      // message: three frames are sent as more, more, none.
      socket.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }
  }
  void reply(const std::vector<std::string>& frames) { send(router_, frames); }
  void publish(const std::vector<std::string>& frames) { send(publisher_, frames); }

  // Publishing before the subscription arrives would lose the message.
  void wait_for_subscriber() {
    const auto subscription = receive(publisher_);
    // An XPUB socket delivers a subscription as a message: the byte 1 followed by the topic. A
    // mismatch returns from this helper only, and the calling test goes on.
    ASSERT_EQ(subscription, std::vector<std::string>{std::string("\x01") + "toc"});
  }

  ServerAddress address;

 private:
  // Polls before receiving, because the receive itself would block without limit. On a timeout it
  // records a failure and returns an empty list, which is why tests check the frame count before
  // they index into a request.
  std::vector<std::string> receive(zmq::socket_t& socket) {
    zmq::pollitem_t item{static_cast<void*>(socket), 0, ZMQ_POLLIN, 0};
    if (zmq::poll(&item, 1, kPeerPatience) == 0) {
      ADD_FAILURE() << "the peer got no message";
      return {};
    }
    std::vector<zmq::message_t> frames;
    (void)zmq::recv_multipart(socket, std::back_inserter(frames));
    std::vector<std::string> texts;
    for (const auto& frame : frames) texts.push_back(frame.to_string());
    return texts;
  }

  // Members are destroyed in reverse order, so the sockets close before the context. The other way
  // round, ending the context would wait for sockets that are still open.
  zmq::context_t context_{1};
  zmq::socket_t router_{context_, zmq::socket_type::router};
  zmq::socket_t publisher_{context_, zmq::socket_type::xpub};
};

// A failed spawn is recorded here and gives null, so callers assert on the pointer before they use
// it.
std::shared_ptr<Client> spawn(const ServerAddress& address, ClientSettings settings = {},
                              tavik_foundation::Sender<std::string> seen = channel<std::string>().sender) {
  auto client = spawn_zmq_client<TestTable>(address, test_decoder(std::move(seen)), settings);
  EXPECT_TRUE(client.has_value()) << client.error().message();
  return client ? *client : nullptr;
}

TEST(ServerAddressTest, KeepsOnlyThePortAndConnectsToThisMachine) {
  struct Case {
    const char* variable;
    std::string expected;
  };
  // The host is dropped in every row. Text without a colon is taken as the port itself, and text
  // that ends in a colon gives an empty port, which this function lets through and the client
  // refuses when it is spawned.
  const Case cases[] = {
      {nullptr, "tcp://127.0.0.1:47000"},
      {"tcp://0.0.0.0:5555", "tcp://127.0.0.1:5555"},
      {"5555", "tcp://127.0.0.1:5555"},
      {"tcp://build-host.example:", "tcp://127.0.0.1:"},
      {"tcp://0.0.0.0:\xff\xfe", "tcp://127.0.0.1:47000"},  // not UTF-8: as if unset
  };
  for (const Case& row : cases) {
    EXPECT_EQ(loopback_address_for(row.variable, kDefaultKvPort), row.expected)
        << (row.variable ? row.variable : "unset");
  }

  ::unsetenv("TAVIK_ASSET_SERVER_TOC_ADDRESS");
  ::setenv("TAVIK_ASSET_SERVER_KV_ADDRESS", "tcp://10.0.0.8:6000", 1);
  // A default-constructed ServerAddress reads the environment at that moment. The unset table
  // variable gives port 47001, and the other keeps port 6000 but loses its host. The variables
  // belong to the whole process, so the one set here is removed again afterwards.
  EXPECT_EQ(ServerAddress{}, (ServerAddress{"tcp://127.0.0.1:47001", "tcp://127.0.0.1:6000"}));
  ::unsetenv("TAVIK_ASSET_SERVER_KV_ADDRESS");
}

TEST(ServerAddressTest, ClientRefusesEndpointsOffThisMachineOrWithoutPort) {
  // Each row has a single fault: a table address on another host, an empty port, and 65536, one
  // above the largest port. Both addresses must therefore be checked, not just the first.
  for (const ServerAddress& address : {ServerAddress{"tcp://10.1.2.3:47001", "tcp://127.0.0.1:47000"},
                                       ServerAddress{"tcp://127.0.0.1:47001", "tcp://127.0.0.1:"},
                                       ServerAddress{"tcp://127.0.0.1:47001", "tcp://127.0.0.1:65536"}}) {
    auto client = spawn_zmq_client<TestTable>(address, test_decoder(channel<std::string>().sender));
    ASSERT_FALSE(client.has_value()) << address.kv_addr;
    EXPECT_EQ(client.error().kind, ZmqClientErrorKind::InvalidAddress);
  }
}

// A stand-in client thread that takes one request and does `act` with it.
template <typename Act>
ZmqClientError error_with_thread(bool build, Act act) {
  auto [requests, inbox] = channel<AssetServerRequest>();
  // Built straight from channels, the handle has no sockets. The table channel's sender is dropped
  // at once, since only requests matter here.
  Client client(std::move(requests), channel<std::shared_ptr<const TestTable>>().receiver);
  // The thread owns the inbox, so the request channel closes when it ends. Declared after the
  // client, it is joined before the client is destroyed.
  std::jthread thread([inbox = std::move(inbox), act]() mutable { act(inbox); });
  // Reading error() is valid only for a failed call, so act must never let the request succeed.
  if (build) return client.build_workspace(BuildRecipe{}).error();
  return client.request_feature_toggles().error();
}

TEST(ZmqClientHandle, ReportsAGoneThreadAndAnUnansweredReplyWithTheirOwnTexts) {
  // Throwing away the received request destroys the reply sender inside it. The caller's send has
  // succeeded by then, so it is the wait for the reply that fails.
  const auto drops_reply = [](tavik_foundation::Receiver<AssetServerRequest>& inbox) {
    (void)inbox.recv_for(kPeerPatience);
  };
  // Only for use with build set to true: std::get throws when the request is of the other kind.
  const auto answers_false = [](tavik_foundation::Receiver<AssetServerRequest>& inbox) {
    auto request = inbox.recv_for(kPeerPatience);
    (void)std::get<BuildWorkspace>(*request).reply.send(false);
  };
  // A thread that has ended has dropped its end of the request channel.
  auto [requests, inbox] = channel<AssetServerRequest>();
  {
    auto drop = std::move(inbox);
  }
  // The receiver is already destroyed, so send fails at once and both calls return without waiting
  // for a reply.
  Client orphan(std::move(requests), channel<std::shared_ptr<const TestTable>>().receiver);
  EXPECT_EQ(orphan.build_workspace(BuildRecipe{}).error().message(), "Zmq client thread disconnected");
  EXPECT_EQ(orphan.request_feature_toggles().error().message(), "Zmq client thread disconnected");

  // The capitals matter: "ZMQ" here means that the request was taken but its reply was lost, while
  // "Zmq" above means that it could not be sent.
  EXPECT_EQ(error_with_thread(true, drops_reply).message(), "ZMQ client thread disconnected");
  EXPECT_EQ(error_with_thread(false, drops_reply).message(),
            "Zmq client thread closed the channel without sending RequestFeatureToggles reply");
  EXPECT_EQ(error_with_thread(true, answers_false).message(), "Asset Server replied with workspace build failure");
}

TEST(ZmqClientHandle, TablesComeOutInSendingOrderAndNeverBlock) {
  auto [tables, table_inbox] = channel<std::shared_ptr<const TestTable>>();
  Client client(channel<AssetServerRequest>().sender, std::move(table_inbox));
  // The sender is still alive, so this is an open channel with nothing in it. The call must return
  // empty instead of waiting, and so must the last one after both tables are taken.
  EXPECT_FALSE(client.try_recv_table_of_contents().has_value());
  (void)tables.send(std::make_shared<const TestTable>(TestTable{"first"}));
  (void)tables.send(std::make_shared<const TestTable>(TestTable{"second"}));
  // The first dereference opens the optional result, the arrow follows the shared pointer inside
  // it.
  EXPECT_EQ((*client.try_recv_table_of_contents())->name, "first");
  EXPECT_EQ((*client.try_recv_table_of_contents())->name, "second");
  EXPECT_FALSE(client.try_recv_table_of_contents().has_value());
}

TEST(ZmqClientWire, BuildRequestCarriesTheRecipeArchiveAndFollowsTheServersAnswer) {
  Peer peer;
  auto client = spawn(peer.address);
  ASSERT_TRUE(client);
  BuildRecipe recipe;
  recipe.shader_targets = {tavik_workspace_recipe::ShaderTarget::SpirV};
  recipe.packages = {"orsane"};
  recipe.optional_count = 4096;
  // One client serves both rounds, so the second also shows that the connection is still usable
  // after an answered request.
  for (const bool built : {true, false}) {
    // build_workspace blocks until it is answered, so it runs on another thread while this one
    // plays the server.
    auto result = std::async(std::launch::async, [&] { return client->build_workspace(recipe); });
    const auto request = peer.receive_request();
    ASSERT_EQ(request.size(), 4u);  // routing id, then the three frames
    EXPECT_EQ(request[1].size(), 8u);
    EXPECT_EQ(request[2], "build-workspace");
    // What the server receives is the recipe library's archive, read back by its reader.
    const auto sent = tavik_workspace_recipe::deserialize_build_recipe(
        {reinterpret_cast<const std::uint8_t*>(request[3].data()), request[3].size()});
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
    EXPECT_EQ(*sent, recipe);
    // The routing id leads the reply back to the right connection, and the echoed request id lets
    // the client find the waiting call. The body is one raw byte of value 1 or 0, not a digit
    // character.
    peer.reply({request[0], request[1], request[2], std::string(1, built ? '\1' : '\0')});
    const auto outcome = result.get();
    EXPECT_EQ(outcome.has_value(), built);
    if (!built) {
      EXPECT_EQ(outcome.error().kind, ZmqClientErrorKind::BuildFailed);
    }
  }
}

TEST(ZmqClientWire, ConcurrentCallersEachGetTheirOwnReply) {
  Peer peer;
  auto client = spawn(peer.address);
  ASSERT_TRUE(client);
  auto first = std::async(std::launch::async, [&] { return client->request_feature_toggles(); });
  // Taking the first request off the socket before the second call starts fixes which request
  // belongs to which future.
  const auto first_request = peer.receive_request();
  auto second = std::async(std::launch::async, [&] { return client->request_feature_toggles(); });
  const auto second_request = peer.receive_request();
  ASSERT_EQ(first_request.size(), 4u);
  ASSERT_EQ(second_request.size(), 4u);
  // A toggle request has nothing to say in its body, yet the empty frame is still sent, so the
  // count stays at four.
  EXPECT_EQ(first_request[3], "");
  EXPECT_NE(first_request[1], second_request[1]);
  // Answered in the opposite order.
  peer.reply({second_request[0], second_request[1], "feature-toggles", R"({"0000000000000002":2})"});
  peer.reply({first_request[0], first_request[1], "feature-toggles", R"({"0000000000000001":1})"});
  // Matching by order of arrival would give this caller the entry ending in 2. The number 1 comes
  // back as the text "1", because values are kept as JSON text.
  EXPECT_EQ(first.get(), (tavik_feature_toggles::FeatureToggleValues{{"0000000000000001", "1"}}));
  EXPECT_EQ(second.get(), (tavik_feature_toggles::FeatureToggleValues{{"0000000000000002", "2"}}));
}

TEST(ZmqClientWire, MalformedRepliesSettleTheRequestAsFailed) {
  Peer peer;
  // No deadline can settle these: only the refusal can.
  ClientSettings settings;
  settings.build_timeout = settings.feature_toggle_timeout = 1h;
  auto client = spawn(peer.address, settings);
  ASSERT_TRUE(client);
  struct Case {
    const char* name;
    bool build;
    std::vector<std::string> tail;  // frames after the routing id and request id
  };
  // The row with the kind of the other request decodes without error, so it can be refused only by
  // comparing its kind with that of the waiting request. The last row is a valid JSON object with
  // 40 arrays inside it, 41 levels in all, so only the depth check can refuse it.
  const std::vector<Case> cases = {
      {"build body of two bytes", true, {"build-workspace", std::string("\1\1")}},
      {"build body not 0 or 1", true, {"build-workspace", "2"}},
      {"kind of the other request", true, {"feature-toggles", "{}"}},
      {"extra frame", true, {"build-workspace", std::string(1, '\1'), "x"}},
      {"unknown kind", false, {"toggles", "{}"}},
      {"toggles not JSON", false, {"feature-toggles", "{\"a\":"}},
      {"toggles not an object", false, {"feature-toggles", "[1]"}},
      {"toggles nested too deep",
       false,
       {"feature-toggles", "{\"a\":" + std::string(40, '[') + std::string(40, ']') + "}"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    auto result = std::async(std::launch::async, [&]() -> bool {
      if (row.build) return client->build_workspace(BuildRecipe{}).has_value();
      auto values = client->request_feature_toggles();
      if (!values) {
        // The reason is checked for toggles only, because a build reply channel carries a bare
        // bool and has no room for a text.
        EXPECT_TRUE(values.error().message().starts_with("malformed reply: ")) << values.error().message();
      }
      return values.has_value();
    });
    const auto request = peer.receive_request();
    ASSERT_EQ(request.size(), 4u);
    // Each bad reply keeps the id of the real request, so the client can tie the refusal to the
    // call that is waiting.
    std::vector<std::string> reply = {request[0], request[1]};
    reply.insert(reply.end(), row.tail.begin(), row.tail.end());
    peer.reply(reply);
    // The same client goes through all the rows, so each refusal must also leave it able to serve
    // the next request.
    EXPECT_FALSE(result.get());
  }
}

TEST(ZmqClientWire, SilentOrAbsentServerIsAnsweredAtTheDeadlineAndLateRepliesAreDropped) {
  ClientSettings settings;
  settings.build_timeout = settings.feature_toggle_timeout = 100ms;
  {
    // Nobody listens on the port of a socket that was bound and closed again.
    ServerAddress absent;
    {
      Peer gone;
      absent = gone.address;
    }
    // Spawning succeeds although nobody listens, because a ZeroMQ connect finishes in the
    // background. The missing server shows only when a request reaches its deadline.
    auto client = spawn(absent, settings);
    ASSERT_TRUE(client);
    // An expired build looks the same as one the server refused, since its channel carries only a
    // bool. An expired toggle request can name the deadline it missed.
    EXPECT_EQ(client->build_workspace(BuildRecipe{}).error().kind, ZmqClientErrorKind::BuildFailed);
    EXPECT_EQ(client->request_feature_toggles().error().message(), "no answer within 100 ms");
  }
  // The build request expires; the toggle request after it has all the time it needs.
  settings.feature_toggle_timeout = 1h;
  Peer peer;
  auto client = spawn(peer.address, settings);
  ASSERT_TRUE(client);
  // The peer does not read during this call, so it lasts the full 100 ms. The request waits in the
  // ROUTER and is picked up afterwards for its id.
  EXPECT_EQ(client->build_workspace(BuildRecipe{}).error().kind, ZmqClientErrorKind::BuildFailed);
  const auto stale = peer.receive_request();
  ASSERT_EQ(stale.size(), 4u);
  // An answer carrying the expired request's id must not settle the next one.
  auto next = std::async(std::launch::async, [&] { return client->request_feature_toggles(); });
  const auto fresh = peer.receive_request();
  ASSERT_EQ(fresh.size(), 4u);
  // The kind and the body are right for the waiting request, so only the old id can give this
  // reply away. It is sent first, so a client that ignored ids would return "stale".
  peer.reply({stale[0], stale[1], "feature-toggles", R"({"0000000000000001":"stale"})"});
  peer.reply({fresh[0], fresh[1], "feature-toggles", R"({"0000000000000001":"fresh"})"});
  const auto values = next.get();
  ASSERT_TRUE(values.has_value()) << values.error().message();
  // The stored value is JSON text, so the string keeps its quotes.
  EXPECT_EQ(values->at("0000000000000001"), "\"fresh\"");
}

TEST(ZmqClientWire, OversizedReplyIsDroppedBeforeItIsRead) {
  Peer peer;
  ClientSettings settings;
  settings.max_reply_bytes = 64;
  settings.feature_toggle_timeout = 100ms;
  auto client = spawn(peer.address, settings);
  ASSERT_TRUE(client);
  auto result = std::async(std::launch::async, [&] { return client->request_feature_toggles(); });
  const auto request = peer.receive_request();
  ASSERT_EQ(request.size(), 4u);
  // The body is 1023 bytes long against a limit of 64, but is otherwise a correct answer, so
  // nothing except its size can stop it.
  peer.reply({request[0], request[1], "feature-toggles", "{\"0000000000000001\":\"" + std::string(1000, 'x') + "\"}"});
  const auto values = result.get();
  ASSERT_FALSE(values.has_value());
  // The text shows where the reply was stopped: one that had reached the decoder and been refused
  // would have given "malformed reply: " instead of running into the deadline.
  EXPECT_EQ(values.error().message(), "no answer within 100 ms");
}

TEST(ZmqClientWire, PushedTablesAreDecodedInOrderAndMalformedOnesRefused) {
  Peer peer;
  auto [seen, seen_inbox] = channel<std::string>();
  auto client = spawn(peer.address, {}, std::move(seen));
  ASSERT_TRUE(client);
  peer.wait_for_subscriber();
  // Cleared once the subscription is in and before anything is published, so the log entries
  // compared below come from these pushes.
  capture_logs().clear();
  peer.publish({"toc", "first"});
  peer.publish({"toc", "bad archive"});  // refused by the decoder
  peer.publish({"toc", "one", "frame too many"});
  peer.publish({"toc", ""});
  peer.publish({"toc", "second"});
  // The decoder sees only "first", "bad archive" and "second", and reports the two it accepts. The
  // pushes with an extra frame or an empty archive fail the frame checks before it is called.
  EXPECT_EQ(seen_inbox.recv_for(kPeerPatience), "first");
  EXPECT_EQ(seen_inbox.recv_for(kPeerPatience), "second");
  // The decoder reports a table just before the client thread queues it.
  const auto next_table = [&client] {
    // Bounds the wait, so a table that never arrives ends in a failed assertion and not in an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + kPeerPatience;
    auto table = client->try_recv_table_of_contents();
    while (!table && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      table = client->try_recv_table_of_contents();
    }
    return table;
  };
  const auto first = next_table();
  const auto second = next_table();
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)->name, "first");
  EXPECT_EQ((*second)->name, "second");
  // "second" was published last and tables are handled in order, so by now all three bad pushes
  // have been dealt with. Nothing more can arrive, and the list of refusals is complete.
  EXPECT_FALSE(client->try_recv_table_of_contents().has_value());
  std::vector<std::string> refusals;
  for (const auto& record : capture_logs().records()) {
    if (record.target == kLogTarget) refusals.push_back(record.message);
  }
  // The refusals appear in the order of publishing, each with the reason from the step that
  // stopped it: the decoder, the frame count, the empty archive.
  EXPECT_EQ(refusals, (std::vector<std::string>{
                          "Refused a table of contents from the asset server: archive does not validate",
                          "Refused a table of contents from the asset server: a table push has 2 frames, not 3",
                          "Refused a table of contents from the asset server: empty table of contents",
                      }));
}

// The engine's client: a table written by the table library's writer arrives
// decoded; one of another format or one that does not decode is refused and
// logged, and never replaces the current table with an empty one.
TEST(ZmqClientWire, PushedTableOfContentsArrivesDecodedAndForeignOrBrokenOnesAreRefused) {
  namespace toc = tavik_table_of_contents;
  Peer peer;
  auto client = spawn_table_of_contents_client(peer.address);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  peer.wait_for_subscriber();
  capture_logs().clear();

  toc::Contents contents;
  tavik_content_addressable_storage::Cid cid;
  // One non-zero byte makes this id differ from a default one, so losing it on the way would show
  // in the comparison.
  cid.hash[0] = 42;
  contents["models"]["Cube"].history = {cid};
  // An entry with an empty history must survive the round trip too, and not be dropped as if it
  // were absent.
  contents["shader_db "]["SPIR-V"].history = {};
  // The version is taken from a default table, so this one has the format the reader expects. The
  // foreign table has the same contents and differs only in its version.
  const toc::TableOfContent table(toc::TableOfContent().version(), contents);
  const auto as_text = [](const toc::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const std::string archive = as_text(toc::serialize(table));
  const std::string foreign = as_text(toc::serialize(toc::TableOfContent(toc::Bytes{'v', '2'}, contents)));

  peer.publish({"toc", foreign});
  // Cutting off the last byte leaves the version readable, so this archive gets past the format
  // check and fails in decoding.
  peer.publish({"toc", archive.substr(0, archive.size() - 1)});
  peer.publish({"toc", archive});
  std::shared_ptr<const toc::TableOfContent> received;
  // Up to 1000 tries with 10 ms between them give the table about ten seconds to arrive.
  for (int attempt = 0; attempt < 1000 && !received; ++attempt) {
    if (auto next = (*client)->try_recv_table_of_contents())
      received = *next;
    else
      std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(received->version(), table.version());
  EXPECT_EQ(received->contents(), contents);
  EXPECT_EQ(received->entries_of(toc::AssetSection::Models, "Cube"), contents["models"]["Cube"]);
  // The good table was sent last, so both bad ones have been handled by now and neither was
  // queued.
  EXPECT_FALSE((*client)->try_recv_table_of_contents().has_value());

  std::vector<std::string> refusals;
  for (const auto& record : capture_logs().records()) {
    if (record.target == kLogTarget) refusals.push_back(record.message);
  }
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0],
            "Refused a table of contents from the asset server: table of contents has format \"v2\", "
            "expected " +
                std::string(toc::kTableOfContentVersion));
  // Only the start is compared, because the rest is the decoder's own reason.
  EXPECT_TRUE(
      refusals[1].starts_with("Refused a table of contents from the asset server: table of contents does "
                              "not decode: "))
      << refusals[1];
}

class ServerToggles : public testing::Test {
 protected:
  void SetUp() override {
    registry_.insert(enabled_);
    registry_.insert(count_);
    registry_.insert(secret_);
    // Cleared after the toggles are registered, so the tests see only what is logged from here on.
    capture_logs().clear();
  }

  tavik_feature_toggles::FeatureToggleRegistry registry_;
  tavik_feature_toggles::DevelopmentFeatureToggle<bool> enabled_{true, "00000000000000a1"};
  tavik_feature_toggles::DevelopmentFeatureToggle<std::uint32_t> count_{4, "00000000000000a2"};
  tavik_feature_toggles::DevelopmentFeatureToggle<std::string> secret_{"key", "00000000000000a3", "",
                                                                       tavik_feature_toggles::Visibility::Secret};
};

TEST_F(ServerToggles, AppliedWithTheChecksOfTheValuesFile) {
  Peer peer;
  auto client = spawn(peer.address);
  ASSERT_TRUE(client);
  // The call blocks until the reply arrives. The registry is then in use on that thread, so the
  // test reads no toggle before applied.get() returns.
  auto applied = std::async(std::launch::async, [&] { return apply_server_feature_toggles(*client, registry_); });
  const auto request = peer.receive_request();
  ASSERT_EQ(request.size(), 4u);
  EXPECT_EQ(request[2], "feature-toggles");
  // One value fits its toggle, a text is sent for a number, a number for a text, and the last id
  // is not registered. The good value must be applied although the others are refused.
  peer.reply({request[0], request[1], "feature-toggles",
              R"({"00000000000000a1": false, "00000000000000a2": "many", "00000000000000a3": 7,)"
              R"( "ffffffffffffffff": 1})"});
  // True means that the server answered, not that every value was accepted.
  EXPECT_TRUE(applied.get());
  EXPECT_FALSE(enabled_.get());
  EXPECT_EQ(count_.get(), 4u);      // refused, kept
  EXPECT_EQ(secret_.get(), "key");  // refused, kept, and its value never logged
  std::vector<std::string> warnings;
  for (const auto& record : capture_logs().records()) {
    if (record.target == "tavik_feature_toggles::development_feature_toggle") warnings.push_back(record.message);
  }
  // The first toggle causes no warning. The second warning hides the refused value because the
  // toggle is marked Secret, and the third names the id, as there is no toggle to match it.
  EXPECT_EQ(warnings, (std::vector<std::string>{"Invalid feature toggle value \"many\"",
                                                "Invalid feature toggle value [redacted]",
                                                "Invalid feature toggle ffffffffffffffff"}));
}

TEST_F(ServerToggles, UnansweredRequestKeepsTheLocalValues) {
  ClientSettings settings;
  settings.feature_toggle_timeout = 50ms;
  ServerAddress absent;
  {
    Peer gone;
    // The address outlives the peer, whose sockets close at the end of this block, so the client
    // connects to a port where nobody answers.
    absent = gone.address;
  }
  auto client = spawn(absent, settings);
  ASSERT_TRUE(client);
  EXPECT_FALSE(apply_server_feature_toggles(*client, registry_));
  EXPECT_TRUE(enabled_.get());
  const auto records = capture_logs().records();
  // Searches for one record and not for an exact list, so other log entries do not matter. The
  // text in brackets is the detail from the client thread, passed on through the error's message.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& record) {
    return record.message ==
           "Asset server did not answer the feature-toggle request (no answer within 50 ms); keeping the local values";
  }));
}

}  // namespace
