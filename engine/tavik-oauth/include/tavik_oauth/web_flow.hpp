#pragma once
// The login: an OAuth 2 access token for the score service, got with the
// authorization-code grant and PKCE (S256) for a public client, shown in the
// system browser, received on the loopback listener, kept in the token file and
// renewed with the refresh-token grant.
//
// Lifecycle: the application owns one `WebFlow`. `refresh` makes it (at start-up
// and whenever the offline setting changes) and renews the stored token on a
// background thread; `WebFlow::start_login` runs an interactive login;
// `WebFlow::poll`, once per frame, applies what the background threads sent,
// and `access_token` then gives the token of a signed-in flow. A token with a
// lifetime is renewed when a tenth of it remains; a flow whose token cannot be
// renewed or is refused ends `LoggedOut`. While offline nothing touches the
// token file or the network.
//
// Token requests go only to https (plain http only to loopback), follow no
// redirect and are bounded in time and size. Neither tokens nor codes are
// logged.
//
// Threads: a `WebFlow` belongs to one thread. Background refreshes are detached
// and share the client and host by reference count; at most one redirect
// listener runs in the process, and a new login cancels and joins the old one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_oauth/login_host.hpp"
#include "tavik_oauth/login_message.hpp"
#include "tavik_oauth/redirect_listener.hpp"
#include "tavik_oauth/token.hpp"

namespace tavik_oauth::web_flow {

// The OAuth 2 public client of one configuration.
struct OAuthClient {
  std::string client_id;
  std::string authorization_endpoint;  // base address + "/authorize"
  std::string token_endpoint;          // base address + "/oauth/token"
  std::string redirect_uri;            // "http://localhost:36734"
};

struct WebFlowConfig {
  bool send_audience = true;
  std::shared_ptr<const OAuthClient> client;
  // A usable token holds all of these.
  std::vector<std::string> required_scopes;
  std::shared_ptr<LoginHost> host;
  std::uint16_t redirect_port = kRedirectPort;
};

inline const std::vector<std::string>& default_required_scopes() {
  static const std::vector<std::string> scopes{"email", "offline_access", "openid", "profile"};
  return scopes;
}

// Why a login configuration could not be made or a start-up login failed.
struct WebFlowError {
  std::string message;
};

// The client identifier is read from `keys::kClientId` now; the endpoints are
// the host's base address with "/authorize" and "/oauth/token" appended as text.
// Errors: "Invalid authorization endpoint URL", "Invalid token endpoint URL",
// "Invalid redirect URL".
std::expected<WebFlowConfig, WebFlowError> make_config(std::shared_ptr<LoginHost> host,
                                                       std::uint16_t redirect_port = kRedirectPort);

// --- Requests -------------------------------------------------------------

// Unpadded base64url of `bytes`.
std::string base64url(std::string_view bytes);
// The S256 challenge of a PKCE verifier.
std::string pkce_challenge(std::string_view verifier);

struct AuthorizationRequest {
  std::string url;
  std::string state;          // 16 random bytes, base64url
  std::string pkce_verifier;  // 32 random bytes, base64url
};

// A fresh state and verifier every call. Parameters in this order:
// response_type, client_id, state, code_challenge, code_challenge_method,
// redirect_uri, scope (when `scopes` is not empty), audience (when sent).
AuthorizationRequest authorization_request(const WebFlowConfig& config, const std::vector<std::string>& scopes);

// Form bodies of the two token requests.
std::string authorization_code_body(const OAuthClient& client, std::string_view code, std::string_view verifier);
std::string refresh_token_body(const OAuthClient& client, std::string_view refresh_token,
                               const std::vector<std::string>& scopes);

// A token answer is a token only with status 200, a Content-Type that is
// absent or "application/json" (any letter case, no parameters) and a body that
// is a token record. The error says which rule failed, free of token text;
// for another status, with the error answer's `error`, `error_description`
// and `error_uri` when the body holds them.
std::expected<TokenRecord, std::string> read_token_answer(std::uint16_t status,
                                                          const std::optional<std::string>& content_type,
                                                          std::string_view body);

// Posts `form_body` to the client's token endpoint; nothing on any failure.
// An answer that is no token is logged as a warning with what it said.
std::optional<TokenRecord> request_token(const OAuthClient& client, const std::string& form_body);

// --- Token file -----------------------------------------------------------

// The host's token file: nothing when it does not exist, cannot be read (logged)
// or is not a token record.
std::optional<TokenRecord> load_token(LoginHost& host);

// The required scopes of `config` the stored token lacks, each once; all of
// them without a usable token file.
std::vector<std::string> missing_scopes(const WebFlowConfig& config);

// --- The flow ---------------------------------------------------------------

struct Refreshing {
  LoginReceiver receiver;
};
struct LoggingIn {
  LoginReceiver receiver;
  std::vector<std::string> requested_scopes;
};
struct LoginFailed {};
struct Offline {};
struct LoggedIn {
  std::string access_token;
};
// No usable token: the stored one could not be renewed or the held one expired.
struct LoggedOut {};

using LoginStatus = std::variant<Refreshing, LoggingIn, LoginFailed, Offline, LoggedIn, LoggedOut>;

struct PollPending {};
struct PollNoToken {};
using PollResult = std::variant<PollPending, PollNoToken, TokenRecord>;

class WebFlow {
 public:
  WebFlow(std::optional<WebFlowConfig> config, LoginStatus status);

