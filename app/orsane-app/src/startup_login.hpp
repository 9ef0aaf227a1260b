#pragma once
// The login the program starts with. With `--offline` the program stays
// offline: the token file is not read and nothing is requested. Otherwise a
// stored token is renewed in the background, without ever opening a browser,
// so that a command-line run can submit its result; a missing or unusable
// token leaves the program logged out. Pages go through `host`, by default the
// system browser. Main thread, once at start-up.

#include <expected>
#include <memory>

#include "orsane_client_settings/client_settings.hpp"
#include "orsane_core/app_error.hpp"
#include "tavik_oauth/web_flow.hpp"

namespace orsane_app {

// The program starts offline when `--offline` asks for it or when the user
// chose offline mode before (the saved client settings); either one is enough.
bool starts_offline(bool command_line_offline, const orsane_client_settings::ClientSettings& saved);

std::expected<tavik_oauth::web_flow::WebFlow, orsane_core::InitError> startup_login(
    bool offline, std::shared_ptr<tavik_oauth::web_flow::LoginHost> host = nullptr);

}  // namespace orsane_app
