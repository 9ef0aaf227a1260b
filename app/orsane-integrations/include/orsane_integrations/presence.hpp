#pragma once
// Chat presence: shows in the chat client's desktop program what the user is
// doing — in the menus, running a benchmark, or finished, cycling through the
// run's scores one at a time. It talks to the client's local socket
// ($XDG_RUNTIME_DIR/discord-ipc-0 … -9) on a thread of its own, so the render
// thread never waits: `connected` is a non-blocking look at the latest
// connection state and `update_presence` only queues a message.
//
// The render thread creates one `Discord` at start-up (`create_if_enabled`),
// asks `connected` every frame and, with a client, calls `update_presence`
// with a `PresenceSchedule` it owns and a `PresenceInput` describing the
// current screen. Nothing depends on the presence: off, absent or failing,
// the program behaves the same. Messages go to the log target "orsane::discord".

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <orsane_highscore_api/score_kind.hpp>
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_feature_toggles/record_form.hpp>

namespace orsane_integrations {

// The application registered with the chat client. Its defaults are the
// build's configuration; the secret is never sent and stays empty unless the
// local settings give one.
struct DiscordIdentifiers {
  std::uint64_t app_id = kDefaultAppId;
  std::string secret;

  static const std::uint64_t kDefaultAppId;
};

}  // namespace orsane_integrations

template <>
struct tavik_feature_toggles::ToggleValue<orsane_integrations::DiscordIdentifiers>
    : tavik_feature_toggles::RecordForm<orsane_integrations::DiscordIdentifiers> {
  static constexpr std::string_view kTypeName = "orsane::discord::DiscordIdentifiers";
  static constexpr auto kFields =
      std::make_tuple(tavik_feature_toggles::field("app-id", &orsane_integrations::DiscordIdentifiers::app_id),
                      tavik_feature_toggles::field("secret", &orsane_integrations::DiscordIdentifiers::secret));
  // Each property is described; the secret's default is left out so that no
  // configured secret is published with the schema.
  static Json json_schema();
};

namespace orsane_integrations {

// a2887aa4e74c42ec: read once, when the client is created. Shown redacted.
extern constinit const tavik_feature_toggles::FeatureToggle<DiscordIdentifiers> kDiscordIdentifiers;
// a94af1d5f312495d: seconds each score stays shown; read at every update.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kScoreRotationSeconds;

using orsane_highscore_api::Score;

// What the user is doing, as the frame loop sees it.
struct PresenceInput {
  enum class Screen { Other, RunBenchmark };
  Screen screen = Screen::Other;
  bool run_finished = false;
  std::map<Score, std::uint32_t> scores;  // of the finished run; rotated in this order
};

// The activity sent: the program's own pid, the "dino" pictures, type playing.
struct Activity {
  std::string state;                   // "In Menu", "Running Benchmark", "Benchmark finished"
  std::optional<std::string> details;  // "{label} score - {score}" for a finished run with scores
  friend bool operator==(const Activity&, const Activity&) = default;
};

// "Ray Tracing", "Acceleration Structure", ... "Upscaler Performance".
std::string_view score_label(Score score);

// A finished run without scores shows no details rather than rotating over nothing.
Activity choose_activity(const PresenceInput& input, std::uint64_t rotation);

using PresenceClock = std::chrono::steady_clock;

// When updates are made and which score shows; owned by the frame loop.
struct PresenceSchedule {
  std::uint64_t rotation = 0;  // never reset, also not between runs
  std::optional<PresenceClock::time_point> last_update;
  std::optional<PresenceClock::time_point> rotation_started;

  // Whether an update is made at `now`: not within 4 s of the last one (4 s
  // exactly included). When made, the rotation advances once `now` is more
  // than `interval` past the start of the current step.
  bool advance(PresenceClock::time_point now, std::chrono::seconds interval);
};

// The connection to the chat client, shared by the presence and its pending sends.
class PresenceClient;
using PresenceClientHandle = std::shared_ptr<PresenceClient>;

struct DiscordOptions {
  // Where the client's sockets are; unset means $XDG_RUNTIME_DIR.
  std::optional<std::string> socket_directory = {};
  // The time the 4-second rule and the rotation read.
  std::function<PresenceClock::time_point()> clock = [] { return PresenceClock::now(); };
  // Between a lost or failed connection and the next attempt.
  std::chrono::milliseconds reconnect_pause{5000};
};

class Discord {
 public:
  // Nothing, and no thread, when the presence toggle (e8c378a1df12793a) is off.
  static std::optional<Discord> create_if_enabled();
  // Nothing when there is no socket directory; silently, presence stays off.
  static std::optional<Discord> create(DiscordOptions options = {});

  Discord(Discord&&) noexcept;
  Discord& operator=(Discord&&) noexcept;
  // Shuts the thread down; sends still pending are abandoned.
  ~Discord();

  // The client once the chat client has accepted the connection (and ever
  // after); logs each change of the connection it has not seen yet.
  PresenceClientHandle connected();

  // At most one activity per 4 seconds; the send's outcome is only logged.
  void update_presence(PresenceSchedule& schedule, const PresenceInput& input, const PresenceClientHandle& client);

 private:
  struct Runtime;
  explicit Discord(std::unique_ptr<Runtime> runtime);
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace orsane_integrations