  const LoginStatus& status() const { return status_; }
  bool has_config() const { return config_.has_value(); }
  // The token of a `LoggedIn` flow.
  std::optional<std::string> access_token() const;

  // Starts an interactive login; nothing without a config.
  void start_login();
  // Applies what the background threads sent and renews a token that is due.
  // Without a config only the renewal applies.
  void poll();

 private:
  friend std::expected<WebFlow, WebFlowError> login(const bool&, std::shared_ptr<LoginHost>, std::uint16_t);

  void become_logged_in(const TokenRecord& token);
  void renew_if_due();

  using Clock = std::chrono::steady_clock;
  struct Renewal {
    std::optional<Clock::time_point> renew_at;
    std::optional<Clock::time_point> expires_at;
    std::optional<std::string> refresh_token;
    std::optional<LoginReceiver> running;
  };

  std::optional<WebFlowConfig> config_;
  LoginStatus status_;
  // The configuration renewals use; also set for the start-up login's flow,
  // which has no config of its own.
  std::optional<WebFlowConfig> renewal_config_;
  Renewal renewal_;
};

// A flow for the current offline setting: `Offline` (touching nothing) when it
// is set, else `Refreshing` while the stored token is renewed in the background.
std::expected<WebFlow, WebFlowError> refresh(const bool& offline, std::shared_ptr<LoginHost> host,
                                             std::uint16_t redirect_port = kRedirectPort);
// As above with the system browser host.
std::expected<WebFlow, WebFlowError> refresh(const bool& offline);

// The blocking start-up login: renews the stored token or runs the whole
// browser login and waits for it. Error "Failed authenticating user through
// the webbrowser" when no token results.
std::expected<WebFlow, WebFlowError> login(const bool& offline, std::shared_ptr<LoginHost> host,
                                           std::uint16_t redirect_port = kRedirectPort);
std::expected<WebFlow, WebFlowError> login(const bool& offline);

// Shows the login page for `scopes` and starts the redirect listener (the
// previous one is cancelled and joined first).
LoginReceiver open_login_page(const WebFlowConfig& config, const std::vector<std::string>& scopes);

// Non-blocking: what the receiver holds. A code starts its exchange on a worker
// thread and gives pending: `receiver` then holds the exchange's outcome, the
// new token checked for the required scopes (its own `scope`, or
// `requested_scopes` when the answer names none) and stored, or `NoToken`.
PollResult complete_login(const WebFlowConfig& config, LoginReceiver& receiver,
                          const std::vector<std::string>& requested_scopes);

// The thread body of a background renewal; sends one `Token` or `NoToken`.
void refresh_in_background(std::shared_ptr<const OAuthClient> client, std::string refresh_token,
                           std::filesystem::path token_path, std::vector<std::string> scopes, LoginSender result);

// Cancels and joins the running redirect listener, if any.
void cancel_current_listener();

}  // namespace tavik_oauth::web_flow
