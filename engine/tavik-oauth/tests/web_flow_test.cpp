/*
 * Drives the login flow against a local fake provider and checks its status, the requests it sent,
 * the token file and the log. refresh() returns at once and renews a stored token in the
 * background, so the tests call poll() until the status they expect appears; start_login() then
 * begins the browser login. login() instead waits for the result itself. The fixture's token path
 * and port are shared by the flows of one test, and the provider hands out its scripted token
 * answers in order.
 */
#include "tavik_oauth/web_flow.hpp"

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_foundation/testing/temp_dir.hpp>

#include <fstream>

#include "tavik_oauth/keys.hpp"
#include "tavik_oauth/testing/fake_provider.hpp"

namespace {

using namespace tavik_oauth::web_flow;
using tavik_foundation::testing::TempDir;
using tavik_oauth::testing::FakeProvider;
using tavik_oauth::testing::TestHost;
using Json = nlohmann::json;

// The body is passed as text rather than nested JSON, so it reaches the flow byte for byte and its
// member order is under the test's control.
Json answer(std::string body, int status = 200) {
  return {{"status", status}, {"content_type", "application/json"}, {"body", std::move(body)}};
}

// Each token request takes the next answer, so a list of a 400 and a good token means a refused
// renewal followed by a successful exchange. With `deny` the authorization step returns no code.
Json provider_config(std::vector<Json> answers, bool deny = false) {
  return {{"token_answers", answers}, {"deny", deny}};
}

void web_flow_write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string web_flow_read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Polls the way the application frame does until `done` holds or 10 s pass.
template <typename Done>
bool poll_until(WebFlow& flow, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling comes before the check because a background result shows in the status after a poll. A
  // timeout returns false, which callers turn into a test failure.
  while (std::chrono::steady_clock::now() < deadline) {
    flow.poll();
    if (done(flow)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Written as a function template so that is<LoggedIn> can itself be handed to poll_until as the
// condition.
template <typename Status>
bool is(const WebFlow& flow) {
  return std::holds_alternative<Status>(flow.status());
}

std::vector<Json> token_requests(const FakeProvider& provider) {
  std::vector<Json> found;
  for (const Json& request : provider.requests()) {
    // The provider's list also holds the browser's visits to the authorization page, which are not
    // POSTs and would spoil the counts.
    if (request["method"] == "POST") found.push_back(request);
  }
  return found;
}

// Turns the recorded [key, value] pairs into an object for lookup by name. The order is lost and a
// repeated key keeps its last value, so tests that care about order read the pairs directly.
Json form(const Json& request) {
  Json object = Json::object();
  for (const Json& pair : request["form"]) object[pair[0].get<std::string>()] = pair[1];
  return object;
}

// Members are initialised in declaration order, so dir_ has to stay ahead of token_path_, which is
// built from it. The log capture is a shared object held by reference, hence the clear() calls
// before a test looks for a message.
class WebFlowTest : public ::testing::Test {
 protected:
  std::shared_ptr<TestHost> host_for(const FakeProvider& provider,
                                     TestHost::Browser browser = TestHost::Browser::Curl) {
    return std::make_shared<TestHost>(provider.base_url(), token_path_, browser);
  }

  TempDir dir_{"tavik-oauth-flow"};
  std::filesystem::path token_path_ = dir_.path() / "orsane-auth-token.json";
  std::uint16_t port_ = tavik_oauth::testing::free_loopback_port();
  tavik_foundation::testing::CaptureLogger& logs_ = tavik_foundation::testing::capture_logs();
};

TEST_F(WebFlowTest, OfflineTouchesNeitherTheTokenFileNorTheNetwork) {
  FakeProvider provider(provider_config({answer(R"({"access_token":"a","token_type":"bearer"})")}));
  // A renewable token is planted so that a flow ignoring the offline flag would have something to
  // send.
  web_flow_write_file(token_path_, R"({"access_token":"a","token_type":"bearer","refresh_token":"r"})");
  auto host = host_for(provider);
  const bool offline = true;
  auto refreshed = refresh(offline, host, port_);
  auto logged_in = login(offline, host, port_);
  ASSERT_TRUE(refreshed && logged_in);
  for (WebFlow* flow : {&*refreshed, &*logged_in}) {
    EXPECT_TRUE(is<Offline>(*flow));
    EXPECT_FALSE(flow->has_config());
    flow->start_login();
    flow->poll();
    EXPECT_TRUE(is<Offline>(*flow));
  }
  // No call to the host at all means the flow did not even ask where the token file is.
  EXPECT_EQ(host->calls(), 0);
  EXPECT_TRUE(provider.requests().empty());
}

TEST_F(WebFlowTest, RefreshRenewsTheStoredTokenInTheBackgroundAndKeepsItsRefreshToken) {
  FakeProvider provider(
      provider_config({answer(R"({"access_token":"new","token_type":"Bearer","expires_in":3600,"id_token":"x"})")}));
  web_flow_write_file(token_path_,
                      R"({"access_token":"old","token_type":"bearer","refresh_token":"r1","scope":"openid email"})");
  auto flow = refresh(false, host_for(provider), port_);
  ASSERT_TRUE(flow);
  // The background renewal may already have finished by now, so either status is right.
  EXPECT_TRUE(is<Refreshing>(*flow) || is<LoggedIn>(*flow));
  ASSERT_TRUE(poll_until(*flow, is<LoggedIn>));
  EXPECT_EQ(flow->access_token(), "new");

  const auto requests = token_requests(provider);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/oauth/token");
  // The scope asked for is what the stored token lacks: the four required ones less "openid email"
  // leaves "offline_access profile".
  EXPECT_EQ(requests[0]["form"], Json::parse(R"([["grant_type","refresh_token"],["refresh_token","r1"],)"
                                             R"(["client_id","Zq7WnB4tXe1VyM5cLr8KpD2hGs6JuA3F"],)"
                                             R"(["scope","offline_access profile"]])"));
  // The answer brought no refresh token, so r1 is carried over; without that the next renewal
  // would have nothing to send. The old scope member is not carried over.
  EXPECT_EQ(web_flow_read_file(token_path_),
            R"({"access_token":"new","token_type":"bearer","expires_in":3600,"refresh_token":"r1"})");
}

TEST_F(WebFlowTest, AFlowWhoseStoredTokenCannotBeRenewedEndsLoggedOut) {
  struct Case {
    std::string name;
    std::optional<std::string> file;
    Json answer;
    // Token requests expected: none when the file offers no refresh token to send, one when the
    // provider is asked and its answer is turned down.
    std::size_t requests;
  };
  const std::string renewable = R"({"access_token":"old","token_type":"bearer","refresh_token":"r"})";
  const std::string good = R"({"access_token":"new","token_type":"bearer"})";
  const Case cases[] = {
      {"no token file", std::nullopt, answer(good), 0},
      {"damaged token file", "{\"access_token\":", answer(good), 0},
      {"no refresh token", R"({"access_token":"old","token_type":"bearer"})", answer(good), 0},
      {"refused refresh", renewable, answer(R"({"error":"invalid_grant"})", 400), 1},
      {"answer with parameters",
       renewable,
       {{"status", 200}, {"content_type", "application/json; charset=utf-8"}, {"body", good}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider provider(provider_config({c.answer}));
    std::filesystem::remove(token_path_);
    if (c.file) web_flow_write_file(token_path_, *c.file);
    logs_.clear();
    auto flow = refresh(false, host_for(provider), port_);
    ASSERT_TRUE(flow);
    ASSERT_TRUE(poll_until(*flow, is<LoggedOut>));
    EXPECT_EQ(flow->access_token(), std::nullopt);
    EXPECT_EQ(token_requests(provider).size(), c.requests);
    if (c.file) {
      // A failed renewal must leave the stored file exactly as it was.
      EXPECT_EQ(web_flow_read_file(token_path_), *c.file);
    }
    const bool debug_logged = std::ranges::any_of(logs_.records(), [](const auto& record) {
      return record.message == "Refresh token not present in oath token" && record.target == "tavik_oauth::web_flow";
    });
    // Damaged or missing files must not log this: it is meant for a token that parsed but has no
    // refresh token.
    EXPECT_EQ(debug_logged, c.name == "no refresh token");
  }
}

TEST_F(WebFlowTest, InteractiveLoginExchangesTheCodeWithItsVerifierAndStoresTheToken) {
  FakeProvider provider(
      provider_config({answer(R"({"access_token":"fresh","token_type":"bearer","refresh_token":"r2"})")}));
  auto host = host_for(provider);
  auto flow = refresh(false, host, port_);
  ASSERT_TRUE(flow);
  ASSERT_TRUE(poll_until(*flow, is<LoggedOut>));
  logs_.clear();
  flow->start_login();
  // The status changes inside start_login() itself, before any poll.
  EXPECT_TRUE(is<LoggingIn>(*flow));
  ASSERT_TRUE(poll_until(*flow, is<LoggedIn>));
  EXPECT_EQ(flow->access_token(), "fresh");
  // The browser runs alongside the flow, so its page is complete only after this join, not as soon
  // as the flow is logged in.
  host->join_browsers();
  EXPECT_EQ(host->pages(), std::vector<std::string>{"<html>done</html>"});

  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> keys;
  for (const Json& pair : requests[0]["query"]) keys.push_back(pair[0]);
  EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge",
                                            "code_challenge_method", "redirect_uri", "scope", "audience"}));
  // The query has the same pair layout as a form, so it is wrapped under "form" to reuse the
  // helper.
  const Json query = form(Json{{"form", requests[0]["query"]}});
  EXPECT_EQ(query["scope"], "email offline_access openid profile");
  EXPECT_EQ(query["redirect_uri"], "http://localhost:" + std::to_string(port_));

  const Json exchange = form(requests[1]);
  EXPECT_EQ(requests[1]["content_type"], "application/x-www-form-urlencoded");
  std::vector<std::string> exchange_keys;
  for (const Json& pair : requests[1]["form"]) exchange_keys.push_back(pair[0]);
  EXPECT_EQ(exchange_keys,
            (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "code_verifier"}));
  EXPECT_EQ(exchange["grant_type"], "authorization_code");
  EXPECT_EQ(exchange["code"], "the-code");
  // OAuth requires the exchange to repeat the redirect address of the authorization request.
  EXPECT_EQ(exchange["redirect_uri"], query["redirect_uri"]);
  // Hashing the verifier again ties the exchange to this very login: a verifier from any other
  // attempt would give a different challenge.
  EXPECT_EQ(pkce_challenge(exchange["code_verifier"].get<std::string>()), query["code_challenge"].get<std::string>());
  // The answer named no scope: it grants what was asked, all four.
  EXPECT_EQ(web_flow_read_file(token_path_), R"({"access_token":"fresh","token_type":"bearer","refresh_token":"r2"})");
  EXPECT_TRUE(std::ranges::any_of(logs_.records(),
                                  [](const auto& record) { return record.message == "Opening tavik login page..."; }));
}

// The frame polls while the token endpoint stalls on the code exchange: no
// poll may wait for it, and the login still ends with the token it gives.
TEST_F(WebFlowTest, NoPollWaitsForAStallingTokenEndpoint) {
  Json stalled = answer(R"({"access_token":"slow","token_type":"bearer"})");
  stalled["delay"] = 1.5;
  FakeProvider provider(provider_config({stalled}));
  auto flow = refresh(false, host_for(provider), port_);
  ASSERT_TRUE(flow);
  ASSERT_TRUE(poll_until(*flow, is<LoggedOut>));
  flow->start_login();
  std::chrono::steady_clock::duration longest{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Written out instead of using poll_until because each poll has to be timed on its own, without
  // the sleep between polls.
  while (!is<LoggedIn>(*flow) && std::chrono::steady_clock::now() < deadline) {
    const auto start = std::chrono::steady_clock::now();
    flow->poll();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(is<LoggedIn>(*flow));
  EXPECT_EQ(flow->access_token(), "slow");
  // An exchange on the polling thread takes the whole 1.5 s stall; half of it
  // leaves room for a loaded or sanitized test machine.
  EXPECT_LT(longest, std::chrono::milliseconds(750))
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  EXPECT_EQ(web_flow_read_file(token_path_), R"({"access_token":"slow","token_type":"bearer"})");
}

TEST_F(WebFlowTest, TheNewTokenMustHoldEveryScopeTheStoredOneLacks) {
  struct Case {
    std::string name;
    std::string file;
    std::string granted;  // the answer's scope member
    std::optional<std::string> asked;
    bool accepted;
  };
  // In "lacking" the stored token has only email, so three scopes are asked for; the grant "email
  // openid" covers just openid and the login fails. In "nothing missing" no scope is asked for, so
  // a grant of email alone is enough.
  const Case cases[] = {
      {"lacking", R"({"access_token":"o","token_type":"bearer","scope":"email"})", "email openid",
       "offline_access openid profile", false},
      {"granted", R"({"access_token":"o","token_type":"bearer","scope":"email"})", "offline_access openid profile",
       "offline_access openid profile", true},
      {"nothing missing", R"({"access_token":"o","token_type":"bearer","scope":"email offline_access openid profile"})",
       "email", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider provider(
        provider_config({answer(R"({"access_token":"n","token_type":"bearer","scope":")" + c.granted + "\"}")}));
    web_flow_write_file(token_path_, c.file);
    auto flow = refresh(false, host_for(provider), port_);
    ASSERT_TRUE(flow);
    ASSERT_TRUE(poll_until(*flow, is<LoggedOut>));
    logs_.clear();
    flow->start_login();
    // Waits for the login to end either way, so a wrong outcome fails on the checks below rather
    // than by timeout.
    ASSERT_TRUE(poll_until(*flow, [](const WebFlow& f) { return !is<LoggingIn>(f); }));
    EXPECT_EQ(is<LoggedIn>(*flow), c.accepted);
    EXPECT_EQ(is<LoginFailed>(*flow), !c.accepted);
    // The stored tokens have no refresh token, so start-up sent nothing and the first request is
    // the authorization.
    const Json query = form(Json{{"form", provider.requests()[0]["query"]}});
    EXPECT_EQ(query.contains("scope"), c.asked.has_value());
    if (c.asked) {
      EXPECT_EQ(query["scope"], *c.asked);
    }
    if (c.accepted) {
      EXPECT_NE(web_flow_read_file(token_path_), c.file);
    } else {
      // The refused token must not replace the stored one.
      EXPECT_EQ(web_flow_read_file(token_path_), c.file);
      EXPECT_TRUE(std::ranges::any_of(logs_.records(), [](const auto& record) {
        return record.message ==
               "Token is missing required scopes\n - required {\"offline_access\", \"openid\", \"profile\"}\n"
               " - got: {\"email\", \"openid\"}";
      }));
    }
  }
}

TEST_F(WebFlowTest, ARefusedLoginFailsWithoutAToken) {
  // The good token answer is there to show that it is never fetched: without a code the flow has
  // to stop before the token endpoint.
  FakeProvider provider(provider_config({answer(R"({"access_token":"n","token_type":"bearer"})")}, true));
  auto flow = refresh(false, host_for(provider), port_);
  ASSERT_TRUE(flow);
  logs_.clear();
  flow->start_login();
  ASSERT_TRUE(poll_until(*flow, is<LoginFailed>));
  EXPECT_TRUE(token_requests(provider).empty());
  EXPECT_FALSE(std::filesystem::exists(token_path_));
  EXPECT_TRUE(std::ranges::any_of(logs_.records(), [](const auto& record) {
    return record.message == "Authorization code missing, PKCE verifier discarded" &&
           record.level == tavik_foundation::log::Level::Warn;
  }));
}

TEST_F(WebFlowTest, ASecondLoginCancelsTheFirstListener) {
  FakeProvider provider(provider_config({answer(R"({"access_token":"second","token_type":"bearer"})")}));
  // With this browser the addresses are recorded but not opened, so the test can visit them itself
  // in the order it wants.
  auto host = host_for(provider, TestHost::Browser::Nothing);
  auto flow = refresh(false, host, port_);
  ASSERT_TRUE(flow);
  flow->start_login();
  flow->start_login();
  const auto urls = host->urls();
  ASSERT_EQ(urls.size(), 2u);
  // Only the second login's listener holds the port: the first one's redirect goes unanswered.
  const auto first = tavik_foundation::testing::run_process({"curl", "-sS", "-L", "--max-time", "10", urls[0]});
  EXPECT_EQ(first.standard_output, "");
  flow->poll();
  // The stale visit must neither complete nor fail the login that replaced it.
  EXPECT_TRUE(is<LoggingIn>(*flow));
  const auto second = tavik_foundation::testing::run_process({"curl", "-sS", "-L", "--max-time", "10", urls[1]});
  EXPECT_EQ(second.standard_output, "<html>done</html>");
  ASSERT_TRUE(poll_until(*flow, is<LoggedIn>));
  EXPECT_EQ(flow->access_token(), "second");
}

TEST_F(WebFlowTest, ATokenIsRenewedBeforeItExpiresAndTheFlowLogsOutWhenItCannotBe) {
  const std::string stored =
      R"({"access_token":"a0","token_type":"bearer","refresh_token":"r0","scope":"email offline_access openid profile"})";
  {
    FakeProvider provider(
        provider_config({answer(R"({"access_token":"a1","token_type":"bearer","expires_in":1,"refresh_token":"r1"})"),
                         answer(R"({"access_token":"a2","token_type":"bearer","expires_in":3600})")}));
    web_flow_write_file(token_path_, stored);
    auto flow = refresh(false, host_for(provider), port_);
    ASSERT_TRUE(flow);
    ASSERT_TRUE(poll_until(*flow, is<LoggedIn>));
    EXPECT_EQ(flow->access_token(), "a1");
    // Waits on the token and not the status, since LoggedIn already holds with a1.
    ASSERT_TRUE(poll_until(*flow, [](const WebFlow& f) { return f.access_token() == "a2"; }));
    const auto requests = token_requests(provider);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(form(requests[1])["refresh_token"], "r1");
  }
  {
    FakeProvider provider(
        provider_config({answer(R"({"access_token":"a1","token_type":"bearer","expires_in":1})"), answer("{}", 400)}));
    web_flow_write_file(token_path_, stored);
    auto flow = refresh(false, host_for(provider), port_);
    ASSERT_TRUE(flow);
    ASSERT_TRUE(poll_until(*flow, is<LoggedIn>));
    ASSERT_TRUE(poll_until(*flow, is<LoggedOut>));
    EXPECT_EQ(token_requests(provider).size(), 2u);
  }
}

TEST_F(WebFlowTest, TheStartUpLoginRenewsOrRunsTheBrowserLoginAndWaits) {
  struct Case {
    std::string name;
    std::optional<std::string> file;
    Json config;
    // Absent when login() is expected to return an error instead of a flow.
    std::optional<std::string> token;
  };
  const Json fresh = answer(R"({"access_token":"fresh","token_type":"bearer"})");
  const Case cases[] = {
      {"renewed", R"({"access_token":"old","token_type":"bearer","refresh_token":"r"})", provider_config({fresh}),
       "fresh"},
      {"renewal refused, browser login", R"({"access_token":"old","token_type":"bearer","refresh_token":"r"})",
       provider_config({answer("{}", 400), fresh}), "fresh"},
      {"no file, browser login", std::nullopt, provider_config({fresh}), "fresh"},
      {"refused", std::nullopt, provider_config({fresh}, true), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider provider(c.config);
    std::filesystem::remove(token_path_);
    if (c.file) web_flow_write_file(token_path_, *c.file);
    // Nothing polls here: login() has to see the renewal or the browser login through before it
    // returns.
    auto flow = login(false, host_for(provider), port_);
    ASSERT_EQ(flow.has_value(), c.token.has_value());
    if (!flow) {
      EXPECT_EQ(flow.error().message, "Failed authenticating user through the webbrowser");
      continue;
    }
    EXPECT_FALSE(flow->has_config());
    EXPECT_EQ(flow->access_token(), c.token);
    // Only the start is compared because the renewed file goes on with the kept refresh token,
    // while the browser login's file has none.
    EXPECT_TRUE(web_flow_read_file(token_path_).starts_with(R"({"access_token":"fresh")"));
  }
}

TEST(SystemBrowserLoginHostTest, KeepsTheTokenInTheUserDataFolderAndShowsPagesInTheBrowser) {
  TempDir dir("tavik-oauth-host");
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied to a string at once, because the pointer from getenv may no longer be valid after
  // setenv changes the variable.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  std::vector<std::string> shown;
  SystemBrowserLoginHost host([&](const std::string& url) { shown.push_back(url); });
  const auto path = host.token_path();
  // Restored before the first check, so a failing expectation cannot leave the changed variable to
  // later tests.
  saved ? ::setenv("XDG_DATA_HOME", saved->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");

  EXPECT_EQ(path, dir.path() / "Vandrel" / "Tavik" / "orsane-auth-token.json");
  EXPECT_EQ(host.closing_page().size(), 76u);
  tavik_oauth::keys::kLoginBaseUrl.set("https://login.example");
  // The host was built before the key was set, so the address is looked up on each call rather
  // than kept from construction.
  EXPECT_EQ(host.base_url(), "https://login.example");
  // The key is shared state and goes back to its retail value for the tests that follow.
  tavik_oauth::keys::kLoginBaseUrl.set(tavik_oauth::keys::kLoginBaseUrl->retail());
  // The callback given to the constructor stands in for the real browser and must receive the
  // address unchanged, exactly once.
  host.open_url("https://login.example/authorize?x=1");
  EXPECT_EQ(shown, std::vector<std::string>{"https://login.example/authorize?x=1"});
}

}  // namespace
