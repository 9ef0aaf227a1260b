/*
 * Checks what the web login sends and how it judges the answers: settings and endpoints, PKCE
 * values, the authorization URL, the form bodies of token requests and the rules for accepting a
 * token. Many tests call the functions directly on tables of inputs, with configurations made from
 * a TestHost. Two send a real request to a FakeProvider and then inspect what it recorded or what
 * was logged. The client identifier comes from a process-wide toggle and log capture is shared
 * too, so a test that changes the toggle restores it and one that reads the log clears it first.
 */
#include <gtest/gtest.h>

#include <tavik_feature_toggles/testing/registered_toggles.hpp>
#include <tavik_foundation/testing/log_capture.hpp>

#include <map>
#include <set>

#include "tavik_oauth/keys.hpp"
#include "tavik_oauth/testing/fake_provider.hpp"
#include "tavik_oauth/web_flow.hpp"

namespace {

using namespace tavik_oauth::web_flow;
using tavik_oauth::testing::TestHost;

TEST(LoginSettingsTest, TogglesAreRegisteredWithTheirDefaultsAndChangeOnlyLocally) {
  // Each row holds a toggle's id, its type name and its default. The default is written as a
  // quoted text, hence the quotes inside the raw string.
  const tavik_feature_toggles::testing::ExpectedToggle expected[] = {
      {"970adc394c749712", "std::string", R"("https://login.orsane.invalid")"},
      {"582d9ab1fccc15a0", "std::string", R"("Hf3NkT8wQa5RzC1mVb7YxE4pLd9GsJ2U")"},
      {"9c848b5fb332dc65", "std::string", R"("Zq7WnB4tXe1VyM5cLr8KpD2hGs6JuA3F")"},
      {"3252ab594ad35c4e", "std::string", R"("https://login.orsane.invalid")"},
  };
  // The mismatches come back as text, so a failure prints them; an empty text means that all rows
  // agree.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
  for (const auto& row : expected) {
    tavik_feature_toggles::global_feature_toggle_registry().with_toggle(row.id, [&](const auto* toggle) {
      // An ASSERT returns from the lambda alone: an unregistered toggle fails here without being
      // dereferenced, and the loop goes on with the next row.
      ASSERT_NE(toggle, nullptr);
      EXPECT_EQ(toggle->visibility(), tavik_feature_toggles::Visibility::LocalOnly) << row.id;
    });
  }
}

TEST(LoginSettingsTest, EndpointsAreTheBaseAddressWithTheirPathsAppended) {
  struct Case {
    std::string base;
    std::string error;  // empty: valid
    std::string authorize;
    std::string token;
  };
  // The paths are appended without normalising, so a base ending in a slash yields "//authorize".
  // A base without a scheme, the empty one included, is refused.
  const Case cases[] = {
      {"https://login.example", "", "https://login.example/authorize", "https://login.example/oauth/token"},
      {"https://login.example/", "", "https://login.example//authorize", "https://login.example//oauth/token"},
      {"login.example", "Invalid authorization endpoint URL", "", ""},
      {"", "Invalid authorization endpoint URL", "", ""},
  };
  for (const Case& c : cases) {
    const auto config = make_config(std::make_shared<TestHost>(c.base, "token.json"));
    // Stops the test on a disagreement, so the code below may rely on `config` holding a value
    // exactly when no error is expected.
    ASSERT_EQ(config.has_value(), c.error.empty()) << c.base;
    if (!config) {
      EXPECT_EQ(config.error().message, c.error);
      continue;
    }
    EXPECT_EQ(config->client->authorization_endpoint, c.authorize);
    EXPECT_EQ(config->client->token_endpoint, c.token);
    // The redirect address is the same for each base address in the table.
    EXPECT_EQ(config->client->redirect_uri, "http://localhost:36734");
    EXPECT_EQ(config->client->client_id, "Zq7WnB4tXe1VyM5cLr8KpD2hGs6JuA3F");
    EXPECT_TRUE(config->send_audience);
    // The vectors are compared in order, so the scopes must come out in this sequence.
    EXPECT_EQ(config->required_scopes, (std::vector<std::string>{"email", "offline_access", "openid", "profile"}));
  }
}

TEST(LoginSettingsTest, EachConfigurationReadsTheClientIdentifierWhenItIsMade) {
  auto host = std::make_shared<TestHost>("https://login.example", "token.json");
  const auto before = make_config(host);
  // Changes the toggle for the whole process. `before` already exists at this point and must keep
  // the old identifier.
  tavik_oauth::keys::kClientId.set("another-client");
  const auto after = make_config(host);
  // Restored ahead of the assertions, because a failing ASSERT_TRUE returns at once and would
  // leave "another-client" set for later tests.
  tavik_oauth::keys::kClientId.set(tavik_oauth::keys::kClientId->retail());
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->client->client_id, "Zq7WnB4tXe1VyM5cLr8KpD2hGs6JuA3F");
  EXPECT_EQ(after->client->client_id, "another-client");
}

TEST(PkceTest, ChallengeAndBase64url) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // No padding is written: "f" gives "Zg", not "Zg==". The bytes fb ff bf split into the six-bit
  // values 62, 63, 62, 63, which the URL alphabet writes as "-" and "_" instead of "+" and "/".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url(bytes), text);
}

// Has Python's urllib take the URL apart, so the encoding is checked by an independent decoder.
// The first pair has an empty name and holds the address without its query; the parameters follow
// in the order sent, blank ones included.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  const auto result = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c",
       "import sys,json,urllib.parse as u; p=u.urlsplit(sys.argv[1]);"
       "print(json.dumps([p.scheme+'://'+p.netloc+p.path, u.parse_qsl(p.query, keep_blank_values=True)]))",
       url});
  EXPECT_TRUE(result.succeeded()) << result.standard_error;
  const auto json = nlohmann::json::parse(result.standard_output);
  // A vector of pairs, unlike a map, keeps the order and any repeated name, so both show up in a
  // comparison.
  std::vector<std::pair<std::string, std::string>> pairs{{"", json[0].get<std::string>()}};
  for (const auto& pair : json[1]) pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  return pairs;
}

