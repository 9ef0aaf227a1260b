#include "tavik_oauth/web_flow.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tavik_foundation/log.hpp>

#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace tavik_oauth::web_flow {

namespace {

constexpr std::string_view kWebFlowLogTarget = "tavik_oauth::web_flow";

// The one redirect listener of the process. At exit a listener still running
// is cancelled and joined, so no thread outlives the slot.
class ListenerSlot {
 public:
  ~ListenerSlot() { cancel_and_join(); }

  void cancel_and_join() {
    std::lock_guard lock(mutex_);
    stop_locked();
  }

  // Cancels the running listener, then starts `start` in its place; the lock is
  // held throughout so two logins cannot both bind.
  void replace(ListenerStart start, tavik_foundation::Sender<CancelListener> cancel) {
    std::lock_guard lock(mutex_);
    stop_locked();
    const LoginSender result = start.result;
    std::string verifier = start.pkce_verifier;
    try {
      thread_ = std::thread(listen_for_redirect, std::move(start));
      cancel_ = std::move(cancel);
    } catch (const std::system_error& error) {
      // The login ends as if the listener had failed: a redirect without code.
      TAVIK_ERROR(kWebFlowLogTarget, "Could not start the login redirect listener: {}", error.what());
      (void)result.send(LoginMessage{LoginMessage::Redirect{std::move(verifier), std::nullopt}});
    }
  }

 private:
  void stop_locked() {
    if (cancel_) (void)cancel_->send(CancelListener{});
    if (thread_.joinable()) thread_.join();
    cancel_.reset();
  }

