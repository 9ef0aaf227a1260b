#include "orsane_integrations/presence.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "orsane_core/toggles.hpp"
#include "orsane_integrations/ipc_frame.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/thread.hpp"

#ifndef ORSANE_DISCORD_APP_ID
#define ORSANE_DISCORD_APP_ID 0ULL
#endif

namespace orsane_integrations {

const std::uint64_t DiscordIdentifiers::kDefaultAppId = ORSANE_DISCORD_APP_ID;

TAVIK_SECRET_FEATURE_TOGGLE(kDiscordIdentifiers, "a2887aa4e74c42ec");
TAVIK_FEATURE_TOGGLE(kScoreRotationSeconds, "a94af1d5f312495d", 8);

namespace {

constexpr std::string_view kPresenceTarget = "orsane::discord";
constexpr std::chrono::seconds kUpdateThrottle{4};
constexpr int kSocketCount = 10;

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

nlohmann::json activity_json(const Activity& activity) {
  nlohmann::json json{{"state", activity.state},
                      {"assets", {{"large_image", "dino"}, {"small_image", "dino"}}},
                      {"type", 0},
                      {"instance", false}};
  if (activity.details) json["details"] = *activity.details;
  return json;
}

}  // namespace

std::string_view score_label(Score score) {
  static constexpr std::array<std::string_view, 11> kLabels{
      "Ray Tracing", "Acceleration Structure", "Rasterization",   "Compute",         "Work Graphs",          "NRC",
      "Driver",      "Energy Consumption",     "Image Quality 1", "Image Quality 2", "Upscaler Performance",
  };
  const auto index = static_cast<std::size_t>(score);
  return index < kLabels.size() ? kLabels[index] : std::string_view("Unknown");
}

Activity choose_activity(const PresenceInput& input, std::uint64_t rotation) {
  if (input.screen != PresenceInput::Screen::RunBenchmark) return {"In Menu", std::nullopt};
  if (!input.run_finished) return {"Running Benchmark", std::nullopt};
  if (input.scores.empty()) return {"Benchmark finished", std::nullopt};
  auto shown = input.scores.begin();
  std::advance(shown, static_cast<std::ptrdiff_t>(rotation % input.scores.size()));
  return {"Benchmark finished", fmt::format("{} score - {}", score_label(shown->first), shown->second)};
}

bool PresenceSchedule::advance(PresenceClock::time_point now, std::chrono::seconds interval) {
  if (last_update && now - *last_update <= kUpdateThrottle) return false;
  last_update = now;
  if (!rotation_started) rotation_started = now;
  if (now - *rotation_started > interval) {
    rotation_started = now;
    ++rotation;
  }
  return true;
}

// The connection to the chat client. Lives on the runtime's thread: every
// member below the lock is touched only by handlers running there.
class PresenceClient : public std::enable_shared_from_this<PresenceClient> {
 public:
  struct Connected {
    std::string user_name;
  };
  struct Disconnected {
    std::string error;
  };
  using UserState = std::variant<Connected, Disconnected>;

  PresenceClient(std::shared_ptr<asio::io_context> context, std::string socket_directory, std::uint64_t app_id,
                 std::chrono::milliseconds reconnect_pause)
      : context_(std::move(context)),
        socket_(*context_),
        timer_(*context_),
        socket_directory_(std::move(socket_directory)),
        app_id_(app_id),
        reconnect_pause_(reconnect_pause) {}

  void start() {
    asio::post(*context_, [self = shared_from_this()] { self->connect(0); });
  }