TEST(AuthorizationRequestTest, CarriesItsParametersInOrderWithAFreshStateAndVerifier) {
  const auto config = make_config(std::make_shared<TestHost>("https://login.example", "token.json"));
  ASSERT_TRUE(config);
  const AuthorizationRequest request = authorization_request(*config, {"offline_access", "profile"});
  // Unpadded base64url needs 22 characters for 16 bytes and 43 for 32 bytes; 43 is also the
  // shortest verifier that RFC 7636 allows.
  EXPECT_EQ(request.state.size(), 22u);
  EXPECT_EQ(request.pkce_verifier.size(), 43u);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The challenge is computed again from the returned verifier, which ties the two together: the
  // provider later compares the verifier with this challenge.
  EXPECT_EQ(query_pairs(request.url), (Pairs{{"", "https://login.example/authorize"},
                                             {"response_type", "code"},
                                             {"client_id", "Zq7WnB4tXe1VyM5cLr8KpD2hGs6JuA3F"},
                                             {"state", request.state},
                                             {"code_challenge", pkce_challenge(request.pkce_verifier)},
                                             {"code_challenge_method", "S256"},
                                             {"redirect_uri", "http://localhost:36734"},
                                             {"scope", "offline_access profile"},
                                             {"audience", "https://api.orsane-benchmark.invalid/"}}));
  // The decoded pairs cannot tell "+" from "%20", as both become a space, so the separator is
  // checked in the raw URL.
  EXPECT_NE(request.url.find("&scope=offline_access+profile&"), std::string::npos);

  // Without scopes the parameter is left out.
  const Pairs bare = query_pairs(authorization_request(*config, {}).url);
  EXPECT_EQ(std::ranges::count_if(bare, [](const auto& pair) { return pair.first == "scope"; }), 0);

  // A set drops duplicates, so 64 entries after 64 requests mean that no value was repeated.
  std::set<std::string> states;
  std::set<std::string> verifiers;
  for (int i = 0; i < 64; ++i) {
    const AuthorizationRequest next = authorization_request(*config, {});
    states.insert(next.state);
    verifiers.insert(next.pkce_verifier);
  }
  EXPECT_EQ(states.size(), 64u);
  EXPECT_EQ(verifiers.size(), 64u);
}

TEST(TokenRequestTest, FormBodies) {
  // The two empty texts are the endpoints, which do not appear in a body. The space in the
  // identifier must come out as "+".
  OAuthClient client{"cli ent", "", "", "http://localhost:36734"};
  // The plus sign in the code must become "%2B", since a bare "+" in a form is read back as a
  // space.
  EXPECT_EQ(authorization_code_body(client, "c/+d", "ver"),
            "grant_type=authorization_code&code=c%2F%2Bd&redirect_uri=http%3A%2F%2Flocalhost%3A36734"
            "&client_id=cli+ent&code_verifier=ver");
  // An unescaped "&" would end the refresh token after "r" and start a new field.
  EXPECT_EQ(refresh_token_body(client, "r&t", {"email", "openid"}),
            "grant_type=refresh_token&refresh_token=r%26t&client_id=cli+ent&scope=email+openid");
  // With no scopes the field is left out entirely rather than sent empty.
  EXPECT_EQ(refresh_token_body(client, "rt", {}), "grant_type=refresh_token&refresh_token=rt&client_id=cli+ent");
}

