/*
 * Answers the login by forwarding: pages go to the installed function, the token path is built
 * from the persistent data directory, and the server is read from its setting.
 */
#include "orsane_benchmark_settings/login_hooks.hpp"

#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"
#include "tavik_oauth/keys.hpp"

namespace orsane_benchmark_settings {

LoginFlowHooks::LoginFlowHooks(PageOpener open_page) : open_page_(std::move(open_page)) {
  // Tests the member, because the parameter was already moved from in the initialiser.
  TAVIK_ASSERT(static_cast<bool>(open_page_), "the login flow needs a way to show its page");
}

void LoginFlowHooks::open_page(std::string_view address) const { open_page_(std::string(address)); }

std::filesystem::path LoginFlowHooks::token_path() { return token_file_path(); }

std::filesystem::path LoginFlowHooks::token_file_path() {
  return tavik_local_persistent_data::directory() / tavik_oauth::web_flow::kTokenFileName;
}

std::string LoginFlowHooks::login_server() { return tavik_oauth::keys::kLoginBaseUrl.get(); }

}  // namespace orsane_benchmark_settings
