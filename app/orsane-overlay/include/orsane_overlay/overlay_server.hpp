#pragma once
// The local overlay server for streaming software: the overlay page over HTTP
// on 127.0.0.1:9847 and the current overlay state over a WebSocket on
// 127.0.0.1:9848, plus the poll of the streamer's challenge. It runs three
// threads of its own ("overlay-http", "overlay-ws", "overlay-poll"); the render
// thread owns the object and only swaps or copies values under short locks,
// never waiting on a socket or a thread. Logs under "orsane::overlay_server".
//
// Local peers cannot lock either server: each holds at most 64 connections, a
// new connection takes the place of the oldest one still sending its request,
// a silent one is closed after 1 s and a slow one 5 s after its first byte,
// and a failing accept (descriptors used up) is retried after 50 ms. When all
// 64 WebSocket places hold clients that stay, the oldest client gives its
// place to the new one, so the page can always connect.
//
// Destroying the object tells the threads to stop; each ends at its next check
// (about 100 ms, 10 ms, 500 ms, or after a challenge fetch in flight returns).

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "orsane_overlay/challenge_poller.hpp"
#include "orsane_overlay/overlay_state.hpp"
#include "orsane_overlay/request_checks.hpp"
#include "orsane_overlay/shared_value.hpp"

namespace orsane_overlay {

struct OverlayServerOptions {
  ServerPorts ports;
  ChallengeFetch fetch = score_service_fetch();
};

class OverlayServer {
 public:
  static constexpr std::uint16_t kHttpPort = 9847;
  static constexpr std::uint16_t kWebSocketPort = 9848;

  // Spawns the three threads on the fixed ports. A port in use does not fail
  // the start: that thread logs its error and ends, the others run on.
  static std::expected<std::unique_ptr<OverlayServer>, std::string> start();
  static std::expected<std::unique_ptr<OverlayServer>, std::string> start(OverlayServerOptions options);

  ~OverlayServer();
  OverlayServer(const OverlayServer&) = delete;
  OverlayServer& operator=(const OverlayServer&) = delete;

  void update_state(OverlayState state);
  void set_streamer_challenge_id(std::optional<std::string> id);
  std::optional<StreamerChallenge> streamer_challenge() const;

 private:
  OverlayServer() = default;

  std::shared_ptr<SharedValue<OverlayState>> state_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<SharedValue<std::optional<std::string>>> streamer_challenge_id_;
  std::shared_ptr<SharedValue<std::optional<StreamerChallenge>>> streamer_challenge_;
  std::thread http_thread_;
  std::thread websocket_thread_;
  std::thread poll_thread_;
};

}  // namespace orsane_overlay
