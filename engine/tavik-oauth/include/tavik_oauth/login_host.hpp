#pragma once
// `LoginHost`: what the login needs from the application — how a URL is shown
// to the user, the page the browser gets after the redirect, where the token
// file lives and the login provider's base address. The login shares its host
// read-only with its background threads, so every operation may be called from
// any thread.
//
// `SystemBrowserLoginHost` is the host of this platform: it opens the login
// page in the user's browser with `xdg-open` (started with an argument vector,
// never through a shell), keeps the token as "orsane-auth-token.json" in the
// per-user data folder and takes the base address from `keys::kLoginBaseUrl`.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tavik_oauth::web_flow {

class LoginHost {
 public:
  virtual ~LoginHost() = default;
  virtual void open_url(const std::string& url) = 0;
  virtual std::string closing_page() = 0;
  // Called on the redirect listener's thread once the browser has been sent
  // the closing page.
  virtual void page_answered() {}
  virtual std::filesystem::path token_path() = 0;
  virtual std::string base_url() = 0;
};

inline constexpr std::string_view kTokenFileName = "orsane-auth-token.json";
inline constexpr std::string_view kSystemBrowserClosingPage =
    "<html><body>Thanks for logging in, you can close this tab now.</body></html>";

// Shows a URL; the default starts the system browser.
using BrowserLauncher = std::function<void(const std::string& url)>;

// Starts `xdg-open url` and returns at once; a browser that cannot be started
// is logged (without the URL, which carries the login's state) and otherwise
// ignored, since the login then simply never completes.
void open_in_system_browser(const std::string& url);

class SystemBrowserLoginHost final : public LoginHost {
 public:
  explicit SystemBrowserLoginHost(BrowserLauncher launcher = open_in_system_browser) : launcher_(std::move(launcher)) {}

  void open_url(const std::string& url) override { launcher_(url); }
  std::string closing_page() override { return std::string(kSystemBrowserClosingPage); }
  // The per-user data folder joined with "orsane-auth-token.json".
  std::filesystem::path token_path() override;
  // The current value of `keys::kLoginBaseUrl`.
  std::string base_url() override;

 private:
  BrowserLauncher launcher_;
};

}  // namespace tavik_oauth::web_flow