  std::mutex mutex_;
  std::optional<tavik_foundation::Sender<CancelListener>> cancel_;
  std::thread thread_;
};

ListenerSlot& current_listener() {
  static ListenerSlot slot;
  return slot;
}

std::vector<std::string> scopes_lacking(const std::vector<std::string>& required,
                                        const std::optional<TokenRecord>& token) {
  const std::set<std::string> wanted(required.begin(), required.end());
  std::set<std::string> held;
  if (token && token->scope) held.insert(token->scope->begin(), token->scope->end());
  std::vector<std::string> missing;
  for (const std::string& scope : wanted) {
    if (!held.contains(scope)) missing.push_back(scope);
  }
  return missing;
}

std::string set_text(const std::set<std::string>& names) {
  std::vector<std::string> quoted;
  for (const std::string& name : names) quoted.push_back(fmt::format("\"{}\"", name));
  return fmt::format("{{{}}}", fmt::join(quoted, ", "));
}

void store_logged(const std::filesystem::path& path, const TokenRecord& token) {
  if (auto stored = store_token(path, token); !stored) {
    TAVIK_ERROR(kWebFlowLogTarget, "{}: {}", stored.error().message, stored.error().cause);
  }
}

// The scope check of a new token from a code exchange: the token holds every
// scope the stored token lacks, judged by its own `scope` or, when the answer
// names none, by the scopes asked for (the grant then is what was asked).
std::optional<TokenRecord> accept_new_token(const WebFlowConfig& config, TokenRecord token,
                                            const std::vector<std::string>& requested_scopes) {
  const std::vector<std::string> required = missing_scopes(config);
  const std::vector<std::string>& granted_list = token.scope ? *token.scope : requested_scopes;
  const std::set<std::string> granted(granted_list.begin(), granted_list.end());
  const std::set<std::string> required_set(required.begin(), required.end());
  for (const std::string& scope : required_set) {
    if (!granted.contains(scope)) {
      TAVIK_ERROR(kWebFlowLogTarget, "Token is missing required scopes\n - required {}\n - got: {}",
                  set_text(required_set), set_text(granted));
      return std::nullopt;
    }
  }
  store_logged(config.host->token_path(), token);
  return token;
}

std::optional<TokenRecord> exchange_code(const WebFlowConfig& config, const LoginMessage::Redirect& redirect,
                                         const std::vector<std::string>& requested_scopes) {
  if (!redirect.code) {
    TAVIK_WARN(kWebFlowLogTarget, "Authorization code missing, PKCE verifier discarded");
    return std::nullopt;
  }
  auto token =
      request_token(*config.client, authorization_code_body(*config.client, *redirect.code, redirect.pkce_verifier));
  if (!token) return std::nullopt;
  return accept_new_token(config, std::move(*token), requested_scopes);
}

// A refreshed token keeps the refresh token it replaces when the answer has none.
TokenRecord with_refresh_token(TokenRecord token, const std::string& previous) {
  if (!token.refresh_token) token.refresh_token = previous;
  return token;
}

// Runs `work` on a detached thread that owns `sender`; a thread that cannot
// start ends the login step as a failed request would.
template <typename Work>
void run_detached(std::string_view what, LoginSender sender, Work work) {
  try {
    std::thread([sender, work = std::move(work)]() mutable { work(sender); }).detach();
  } catch (const std::system_error& error) {
    TAVIK_ERROR(kWebFlowLogTarget, "Could not start the {}: {}", what, error.what());
    (void)sender.send(LoginMessage{LoginMessage::NoToken{}});
  }
}

// The renewal's scopes come from the token file, so they are read on the
// renewal's thread, never on the polling one.
void start_background_refresh(const WebFlowConfig& config, std::string refresh_token,
                              std::optional<std::vector<std::string>> scopes, LoginSender sender) {
  run_detached("token renewal", std::move(sender),
               [config, refresh_token = std::move(refresh_token), scopes = std::move(scopes)](LoginSender& result) {
                 std::vector<std::string> asked = scopes ? *scopes : missing_scopes(config);
                 refresh_in_background(config.client, refresh_token, config.host->token_path(), std::move(asked),
                                       std::move(result));
               });
}

// The exchange waits on the token endpoint for as long as its request may take;
// it runs on its own thread so the frame that polls never waits on the network
// or the token file. Sends the stored token, or `NoToken`.
LoginReceiver start_code_exchange(const WebFlowConfig& config, LoginMessage::Redirect redirect,
                                  std::vector<std::string> requested_scopes) {
  auto [sender, receiver] = tavik_foundation::channel<LoginMessage>();
  run_detached("login code exchange", std::move(sender),
               [config, redirect = std::move(redirect), scopes = std::move(requested_scopes)](LoginSender& result) {
                 std::optional<TokenRecord> token = exchange_code(config, redirect, scopes);
                 if (token) {
                   (void)result.send(LoginMessage{LoginMessage::Token{std::move(*token)}});
                 } else {
                   (void)result.send(LoginMessage{LoginMessage::NoToken{}});
                 }
               });
  return std::move(receiver);
}

}  // namespace

std::optional<TokenRecord> load_token(LoginHost& host) {
  const std::filesystem::path path = host.token_path();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  auto token = load_token_file(path);
  if (!token) {
    TAVIK_ERROR(kWebFlowLogTarget, "{}: {}", token.error().message, token.error().cause);
    return std::nullopt;
  }
  return std::move(*token);
}

std::vector<std::string> missing_scopes(const WebFlowConfig& config) {
  return scopes_lacking(config.required_scopes, load_token(*config.host));
}

void refresh_in_background(std::shared_ptr<const OAuthClient> client, std::string refresh_token,
                           std::filesystem::path token_path, std::vector<std::string> scopes, LoginSender result) {
  auto token = request_token(*client, refresh_token_body(*client, refresh_token, scopes));
  if (!token) {
    (void)result.send(LoginMessage{LoginMessage::NoToken{}});
    return;
  }
  TokenRecord renewed = with_refresh_token(std::move(*token), refresh_token);
  store_logged(token_path, renewed);
  (void)result.send(LoginMessage{LoginMessage::Token{std::move(renewed)}});
}

