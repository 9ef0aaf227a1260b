/*
 * Obtains the start-up login through a token refresh and repacks a failure's message as the
 * start-up error the caller expects.
 */
#include "startup_login.hpp"

namespace orsane_app {

bool starts_offline(bool command_line_offline, const orsane_client_settings::ClientSettings& saved) {
  return command_line_offline || saved.offline;
}

std::expected<tavik_oauth::web_flow::WebFlow, orsane_core::InitError> startup_login(
    bool offline, std::shared_ptr<tavik_oauth::web_flow::LoginHost> host) {
  // Without a host the one-argument overload runs, so a null pointer is not handed on.
  auto login =
      host ? tavik_oauth::web_flow::refresh(offline, std::move(host)) : tavik_oauth::web_flow::refresh(offline);
  if (!login) {
    return std::unexpected(orsane_core::InitError(
        orsane_core::init_error::Other{orsane_core::ChainedError(std::move(login.error().message))}));
  }
  return std::move(*login);
}

}  // namespace orsane_app
