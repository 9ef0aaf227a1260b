/*
 * Checks the chat presence from its pure parts up to a live connection. The schedule and the
 * choice of activity are fed fixed times and inputs, and the toggles are checked through the
 * registry and their YAML and schema forms. The connection tests then run Discord against an empty
 * socket folder and against a Python chat client in a child process, which writes the frames it
 * receives to a file. Toggles and captured logs are shared by the whole process, so tests that
 * count or search records clear the logs first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>
#include <orsane_core/toggles.hpp>
#include <tavik_feature_toggles/registry.hpp>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

#include "orsane_integrations/presence.hpp"
#include "tavik_source_root.hpp"

extern char** environ;

namespace orsane_integrations {
namespace {

using namespace std::chrono_literals;
using tavik_foundation::testing::capture_logs;
using Screen = PresenceInput::Screen;

// Test times are offsets from this fixed point, so none of them equals a default-constructed
// time_point.
const PresenceClock::time_point kStart{std::chrono::hours(1)};

// Two limits are at work, and both must be exceeded, not just reached: 4 s since the last update
// made, and the interval since the current rotation step began. In the second case 8 s is refused
// because 5 s was the last update. 10 s is made and starts step 1, 18 s is exactly 8 s into that
// step and keeps it, and 22 s plus 1 ns moves on to step 2.
TEST(PresenceSchedule, UpdatesAtMostEveryFourSecondsAndRotatesAfterTheInterval) {
  struct Step {
    std::chrono::nanoseconds at;  // after kStart
    bool made;
    std::uint64_t rotation;
  };
  struct Case {
    const char* name;
    std::chrono::seconds interval;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"first update at once, 4 s exactly skipped, a nanosecond later made",
       8s,
       {{0ns, true, 0}, {4s, false, 0}, {4s + 1ns, true, 0}}},
      {"the rotation advances at the first update more than 8 s into its step",
       8s,
       {{0ns, true, 0}, {5s, true, 0}, {8s, false, 0}, {10s, true, 1}, {18s, true, 1}, {22s + 1ns, true, 2}}},
      {"an interval of 0 advances at every update made",
       0s,
       {{0ns, true, 0}, {5s, true, 1}, {7s, false, 1}, {10s, true, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh schedule for each case: its first update is made at once and leaves the rotation at
    // 0, even with an interval of 0.
    PresenceSchedule schedule;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at.count());
      EXPECT_EQ(schedule.advance(kStart + step.at, c.interval), step.made);
      EXPECT_EQ(schedule.rotation, step.rotation);
    }
  }
}

// The rotation counts on without an upper bound and is reduced to the number of scores: 7 over two
// scores picks index 1, 5 over one score picks index 0. The map orders scores by their enumerator,
// not by how they are listed here. Scores passed while the run is unfinished are not shown.
TEST(PresenceActivity, ShowsTheScreenAndRotatesOverTheFinishedRunsScores) {
  const std::map<Score, std::uint32_t> two{{Score::RayTracing, 3125}, {Score::Energy, 87}};
  struct Case {
    PresenceInput input;
    std::uint64_t rotation;
    Activity expected;
  };
  const std::vector<Case> cases{
      {{Screen::Other, false, two}, 0, {"In Menu", std::nullopt}},
      {{Screen::RunBenchmark, false, two}, 0, {"Running Benchmark", std::nullopt}},
      {{Screen::RunBenchmark, true, two}, 0, {"Benchmark finished", "Ray Tracing score - 3125"}},
      {{Screen::RunBenchmark, true, two}, 1, {"Benchmark finished", "Energy Consumption score - 87"}},
      {{Screen::RunBenchmark, true, two}, 7, {"Benchmark finished", "Energy Consumption score - 87"}},
      {{Screen::RunBenchmark, true, {{Score::UpscalerPerformance, 9}}},
       5,
       {"Benchmark finished", "Upscaler Performance score - 9"}},
      // No scores: no details rather than a rotation over nothing.
      {{Screen::RunBenchmark, true, {}}, 3, {"Benchmark finished", std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_activity(c.input, c.rotation), c.expected) << c.expected.state << " " << c.rotation;
  }
}

TEST(PresenceToggles, AreRegisteredWithTheirTypesAndRetailValues) {
  struct Case {
    const char* id;
    const char* type;
    tavik_feature_toggles::Json retail;
  };
  const Case cases[] = {
      {"a2887aa4e74c42ec",
       "orsane::discord::DiscordIdentifiers",
       {{"app-id", DiscordIdentifiers::kDefaultAppId}, {"secret", ""}}},
      {"a94af1d5f312495d", "u32", 8},
  };
  for (const Case& c : cases) {
    tavik_feature_toggles::global_feature_toggle_registry().with_toggle(c.id, [&](const auto* toggle) {
      // ASSERT leaves just this lambda, which is enough to keep a missing toggle from being
      // dereferenced below; the loop goes on with the next id.
      ASSERT_NE(toggle, nullptr) << c.id;
      EXPECT_EQ(toggle->type_name(), c.type);
      EXPECT_EQ(toggle->retail_json(), c.retail);
    });
  }
}

TEST(PresenceIdentifiers, SecretIsRedactedReadStrictlyAndLeftOutOfTheSchemaDefaults) {
  using tavik_feature_toggles::ToggleValue;
  auto& toggle = *kDiscordIdentifiers;
  EXPECT_EQ(toggle.visibility(), tavik_feature_toggles::Visibility::Secret);
  EXPECT_TRUE(toggle.retail().secret.empty());

  const auto schema = ToggleValue<DiscordIdentifiers>::json_schema();
  const auto& properties = schema.at("properties");
  EXPECT_EQ(properties.at("app-id").at("default"), DiscordIdentifiers::kDefaultAppId);
  EXPECT_EQ(properties.at("app-id").at("description"),
            "Unique App ID of the Orsane Benchmark app registered in the Discord developer portal.");
  EXPECT_EQ(properties.at("secret").at("description"),
            "Generated secret for the app. This cannot be looked up, and if lost we can only generate a new one.");
  // The schema gives app-id a default, but must not carry one for the secret.
  EXPECT_FALSE(properties.at("secret").contains("default"));

  auto only_id = tavik_feature_toggles::parse_yaml_document("app-id: 42\nunknown: 1\n");
  ASSERT_TRUE(only_id);
  auto read = ToggleValue<DiscordIdentifiers>::from_yaml(*only_id);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->app_id, 42u);
  // A key missing from the YAML takes its retail value, and an unknown key is ignored.
  EXPECT_EQ(read->secret, toggle.retail().secret);
  auto twice = tavik_feature_toggles::parse_yaml_document("app-id: 42\nsecret: a\nsecret: b\n");
  // The parser itself accepts the repeated key; it is from_yaml that refuses it, with an error
  // that names the key.
  ASSERT_TRUE(twice);
  auto refused = ToggleValue<DiscordIdentifiers>::from_yaml(*twice);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("secret"), std::string::npos);
}

// Linux keeps one directory per thread of the process under /proc/self/task, so counting the
// entries counts the threads.
std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Polls `done` every 10 ms for up to 10 s. The condition runs many times, so expectations inside
// it are checked on each pass.
bool wait_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for a condition that came true during the final pause.
  return done();
}

// The message must match in full, and records of other targets are passed over.
bool logged(const std::string& message) {
  for (const auto& record : capture_logs().records()) {
    if (record.target == "orsane::discord" && record.message == message) return true;
  }
  return false;
}

TEST(Presence, OffStartsNoThreadAndLogsNothing) {
  capture_logs().clear();
  orsane_core::toggles::kChatPresence.set(false);
  const std::size_t before = thread_count();
  EXPECT_FALSE(Discord::create_if_enabled().has_value());
  EXPECT_EQ(thread_count(), before);
  EXPECT_TRUE(capture_logs().records().empty());
}

TEST(Presence, WithoutAChatClientSendsNothingAndReportsTheLostConnectionOnce) {
  capture_logs().clear();
  tavik_foundation::testing::TempDir folder("orsane-presence");
  // The folder holds no socket, so each attempt to connect fails; the short pause fits many
  // attempts into the test.
  auto discord = Discord::create({.socket_directory = folder.path().string(), .reconnect_pause = 20ms});
  ASSERT_TRUE(discord);
  const std::string lost =
      "Unhandled error encountered with UserState::Disconnected -> no chat client is listening in " +
      folder.path().string();
  EXPECT_TRUE(wait_until([&] {
    EXPECT_EQ(discord->connected(), nullptr);
    return logged(lost);
  }));
  // Retries that fail the same way add nothing.
  for (int frame = 0; frame < 20; ++frame) {
    EXPECT_EQ(discord->connected(), nullptr);
    std::this_thread::sleep_for(10ms);
  }
  // The loop above lasts at least 200 ms, ten times the reconnect pause. The count takes in
  // records of every target, so a repeated report or any other message fails here.
  EXPECT_EQ(capture_logs().records().size(), 1u);
}

// The stand-in chat client, ended by the test.
class FakeChatClient {
 public:
  // argv holds pointers into `arguments`, which therefore must not change or go away before the
  // spawn returns. The list ends in a null pointer, as posix_spawn requires.
  FakeChatClient(const std::filesystem::path& socket, const std::filesystem::path& log) {
    std::vector<std::string> arguments{"/usr/bin/python3", ORSANE_FAKE_CHAT_CLIENT, socket.string(), log.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number rather than setting errno, and pid_ cannot be relied on
    // after a failure, so it is set back to -1.
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~FakeChatClient() {
    // kill with -1 or 0 would signal many processes instead of one, so a client that did not start
    // is left alone. After a real kill, waitpid reaps the child so that no zombie remains.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Reads the whole log afresh on each call. The client may be in the middle of writing, so a line
// that does not parse yet is skipped without an exception and picked up by a later call. A log
// that does not exist yet gives an empty list.
std::vector<nlohmann::json> frames(const std::filesystem::path& log) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_discarded()) lines.push_back(std::move(json));
  }
  return lines;
}

TEST(Presence, TalksToTheChatClientAndThrottlesUpdates) {
  capture_logs().clear();
  tavik_foundation::testing::TempDir folder("orsane-presence");
  const auto log = folder / "frames.jsonl";
  // Held in an optional so that the test can end the client midway, with reset().
  std::optional<FakeChatClient> peer(std::in_place, folder / "discord-ipc-0", log);
  ASSERT_TRUE(peer->started());
  const DiscordIdentifiers identifiers{1234567890123456789ull, "not sent"};
  kDiscordIdentifiers.set(identifiers);

  PresenceClock::time_point now = kStart;
  auto discord = Discord::create(
      {.socket_directory = folder.path().string(), .clock = [&now] { return now; }, .reconnect_pause = 20ms});
  // The toggle is back at its retail value as soon as create returns, yet the handshake must carry
  // the id set above: the identifiers are read during create.
  kDiscordIdentifiers.set(kDiscordIdentifiers->retail());
  ASSERT_TRUE(discord);
  PresenceClientHandle client;
  ASSERT_TRUE(wait_until([&] { return (client = discord->connected()) != nullptr; }));
  EXPECT_TRUE(logged("Successfully connected for User tester"));

  // Each score shows for 10 s here; the interval is read at every update.
  kScoreRotationSeconds.set(10);
  PresenceSchedule schedule;
  const std::map<Score, std::uint32_t> scores{{Score::RayTracing, 3125}, {Score::Rasterization, 77}};
  struct Update {
    std::chrono::nanoseconds at;
    PresenceInput input;
  };
  const std::vector<Update> updates{
      {0ns, {Screen::Other, false, {}}},
      {4s, {Screen::RunBenchmark, true, scores}},  // within 4 s: not sent
      {4s + 1ns, {Screen::RunBenchmark, false, {}}},
      {9s, {Screen::RunBenchmark, true, scores}},
      {14s, {Screen::RunBenchmark, true, scores}},  // more than 10 s into the first step: the next score
      {19s, {Screen::RunBenchmark, true, {}}},
  };
  // At 9 s the first score shows, since the step that began at 0 s has not passed 10 s; at 14 s it
  // has, and the rotation moves to Rasterization. Of the six updates five are sent.
  for (const Update& update : updates) {
    now = kStart + update.at;
    discord->update_presence(schedule, update.input, client);
  }
  kScoreRotationSeconds.set(kScoreRotationSeconds->retail());
  // Six frames are the handshake and the five updates sent.
  ASSERT_TRUE(wait_until([&] { return frames(log).size() >= 6; }));
  // The answers to the sends are logged by the runtime's thread.
  EXPECT_TRUE(wait_until([&] {
    return logged(
        R"(Discord user activity updated to {"assets":{"large_image":"dino","small_image":"dino"},"instance":false,"state":"Benchmark finished","type":0})");
  }));
  const auto received = frames(log);
  // If the update at 4 s had been sent, it would have arrived before the last one and made a
  // seventh frame.
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(received[0], (nlohmann::json{{"op", 0}, {"payload", {{"v", 1}, {"client_id", "1234567890123456789"}}}}));
  const std::vector<nlohmann::json> activities{
      {{"state", "In Menu"}},
      {{"state", "Running Benchmark"}},
      {{"state", "Benchmark finished"}, {"details", "Ray Tracing score - 3125"}},
      {{"state", "Benchmark finished"}, {"details", "Rasterization score - 77"}},
      {{"state", "Benchmark finished"}},
  };
  for (std::size_t i = 0; i < activities.size(); ++i) {
    // Index 0 is the handshake, so activity i is in frame i + 1.
    const auto& frame = received[i + 1];
    EXPECT_EQ(frame["op"], 1);
    EXPECT_EQ(frame["payload"]["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(frame["payload"]["args"]["pid"], ::getpid());
    nlohmann::json expected = activities[i];
    expected["assets"] = {{"large_image", "dino"}, {"small_image", "dino"}};
    expected["type"] = 0;
    expected["instance"] = false;
    // Comparing whole objects also shows that "details" is absent, not null, where there is no
    // score to show.
    EXPECT_EQ(frame["payload"]["args"]["activity"], expected) << i;
  }
  // "not sent" is the secret set above; its text must not turn up in any log record.
  for (const auto& record : capture_logs().records()) EXPECT_EQ(record.message.find("not sent"), std::string::npos);

  // The chat client goes away: the loss is logged, the presence stays on and
  // each update fails inside its send.
  capture_logs().clear();
  peer.reset();
  EXPECT_TRUE(wait_until([&] {
    // Losing the client does not take the handle away: connected() keeps returning the same one.
    EXPECT_EQ(discord->connected(), client);
    for (const auto& record : capture_logs().records()) {
      if (record.message.starts_with("Unhandled error encountered with UserState::Disconnected -> ")) return true;
    }
    return false;
  }));
  // 11 s after the last update made, so the schedule lets this one through and the failure comes
  // from the send.
  now = kStart + 30s;
  discord->update_presence(schedule, {}, client);
  EXPECT_TRUE(wait_until([] { return logged("Failed to update user activity -> not connected to the chat client"); }));
}

}  // namespace
}  // namespace orsane_integrations
