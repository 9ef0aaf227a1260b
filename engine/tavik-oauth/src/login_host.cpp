/*
 * Backs the system-browser host with the desktop launcher, the per-user data folder and the
 * toggles.
 */
#include "tavik_oauth/login_host.hpp"

#include <tavik_foundation/desktop.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_local_persistent_data/local_persistent_data.hpp>

#include "tavik_oauth/keys.hpp"

namespace tavik_oauth::web_flow {

void open_in_system_browser(const std::string& url) {
  if (auto opened = tavik_foundation::open_on_desktop(url); !opened) {
    TAVIK_ERROR("tavik_oauth::web_flow", "Could not show the login page: {}", opened.error());
  }
}

std::filesystem::path SystemBrowserLoginHost::token_path() {
  return tavik_local_persistent_data::directory() / kTokenFileName;
}

// Read on each call, so a changed toggle reaches the next login configuration, while one already
// made keeps its endpoints.
std::string SystemBrowserLoginHost::base_url() { return keys::kLoginBaseUrl.get(); }

}  // namespace tavik_oauth::web_flow