  void stop() {
    asio::post(*context_, [self = shared_from_this()] {
      self->stopped_ = true;
      self->timer_.cancel();
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  // The latest state if it changed since `seen`, which is updated.
  std::optional<UserState> take_user_state(std::uint64_t& seen) const {
    std::lock_guard lock(state_mutex_);
    if (state_version_ == seen) return std::nullopt;
    seen = state_version_;
    return user_state_;
  }

  void set_activity(Activity activity) {
    asio::post(*context_,
               [self = shared_from_this(), activity = std::move(activity)] { self->send_activity(activity); });
  }

 private:
  // A retry that fails the same way as the last is no news: while the chat
  // client is not running, the log gets one line, not one per attempt.
  void publish(UserState state) {
    std::lock_guard lock(state_mutex_);
    const auto* lost = std::get_if<Disconnected>(&state);
    const auto* was_lost = std::get_if<Disconnected>(&user_state_);
    if (lost != nullptr && was_lost != nullptr && lost->error == was_lost->error) return;
    user_state_ = std::move(state);
    ++state_version_;
  }

  void connect(int index) {
    if (stopped_) return;
    if (index == kSocketCount) {
      lose_connection(fmt::format("no chat client is listening in {}", socket_directory_));
      return;
    }
    const std::string path = fmt::format("{}/discord-ipc-{}", socket_directory_, index);
    socket_.async_connect(asio::local::stream_protocol::endpoint(path), [self = shared_from_this(), index](
                                                                            const boost::system::error_code& error) {
      if (self->stopped_) return;
      if (error) {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
        self->connect(index + 1);
        return;
      }
      self->queue_frame(IpcOpcode::Handshake, {{"v", 1}, {"client_id", std::to_string(self->app_id_)}});
      self->read_header();
    });
  }

  void lose_connection(const std::string& reason) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    ready_ = false;
    for (const PendingWrite& write : writes_) {
      if (write.activity) TAVIK_ERROR(kPresenceTarget, "Failed to update user activity -> {}", reason);
    }
    writes_.clear();
    publish(Disconnected{reason});
    timer_.expires_after(reconnect_pause_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error && !self->stopped_) self->connect(0);
    });
  }

  void read_header() {
    asio::async_read(socket_, asio::buffer(header_),
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                       if (self->stopped_) return;
                       if (error) return self->lose_connection(error.message());
                       auto header = read_ipc_header(std::span<const std::byte, kIpcHeaderSize>(self->header_));
                       if (!header) return self->reject_frame(header.error());
                       self->read_payload(*header);
                     });
  }

  void read_payload(IpcHeader header) {
    payload_.resize(header.length);
    asio::async_read(socket_, asio::buffer(payload_),
                     [self = shared_from_this(), header](const boost::system::error_code& error, std::size_t) {
                       if (self->stopped_) return;
                       if (error) return self->lose_connection(error.message());
                       auto message = read_ipc_payload(header.opcode, self->payload_);
                       if (!message) return self->reject_frame(message.error());
                       self->handle(*message);
                       if (self->socket_.is_open()) self->read_header();
                     });
  }

  // A frame that breaks the protocol ends the connection: what follows it
  // cannot be trusted to start at a frame boundary.
  void reject_frame(const std::string& error) {
    TAVIK_ERROR(kPresenceTarget, "Discord wheel encountered an error -> {}", error);
    lose_connection(error);
  }

  void handle(const IpcMessage& message) {
    const nlohmann::json& payload = message.payload;
    switch (message.opcode) {
      case IpcOpcode::Ping: queue_frame(IpcOpcode::Pong, payload); return;
      case IpcOpcode::Close:
        lose_connection(payload.value("message", std::string("the chat client closed the connection")));
        return;
      case IpcOpcode::Frame: break;
      default: return;
    }
    const std::string event =
        payload.contains("evt") && payload["evt"].is_string() ? payload["evt"].get<std::string>() : "";
    const std::string command =
        payload.contains("cmd") && payload["cmd"].is_string() ? payload["cmd"].get<std::string>() : "";
    const nlohmann::json data = payload.contains("data") ? payload["data"] : nlohmann::json();
    if (command == "DISPATCH" && event == "READY") {
      ready_ = true;
      std::string user_name;
      if (data.is_object() && data.contains("user") && data["user"].is_object()) {
        user_name = data["user"].value("username", std::string());
      }
      publish(Connected{user_name});
    } else if (command == "SET_ACTIVITY") {
      if (event == "ERROR") {
        const std::string error =
            data.is_object() ? data.value("message", std::string("unknown error")) : "unknown error";
        TAVIK_ERROR(kPresenceTarget, "Failed to update user activity -> {}", error);
      } else if (data.is_null()) {
        TAVIK_TRACE(kPresenceTarget, "User activity removed successfully");
      } else {
        TAVIK_TRACE(kPresenceTarget, "Discord user activity updated to {}",
                    data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      }
    }
  }

  void send_activity(const Activity& activity) {
    if (!ready_) {
      TAVIK_ERROR(kPresenceTarget, "Failed to update user activity -> not connected to the chat client");
      return;
    }
    queue_frame(IpcOpcode::Frame,
                {{"cmd", "SET_ACTIVITY"},
                 {"args", {{"pid", static_cast<std::int64_t>(::getpid())}, {"activity", activity_json(activity)}}},
                 {"nonce", std::to_string(++nonce_)}},
                true);
  }

  void queue_frame(IpcOpcode opcode, const nlohmann::json& payload, bool activity = false) {
    writes_.push_back({write_ipc_frame(opcode, payload), activity});
    if (writes_.size() == 1) write_next();
  }

  void write_next() {
    asio::async_write(socket_, asio::buffer(writes_.front().bytes),
                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                        if (self->stopped_) return;
                        if (error) return self->lose_connection(error.message());
                        self->writes_.pop_front();
                        if (!self->writes_.empty()) self->write_next();
                      });
  }