TEST(TokenRequestTest, AnAnswerIsATokenOnlyUnderEveryRule) {
  const std::string body = R"({"access_token":"a","token_type":"bearer"})";
  struct Case {
    std::uint16_t status;
    std::optional<std::string> content_type;
    std::string body;
    bool accepted;
  };
  // The content type is compared without regard to case and may be missing, but a parameter such
  // as a charset makes it a refusal. Status 201 is refused even with a good body, and so is a 200
  // whose JSON lacks the token's members.
  const Case cases[] = {
      {200, "application/json", body, true},
      {200, "Application/JSON", body, true},
      {200, std::nullopt, body, true},
      {200, "application/json; charset=utf-8", body, false},
      {200, "text/plain", body, false},
      {201, "application/json", body, false},
      {400, "application/json", R"({"error":"invalid_grant"})", false},
      {200, "application/json", "", false},
      {200, "application/json", "{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_token_answer(c.status, c.content_type, c.body).has_value(), c.accepted)
        << c.status << " " << c.content_type.value_or("(none)") << " " << c.body;
  }
}

TEST(TokenRequestTest, ARefusalSaysWhatTheErrorAnswerHolds) {
  // Longer than the 256 characters kept in a message, so the last case shows the cut and the "..."
  // after it.
  const std::string long_text(300, 'x');
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"error":"invalid_grant","error_description":"Unknown or invalid refresh token",)"
       R"("error_uri":"https://login.example/errors#grant"})",
       R"(the answer's status is 403: error "invalid_grant", "Unknown or invalid refresh token", )"
       "see https://login.example/errors#grant"},
      {R"({"error":"invalid_client"})", R"(the answer's status is 403: error "invalid_client")"},
      // Members that are not texts, and bodies that are no error answer, leave the status alone.
      {R"({"error":7,"error_description":null})", "the answer's status is 403"},
      {"<html>Forbidden</html>", "the answer's status is 403"},
      {R"(["invalid_grant"])", "the answer's status is 403"},
      {"", "the answer's status is 403"},
      // Control characters cannot start a log line of their own; a long text is cut.
      {R"({"error":"bad\n[ERROR] forged\u001b[31m"})",
       R"(the answer's status is 403: error "bad?[ERROR] forged?[31m")"},
      {R"({"error_description":")" + long_text + R"("})",
       R"(the answer's status is 403: ")" + std::string(256, 'x') + R"(...")"},
  };
  for (const Case& c : cases) {
    // Status and content type stay fixed, so differences between the messages come from the body
    // alone.
    const auto answer = read_token_answer(403, "application/json", c.body);
    ASSERT_FALSE(answer) << c.body;
    EXPECT_EQ(answer.error(), c.error) << c.body;
  }
}

TEST(TokenRequestTest, ARefusedRequestOverTheWireIsLoggedWithTheProvidersErrorAndNoSecret) {
  // The capture is held by reference and may contain records of earlier tests; clearing it lets
  // the whole list be compared below.
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  const nlohmann::json refusal = {
      {"status", 400},
      {"content_type", "application/json"},
      {"body", R"({"error":"invalid_grant","error_description":"The refresh token has expired",)"
               R"("error_uri":"https://login.example/doc"})"}};
  tavik_oauth::testing::FakeProvider provider(nlohmann::json{{"token_answers", nlohmann::json::array({refusal})}});
  const OAuthClient client{"id", "", provider.base_url() + "/oauth/token", "http://localhost:36734"};
  EXPECT_FALSE(request_token(client, refresh_token_body(client, "secret-refresh-token", {})));
  // A single request also shows that the refusal is not followed by a retry.
  ASSERT_EQ(provider.requests().size(), 1u);
  const std::vector<tavik_foundation::testing::CapturedRecord> expected{
      {tavik_foundation::log::Level::Warn, "tavik_oauth::web_flow",
       R"(The token request failed: the answer's status is 400: error "invalid_grant", )"
       R"("The refresh token has expired", see https://login.example/doc)"}};
  // Comparing the complete list rules out a further record, and the exact text shows that the
  // refresh token sent above is not in the log.
  EXPECT_EQ(logs.records(), expected);
}

TEST(TokenRequestTest, GoesOverTheWireAsAFormAndReadsTheContentTypeSent) {
  struct Case {
    nlohmann::json content_type;
    bool accepted;
  };
  // These rows repeat over HTTP what the direct table checks: letter case is ignored and a charset
  // parameter leads to a refusal.
  const Case cases[] = {{"application/JSON", true}, {nullptr, true}, {"application/json;charset=UTF-8", false}};
  for (const Case& c : cases) {
    nlohmann::json answer = {{"status", 200}, {"body", R"({"access_token":"a","token_type":"bearer"})"}};
    answer["content_type"] = c.content_type;
    // A new provider for each case starts with no recorded requests, so the count of one below
    // belongs to this case. The client is rebuilt along with it because it holds the provider's
    // address.
    tavik_oauth::testing::FakeProvider provider(nlohmann::json{{"token_answers", nlohmann::json::array({answer})}});
    const OAuthClient client{"id", "", provider.base_url() + "/oauth/token", "http://localhost:36734"};
    EXPECT_EQ(request_token(client, refresh_token_body(client, "rt", {})).has_value(), c.accepted) << c.content_type;
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["content_type"], "application/x-www-form-urlencoded");
    // The form is a list of pairs, so the order of the fields is checked too, and the absence of a
    // scope field with it.
    EXPECT_EQ(requests[0]["form"], nlohmann::json::parse(R"([["grant_type","refresh_token"],["refresh_token","rt"],)"
                                                         R"(["client_id","id"]])"));
  }
}

}  // namespace
