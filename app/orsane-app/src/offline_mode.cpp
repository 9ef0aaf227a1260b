#include "orsane_app/offline_mode.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "orsane_app/startup.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_app {

namespace web_flow = tavik_oauth::web_flow;

// One change and what its worker made of it.
struct OfflineChange {
  std::uint64_t number = 0;
  std::mutex lock;
  std::optional<web_flow::WebFlow> sign_in;  // set by the worker when it is done
  bool done = false;
};

// The changes of one record: a worker whose change is no longer the newest
// leaves the file and the sign-in alone.
struct OfflineChanges {
  std::atomic<std::uint64_t> newest{0};
  std::mutex writing;                      // one worker at a time writes the settings
  std::shared_ptr<OfflineChange> pending;  // the newest change; read on the render thread only
};

SignInRefresh oauth_refresh(std::shared_ptr<web_flow::LoginHost> host) {
  return [host = std::move(host)](bool offline) {
    return host ? web_flow::refresh(offline, host) : web_flow::refresh(offline);
  };
}

void set_offline_mode(LoginRecord& login, bool offline) {
  if (login.client != nullptr) login.client->set_offline(offline);
  login.settings.offline = offline;

  if (!login.changes) login.changes = std::make_shared<OfflineChanges>();
  const std::shared_ptr<OfflineChanges> order = login.changes;
  auto change = std::make_shared<OfflineChange>();
  change->number = ++order->newest;
  order->pending = change;
  std::thread([order, change, settings = login.settings, file = login.settings_file, refresh = login.refresh, offline] {
    {
      const std::lock_guard writing(order->writing);
      if (order->newest.load() != change->number) return;
      settings.save_to(file);
    }
    std::optional<web_flow::WebFlow> sign_in;
    if (refresh) {
      auto renewed = refresh(offline);
      if (renewed) {
        sign_in.emplace(std::move(*renewed));
      } else {
        TAVIK_WARN(kAppLogTarget, "Could not renew the sign-in after going {}: {}", offline ? "offline" : "online",
                   renewed.error().message);
      }
    }
    // A sign-in that could not be renewed leaves nobody signed in.
    if (!sign_in)
      sign_in.emplace(std::nullopt, offline ? web_flow::LoginStatus(web_flow::Offline{})
                                            : web_flow::LoginStatus(web_flow::LoggedOut{}));
    const std::lock_guard lock(change->lock);
    change->sign_in = std::move(sign_in);
    change->done = true;
  }).detach();
}

bool poll_offline_mode(LoginRecord& login) {
  if (!login.changes || !login.changes->pending) return false;
  OfflineChange& change = *login.changes->pending;
  std::optional<web_flow::WebFlow> sign_in;
  {
    const std::lock_guard lock(change.lock);
    if (!change.done) return false;
    sign_in = std::move(change.sign_in);
  }
  login.changes->pending.reset();
  if (!sign_in) return false;
  login.sign_in = std::move(sign_in);
  return true;
}

}  // namespace orsane_app