  mutable std::mutex state_mutex_;
  UserState user_state_ = Disconnected{"not connected yet"};
  std::uint64_t state_version_ = 0;

  // Kept alive by the client so that a handle outliving the presence never
  // leaves the socket without its context.
  std::shared_ptr<asio::io_context> context_;
  Socket socket_;
  asio::steady_timer timer_;
  const std::string socket_directory_;
  const std::uint64_t app_id_;
  const std::chrono::milliseconds reconnect_pause_;
  bool stopped_ = false;
  bool ready_ = false;
  std::uint64_t nonce_ = 0;
  std::array<std::byte, kIpcHeaderSize> header_{};
  std::string payload_;
  struct PendingWrite {
    std::string bytes;
    bool activity = false;  // a failure is reported as a failed update
  };
  std::deque<PendingWrite> writes_;  // the front one is being written
};

struct Discord::Runtime {
  std::shared_ptr<asio::io_context> context = std::make_shared<asio::io_context>();
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(*context);
  std::shared_ptr<PresenceClient> client;
  std::function<PresenceClock::time_point()> clock;
  std::uint64_t seen_version = 0;
  bool connected = false;
  std::thread thread;

  // Stopping closes the socket and cancels the timer, so every pending
  // operation ends at once and the thread's run returns with no handler left
  // holding the client.
  ~Runtime() {
    if (client) client->stop();
    work.reset();
    if (thread.joinable()) thread.join();
  }
};

std::optional<Discord> Discord::create_if_enabled() {
  if (!orsane_core::toggles::kChatPresence.get()) return std::nullopt;
  return create();
}

std::optional<Discord> Discord::create(DiscordOptions options) {
  std::string directory;
  if (options.socket_directory) {
    directory = *options.socket_directory;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    directory = runtime;
  }
  if (directory.empty()) return std::nullopt;
  auto runtime = std::make_unique<Runtime>();
  runtime->clock = std::move(options.clock);
  runtime->client = std::make_shared<PresenceClient>(runtime->context, directory, kDiscordIdentifiers.get().app_id,
                                                     options.reconnect_pause);
  runtime->client->start();
  runtime->thread = std::thread([context = runtime->context.get()] {
    tavik_foundation::set_current_thread_name("discord");
    context->run();
  });
  return Discord(std::move(runtime));
}

Discord::Discord(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
Discord::Discord(Discord&&) noexcept = default;
Discord& Discord::operator=(Discord&&) noexcept = default;
Discord::~Discord() = default;

PresenceClientHandle Discord::connected() {
  if (auto state = runtime_->client->take_user_state(runtime_->seen_version)) {
    if (const auto* lost = std::get_if<PresenceClient::Disconnected>(&*state)) {
      TAVIK_ERROR(kPresenceTarget, "Unhandled error encountered with UserState::Disconnected -> {}", lost->error);
    } else {
      TAVIK_INFO(kPresenceTarget, "Successfully connected for User {}",
                 std::get<PresenceClient::Connected>(*state).user_name);
      runtime_->connected = true;
    }
  }
  return runtime_->connected ? runtime_->client : nullptr;
}

void Discord::update_presence(PresenceSchedule& schedule, const PresenceInput& input,
                              const PresenceClientHandle& client) {
  if (!client) return;
  if (!schedule.advance(runtime_->clock(), std::chrono::seconds(kScoreRotationSeconds.get()))) return;
  client->set_activity(choose_activity(input, schedule.rotation));
}

}  // namespace orsane_integrations

tavik_feature_toggles::Json tavik_feature_toggles::ToggleValue<orsane_integrations::DiscordIdentifiers>::json_schema() {
  const orsane_integrations::DiscordIdentifiers defaults{};
  Json app_id = ToggleValue<std::uint64_t>::json_schema();
  app_id["description"] = "Unique App ID of the Orsane Benchmark app registered in the Discord developer portal.";
  app_id["default"] = defaults.app_id;
  Json secret = ToggleValue<std::string>::json_schema();
  secret["description"] =
      "Generated secret for the app. This cannot be looked up, and if lost we can only generate a new one.";
  return Json{{"type", "object"}, {"properties", {{"app-id", std::move(app_id)}, {"secret", std::move(secret)}}}};
}

#undef ORSANE_DISCORD_APP_ID