void cancel_current_listener() { current_listener().cancel_and_join(); }

LoginReceiver open_login_page(const WebFlowConfig& config, const std::vector<std::string>& scopes) {
  auto [result_sender, result_receiver] = tavik_foundation::channel<LoginMessage>();
  AuthorizationRequest request = authorization_request(config, scopes);
  auto [cancel_sender, cancel_receiver] = tavik_foundation::channel<CancelListener>();
  TAVIK_INFO(kWebFlowLogTarget, "Opening tavik login page...");
  ListenerStart start{std::move(result_sender), std::move(cancel_receiver),       config.host->closing_page(),
                      std::move(request.state), std::move(request.pkce_verifier), config.redirect_port};
  start.answered = [host = config.host] { host->page_answered(); };
  current_listener().replace(std::move(start), std::move(cancel_sender));
  config.host->open_url(request.url);
  return std::move(result_receiver);
}

PollResult complete_login(const WebFlowConfig& config, LoginReceiver& receiver,
                          const std::vector<std::string>& requested_scopes) {
  auto message = receiver.try_recv();
  if (!message) return PollPending{};
  return std::visit(
      [&](auto& value) -> PollResult {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, LoginMessage::Token>) {
          return std::move(value.token);
        } else if constexpr (std::is_same_v<T, LoginMessage::NoToken>) {
          return PollNoToken{};
        } else {
          if (!value.code) {
            TAVIK_WARN(kWebFlowLogTarget, "Authorization code missing, PKCE verifier discarded");
            return PollNoToken{};
          }
          // From now on the receiver waits for the exchange's outcome instead.
          receiver = start_code_exchange(config, std::move(value), requested_scopes);
          return PollPending{};
        }
      },
      message->value);
}

WebFlow::WebFlow(std::optional<WebFlowConfig> config, LoginStatus status)
    : config_(std::move(config)), status_(std::move(status)), renewal_config_(config_) {}

std::optional<std::string> WebFlow::access_token() const {
  if (const auto* logged_in = std::get_if<LoggedIn>(&status_)) return logged_in->access_token;
  return std::nullopt;
}

void WebFlow::start_login() {
  if (!config_) return;
  const std::vector<std::string> scopes = missing_scopes(*config_);
  renewal_ = {};
  status_ = LoggingIn{open_login_page(*config_, scopes), scopes};
}

void WebFlow::become_logged_in(const TokenRecord& token) {
  status_ = LoggedIn{token.access_token};
  renewal_ = {};
  renewal_.refresh_token = token.refresh_token;
  if (token.expires_in) {
    // Saturates far beyond any real lifetime instead of overflowing the clock.
    const std::uint64_t seconds = std::min<std::uint64_t>(*token.expires_in, 100ull * 365 * 24 * 3600);
    const auto now = Clock::now();
    const auto lifetime = std::chrono::milliseconds(seconds * 1000);
    renewal_.renew_at = now + lifetime - lifetime / 10;
    renewal_.expires_at = now + lifetime;
  }
}

void WebFlow::poll() {
  if (config_) {
    if (auto* refreshing = std::get_if<Refreshing>(&status_)) {
      PollResult result = complete_login(*config_, refreshing->receiver, {});
      if (std::holds_alternative<PollNoToken>(result)) status_ = LoggedOut{};
      if (auto* token = std::get_if<TokenRecord>(&result)) become_logged_in(*token);
    } else if (auto* logging_in = std::get_if<LoggingIn>(&status_)) {
      PollResult result = complete_login(*config_, logging_in->receiver, logging_in->requested_scopes);
      if (std::holds_alternative<PollNoToken>(result)) status_ = LoginFailed{};
      if (auto* token = std::get_if<TokenRecord>(&result)) become_logged_in(*token);
    }
  }
  renew_if_due();
}

