/*
 * Hands requests from a calling thread to the client thread and blocks until they are settled.
 * Each request carries the sending end of its own reply channel; the caller queues it, wakes the
 * thread and waits on the receiving end. A failed send and a reply channel closed without an
 * answer are reported as different errors. Applying server toggles builds on this and leaves the
 * registry alone on any error.
 */
#include "tavik_zmq_client/zmq_client.hpp"

#include "tavik_foundation/log.hpp"

namespace tavik_zmq_client {

// The two disconnect texts of a build differ only in "Zmq" and "ZMQ", which tells a failed send
// from a lost reply.
std::string ZmqClientError::message() const {
  switch (kind) {
    case ZmqClientErrorKind::ThreadDisconnected: return "Zmq client thread disconnected";
    case ZmqClientErrorKind::BuildReplyDisconnected: return "ZMQ client thread disconnected";
    case ZmqClientErrorKind::BuildFailed: return "Asset Server replied with workspace build failure";
    case ZmqClientErrorKind::ToggleReplyDisconnected:
      return "Zmq client thread closed the channel without sending RequestFeatureToggles reply";
    case ZmqClientErrorKind::ServerUnanswered:
    case ZmqClientErrorKind::InvalidAddress:
    case ZmqClientErrorKind::SocketSetup: return detail;
  }
  return detail;
}

std::expected<void, ZmqClientError> AssetServerRequests::build_workspace(
    const tavik_workspace_recipe::BuildRecipe& recipe) const {
  auto [reply_sender, reply_receiver] = tavik_foundation::channel<bool>();
  TAVIK_INFO(kLogTarget, "Building workspace...");
  // The recipe is copied so that the request owns it. The reply sender moves along, so destroying
  // the request unanswered closes the channel and ends the wait below.
  BuildWorkspace request{std::make_unique<const tavik_workspace_recipe::BuildRecipe>(recipe), std::move(reply_sender)};
  if (!requests_.send(std::move(request)))
    return std::unexpected(ZmqClientError{ZmqClientErrorKind::ThreadDisconnected, {}});
  // The request is queued before the wake, so the woken thread can find it.
  thread_.wake();
  const auto built = reply_receiver.recv();
  if (!built) return std::unexpected(ZmqClientError{ZmqClientErrorKind::BuildReplyDisconnected, {}});
  if (!*built) return std::unexpected(ZmqClientError{ZmqClientErrorKind::BuildFailed, {}});
  return {};
}

std::expected<tavik_feature_toggles::FeatureToggleValues, ZmqClientError> AssetServerRequests::request_feature_toggles()
    const {
  auto [reply_sender, reply_receiver] = tavik_foundation::channel<FeatureToggleReply>();
  if (!requests_.send(RequestFeatureToggles{std::move(reply_sender)})) {
    return std::unexpected(ZmqClientError{ZmqClientErrorKind::ThreadDisconnected, {}});
  }
  thread_.wake();
  auto reply = reply_receiver.recv();
  if (!reply) return std::unexpected(ZmqClientError{ZmqClientErrorKind::ToggleReplyDisconnected, {}});
  // Two layers: an empty reply means the channel closed, while an error inside it carries the
  // thread's reason, such as "no answer within 100 ms".
  if (!*reply) return std::unexpected(ZmqClientError{ZmqClientErrorKind::ServerUnanswered, std::move(reply->error())});
  return std::move(**reply);
}

bool apply_server_feature_toggles(const AssetServerRequests& client,
                                  tavik_feature_toggles::FeatureToggleRegistry& registry) {
  auto values = client.request_feature_toggles();
  if (!values) {
    TAVIK_WARN(kLogTarget, "Asset server did not answer the feature-toggle request ({}); keeping the local values",
               values.error());
    return false;
  }
  tavik_feature_toggles::apply_feature_toggle_values(std::move(*values), registry,
                                                     tavik_feature_toggles::ValuesSource::Remote);
  return true;
}

}  // namespace tavik_zmq_client
