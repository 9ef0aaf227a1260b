#pragma once
// `LoginFlowHooks`: the application's answers to the four questions the
// engine's browser login leaves open — how a login page is shown, what page
// the redirect listener answers the browser with, where the login token file
// lives and which login server is used. The login calls them through its
// `LoginHost` table from its own threads; every operation is safe from any
// thread.
//
// The page is shown by a function the application installs (the system
// browser on this platform, through the desktop integration). The token file
// is "orsane-auth-token.json" in the local persistent data directory; the
// login writes it owner-only through a temporary file and a rename and never
// logs it. The server is the login-server setting, read at every call.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tavik_oauth/login_host.hpp"

namespace orsane_benchmark_settings {

// Shows a login page; it owns the address it is given.
using PageOpener = std::function<void(std::string address)>;

// The page the browser gets after the redirect; its script asks the hosting
// web view to close the window.
inline constexpr std::string_view kClosingPage =
    R"page(<html><head></head><body onload="window.ipc.postMessage('close')"></body></html>)page";

class LoginFlowHooks final : public tavik_oauth::web_flow::LoginHost {
 public:
  // `open_page` must be callable; a login without a way to show its page
  // could never complete.
  explicit LoginFlowHooks(PageOpener open_page);

  void open_url(const std::string& url) override { open_page(url); }
  std::string closing_page() override { return std::string(kClosingPage); }
  std::filesystem::path token_path() override;
  std::string base_url() override { return login_server(); }

  void open_page(std::string_view address) const;
  // The local persistent data directory joined with "orsane-auth-token.json".
  static std::filesystem::path token_file_path();
  // A copy of the login-server setting's current text.
  static std::string login_server();

 private:
  PageOpener open_page_;
};

}  // namespace orsane_benchmark_settings