void WebFlow::renew_if_due() {
  if (!renewal_config_ || !std::holds_alternative<LoggedIn>(status_)) return;
  if (renewal_.running) {
    auto message = renewal_.running->try_recv();
    if (!message && message.error() == tavik_foundation::RecvError::Empty) return;
    renewal_.running.reset();
    if (message) {
      if (auto* renewed = std::get_if<LoginMessage::Token>(&message->value)) {
        become_logged_in(renewed->token);
        return;
      }
    }
    // A failed renewal is not tried again; the held token serves until it expires.
    renewal_.renew_at.reset();
  }
  const auto now = Clock::now();
  if (renewal_.expires_at && now >= *renewal_.expires_at) {
    status_ = LoggedOut{};
    renewal_ = {};
    return;
  }
  if (renewal_.renew_at && now >= *renewal_.renew_at) {
    renewal_.renew_at.reset();
    if (!renewal_.refresh_token) return;
    auto [sender, receiver] = tavik_foundation::channel<LoginMessage>();
    start_background_refresh(*renewal_config_, *renewal_.refresh_token, std::nullopt, std::move(sender));
    renewal_.running = std::move(receiver);
  }
}

std::expected<WebFlow, WebFlowError> refresh(const bool& offline, std::shared_ptr<LoginHost> host,
                                             std::uint16_t redirect_port) {
  if (offline) return WebFlow(std::nullopt, Offline{});
  auto config = make_config(std::move(host), redirect_port);
  if (!config) return std::unexpected(config.error());

  auto [sender, receiver] = tavik_foundation::channel<LoginMessage>();
  const std::optional<TokenRecord> token = load_token(*config->host);
  if (!token) {
    (void)sender.send(LoginMessage{LoginMessage::NoToken{}});
  } else if (!token->refresh_token) {
    TAVIK_DEBUG(kWebFlowLogTarget, "Refresh token not present in oath token");
    (void)sender.send(LoginMessage{LoginMessage::NoToken{}});
  } else {
    start_background_refresh(*config, *token->refresh_token, scopes_lacking(config->required_scopes, token),
                             std::move(sender));
  }
  return WebFlow(std::move(*config), Refreshing{std::move(receiver)});
}

std::expected<WebFlow, WebFlowError> refresh(const bool& offline) {
  return refresh(offline, std::make_shared<SystemBrowserLoginHost>());
}

std::expected<WebFlow, WebFlowError> login(const bool& offline, std::shared_ptr<LoginHost> host,
                                           std::uint16_t redirect_port) {
  if (offline) return WebFlow(std::nullopt, Offline{});
  auto config = make_config(std::move(host), redirect_port);
  if (!config) return std::unexpected(config.error());

  const std::optional<TokenRecord> stored = load_token(*config->host);
  const std::vector<std::string> missing = scopes_lacking(config->required_scopes, stored);
  std::optional<TokenRecord> token;
  if (stored && stored->refresh_token) {
    if (auto renewed =
            request_token(*config->client, refresh_token_body(*config->client, *stored->refresh_token, missing))) {
      token = with_refresh_token(std::move(*renewed), *stored->refresh_token);
      store_logged(config->host->token_path(), *token);
    }
  }
  if (!token) {
    LoginReceiver receiver = open_login_page(*config, missing);
    auto message = receiver.recv();
    if (message) {
      if (const auto* redirect = std::get_if<LoginMessage::Redirect>(&message->value)) {
        token = exchange_code(*config, *redirect, missing);
      }
    }
  }
  if (!token) return std::unexpected(WebFlowError{"Failed authenticating user through the webbrowser"});

  WebFlow flow(std::nullopt, LoginFailed{});
  flow.renewal_config_ = std::move(*config);
  flow.become_logged_in(*token);
  return flow;
}

std::expected<WebFlow, WebFlowError> login(const bool& offline) {
  return login(offline, std::make_shared<SystemBrowserLoginHost>());
}

}  // namespace tavik_oauth::web_flow
