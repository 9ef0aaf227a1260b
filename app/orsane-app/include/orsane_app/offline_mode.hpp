#pragma once
// Going offline or back online from the screens. The score client's offline
// flag and the kept choice change at once, on the render thread; writing
// "client-settings.json" and renewing the sign-in for the new choice run on a
// worker, and the frame takes the new sign-in once it is there
// (`poll_offline_mode`). A later change supersedes an earlier one still under
// way: only the newest choice is written and signs in.
//
// Render thread only, except the worker's own state.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "orsane_benchmark_storage/run_storage.hpp"
#include "orsane_client_settings/client_settings.hpp"
#include "tavik_oauth/web_flow.hpp"

namespace orsane_app {

using SignInRefresh =
    std::function<std::expected<tavik_oauth::web_flow::WebFlow, tavik_oauth::web_flow::WebFlowError>(bool offline)>;

// The OAuth refresh for an offline setting through `host` (none: the system browser's).
SignInRefresh oauth_refresh(std::shared_ptr<tavik_oauth::web_flow::LoginHost> host);

struct OfflineChanges;

// The user's sign-in as the screens change it.
struct LoginRecord {
  // The score-service client: offline, finished runs are stored but not submitted. Null: none.
  orsane_benchmark_storage::RunStorage* client = nullptr;
  orsane_client_settings::ClientSettings settings;
  // Where the settings are kept; the program's is `ClientSettings::path()`.
  std::filesystem::path settings_file;
  // The sign-in state; none before the first.
  std::optional<tavik_oauth::web_flow::WebFlow> sign_in;
  SignInRefresh refresh;
  // The changes under way on their workers.
  std::shared_ptr<OfflineChanges> changes;
};

// Sets the client's offline flag and the kept choice to `offline`, then on a
// worker saves the settings (a failure is logged; the flags stay set) and
// renews the sign-in for the choice: offline gives the offline state and
// touches neither the token file nor the network.
void set_offline_mode(LoginRecord& login, bool offline);

// Once per frame: replaces the sign-in by the newest change's once its worker
// is done. Returns whether it replaced it.
bool poll_offline_mode(LoginRecord& login);

}  // namespace orsane_app
