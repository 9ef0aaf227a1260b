#pragma once
// `ZmqClient`: the handle through which the streaming system talks to a running
// asset server during development: it asks for workspace builds and toggle
// values and picks up tables of contents the server pushes. A client thread owns
// the ZeroMQ sockets; the handle reaches it through channels, and every request
// carries its own one-shot reply channel, so concurrent callers never see each
// other's replies.
//
// Guarantees: the handle's methods may be called from any thread. The client
// thread answers every request exactly once, within the timeout of
// `ClientSettings` (false or an error when the server is silent, unreachable
// or answers malformed), so a blocking call never outlives the thread.
// Dropping the handle stops the thread and closes its sockets.

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tavik_feature_toggles/registry.hpp"
#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_workspace_recipe/build_recipe.hpp"
#include "tavik_zmq_client/server_address.hpp"

namespace tavik_zmq_client {

inline constexpr std::string_view kLogTarget = "tavik_zmq_client";

enum class ZmqClientErrorKind {
  ThreadDisconnected,       // the request could not be sent
  BuildReplyDisconnected,   // the build reply channel closed unanswered
  BuildFailed,              // the server (or the thread, for a silent server) answered false
  ToggleReplyDisconnected,  // the toggle reply channel closed unanswered
  ServerUnanswered,         // no usable toggle reply: timeout, unreachable, malformed
  InvalidAddress,           // an endpoint other than tcp://127.0.0.1:<port>
  SocketSetup,              // ZeroMQ refused to open or connect a socket
};

struct ZmqClientError {
  ZmqClientErrorKind kind;
  std::string detail;  // the reason for the last three kinds

  // One line, as shown to the user.
  std::string message() const;
  bool operator==(const ZmqClientError&) const = default;
};

// The toggle reply: the values, or why the thread has none to give.
using FeatureToggleReply = std::expected<tavik_feature_toggles::FeatureToggleValues, std::string>;

struct BuildWorkspace {
  // The client thread sends it in the recipe library's archived form; the
  // server interprets it, the client carries it unchanged.
  std::unique_ptr<const tavik_workspace_recipe::BuildRecipe> recipe;
  tavik_foundation::Sender<bool> reply;
};

struct RequestFeatureToggles {
  tavik_foundation::Sender<FeatureToggleReply> reply;
};

using AssetServerRequest = std::variant<BuildWorkspace, RequestFeatureToggles>;

struct ClientSettings {
  // Cooking a workspace may take minutes; a toggle answer is immediate.
  std::chrono::milliseconds build_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds feature_toggle_timeout = std::chrono::seconds(10);
  // Larger messages are dropped by ZeroMQ before they reach the client.
  std::size_t max_reply_bytes = std::size_t{1} << 20;
  std::size_t max_table_bytes = std::size_t{256} << 20;
};

// Decodes one pushed table; a refusal is logged and the table dropped.
template <typename Table>
using TableDecoder = std::function<std::expected<Table, std::string>(std::string_view archive)>;

// The running client thread (or none, for a handle over channels alone).
// Destruction wakes the thread and waits for it; it ends once every request
// sender is gone.
class ClientThread {
 public:
  ClientThread();
  ClientThread(ClientThread&&) noexcept;
  ClientThread& operator=(ClientThread&&) noexcept;
  ~ClientThread();

  // Tells the thread that a request is waiting on its channel.
  void wake() const;

  // Delivers an accepted archived table to the handle's channel.
  using TableSink = std::function<std::expected<void, std::string>(std::string_view archive)>;
  static std::expected<ClientThread, ZmqClientError> start(const ServerAddress& address, const ClientSettings& settings,
                                                           tavik_foundation::Receiver<AssetServerRequest> requests,
                                                           TableSink deliver_table);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The request half of the handle, independent of the table type.
class AssetServerRequests {
 public:
  AssetServerRequests(tavik_foundation::Sender<AssetServerRequest> requests, ClientThread thread)
      : thread_(std::move(thread)), requests_(std::move(requests)) {}

  // Blocks until the server has answered (or the thread answered for it).
  std::expected<void, ZmqClientError> build_workspace(const tavik_workspace_recipe::BuildRecipe& recipe) const;
  std::expected<tavik_feature_toggles::FeatureToggleValues, ZmqClientError> request_feature_toggles() const;

 private:
  // Declared first so that it is destroyed last: the thread stops once the
  // request sender below is gone.
  ClientThread thread_;
  tavik_foundation::Sender<AssetServerRequest> requests_;
};

template <typename Table>
class ZmqClient : public AssetServerRequests {
 public:
  ZmqClient(tavik_foundation::Sender<AssetServerRequest> requests,
            tavik_foundation::Receiver<std::shared_ptr<const Table>> table_of_contents, ClientThread thread = {})
      : AssetServerRequests(std::move(requests), std::move(thread)), table_of_contents_(std::move(table_of_contents)) {}

  // The next pushed table, oldest first; none when nothing waits. Never blocks.
  std::optional<std::shared_ptr<const Table>> try_recv_table_of_contents() {
    std::lock_guard lock(table_mutex_);
    auto table = table_of_contents_.try_recv();
    if (!table) return std::nullopt;
    return std::move(*table);
  }

 private:
  // The receiver is one object; the lock lets any thread poll it.
  std::mutex table_mutex_;
  tavik_foundation::Receiver<std::shared_ptr<const Table>> table_of_contents_;
};

// Opens the sockets (both addresses must be tcp://127.0.0.1:<port>) and starts
// the client thread.
template <typename Table>
std::expected<std::shared_ptr<ZmqClient<Table>>, ZmqClientError> spawn_zmq_client(const ServerAddress& address,
                                                                                  TableDecoder<Table> decode,
                                                                                  const ClientSettings& settings = {}) {
  auto [request_sender, request_receiver] = tavik_foundation::channel<AssetServerRequest>();
  auto [table_sender, table_receiver] = tavik_foundation::channel<std::shared_ptr<const Table>>();
  auto deliver = [decode = std::move(decode),
                  tables = std::move(table_sender)](std::string_view archive) -> std::expected<void, std::string> {
    auto table = decode(archive);
    if (!table) return std::unexpected(std::move(table.error()));
    // A dropped handle no longer wants tables; not a fault of the push.
    (void)tables.send(std::make_shared<const Table>(std::move(*table)));
    return {};
  };
  auto thread = ClientThread::start(address, settings, std::move(request_receiver), std::move(deliver));
  if (!thread) return std::unexpected(std::move(thread.error()));
  return std::make_shared<ZmqClient<Table>>(std::move(request_sender), std::move(table_receiver), std::move(*thread));
}

// Asks the server for its toggle values and applies them with the same checks
// as "dev.yaml" (a refused value is warned about and skipped). When the server
// gives none, warns and keeps the local values. True when values were applied.
bool apply_server_feature_toggles(
    const AssetServerRequests& client,
    tavik_feature_toggles::FeatureToggleRegistry& registry = tavik_feature_toggles::global_feature_toggle_registry());

}  // namespace tavik_zmq_client

template <>
struct fmt::formatter<tavik_zmq_client::ZmqClientError> : fmt::formatter<std::string_view> {
  auto format(const tavik_zmq_client::ZmqClientError& error, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};
