#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <nlohmann/json.hpp>

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_http_client/http_client.hpp>

#include <algorithm>
#include <array>
#include <memory>

#include "tavik_oauth/keys.hpp"
#include "tavik_oauth/web_flow.hpp"

namespace tavik_oauth::web_flow {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// An absolute URL: a scheme and a host.
bool is_absolute_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  const bool has_host = host != nullptr && *host != '\0';
  curl_free(host);
  return has_host;
}

std::string random_base64url(std::size_t count) {
  std::string bytes(count, '\0');
  // Without random bytes the state and verifier would be guessable; no login may go on.
  TAVIK_ASSERT(RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) == 1,
               "the system's random source failed");
  return base64url(bytes);
}

bool stays_in_form(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// application/x-www-form-urlencoded: a space is "+", every byte but
// letters, digits and "*-._" is %XX.
std::string form_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (stays_in_form(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string_view, std::string>>;

std::string form(const Pairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(key);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

std::string join_scopes(const std::vector<std::string>& scopes) { return fmt::format("{}", fmt::join(scopes, " ")); }

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A member of a provider's error answer as it may go into a log line: control
// characters become "?", and a long text is cut after 256 bytes.
std::string printable_member(std::string_view text) {
  constexpr std::size_t kMaxMemberBytes = 256;
  std::size_t end = std::min(text.size(), kMaxMemberBytes);
  if (end < text.size()) {
    // Not inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out(text.substr(0, end));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (end < text.size()) out += "...";
  return out;
}

// What a refused token request says: its status, then the error answer's
// `error`, `error_description` and `error_uri` when the body has them.
std::string refusal_text(std::uint16_t status, std::string_view body) {
  std::string text = fmt::format("the answer's status is {}", status);
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return text;
  const auto member = [&](const char* name) -> std::optional<std::string> {
    const auto found = answer.find(name);
    if (found == answer.end() || !found->is_string()) return std::nullopt;
    return printable_member(found->get_ref<const std::string&>());
  };
  std::vector<std::string> parts;
  if (auto error = member("error")) parts.push_back(fmt::format("error \"{}\"", *error));
  if (auto description = member("error_description")) parts.push_back(fmt::format("\"{}\"", *description));
  if (auto uri = member("error_uri")) parts.push_back(fmt::format("see {}", *uri));
  if (!parts.empty()) text += fmt::format(": {}", fmt::join(parts, ", "));
  return text;
}

}  // namespace

std::expected<WebFlowConfig, WebFlowError> make_config(std::shared_ptr<LoginHost> host, std::uint16_t redirect_port) {
  auto client = std::make_shared<OAuthClient>();
  client->client_id = keys::kClientId.get();
  const std::string base = host->base_url();
  client->authorization_endpoint = base + "/authorize";
  if (!is_absolute_url(client->authorization_endpoint)) {
    return std::unexpected(WebFlowError{"Invalid authorization endpoint URL"});
  }
  client->token_endpoint = base + "/oauth/token";
  if (!is_absolute_url(client->token_endpoint)) return std::unexpected(WebFlowError{"Invalid token endpoint URL"});
  client->redirect_uri = fmt::format("http://localhost:{}", redirect_port);
  if (!is_absolute_url(client->redirect_uri)) return std::unexpected(WebFlowError{"Invalid redirect URL"});

  WebFlowConfig config;
  config.send_audience = true;
  config.client = std::move(client);
  config.required_scopes = default_required_scopes();
  config.host = std::move(host);
  config.redirect_port = redirect_port;
  return config;
}

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    if (rest == 2) out += kAlphabet[(group >> 6) & 63];
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

AuthorizationRequest authorization_request(const WebFlowConfig& config, const std::vector<std::string>& scopes) {
  AuthorizationRequest request;
  request.state = random_base64url(16);
  request.pkce_verifier = random_base64url(32);
  Pairs pairs{{"response_type", "code"},         {"client_id", config.client->client_id},
              {"state", request.state},          {"code_challenge", pkce_challenge(request.pkce_verifier)},
              {"code_challenge_method", "S256"}, {"redirect_uri", config.client->redirect_uri}};
  if (!scopes.empty()) pairs.emplace_back("scope", join_scopes(scopes));
  if (config.send_audience) pairs.emplace_back("audience", std::string(keys::kAudience));
  const std::string& endpoint = config.client->authorization_endpoint;
  request.url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + form(pairs);
  return request;
}

std::string authorization_code_body(const OAuthClient& client, std::string_view code, std::string_view verifier) {
  return form({{"grant_type", "authorization_code"},
               {"code", std::string(code)},
               {"redirect_uri", client.redirect_uri},
               {"client_id", client.client_id},
               {"code_verifier", std::string(verifier)}});
}

std::string refresh_token_body(const OAuthClient& client, std::string_view refresh_token,
                               const std::vector<std::string>& scopes) {
  Pairs pairs{
      {"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}, {"client_id", client.client_id}};
  if (!scopes.empty()) pairs.emplace_back("scope", join_scopes(scopes));
  return form(pairs);
}

std::expected<TokenRecord, std::string> read_token_answer(std::uint16_t status,
                                                          const std::optional<std::string>& content_type,
                                                          std::string_view body) {
  if (status != 200) return std::unexpected(refusal_text(status, body));
  if (content_type && ascii_lower(*content_type) != "application/json") {
    return std::unexpected(std::string("the answer is not application/json"));
  }
  if (body.empty()) return std::unexpected(std::string("the answer is empty"));
  return parse_token(body);
}

std::optional<TokenRecord> request_token(const OAuthClient& client, const std::string& form_body) {
  tavik_http_client::HttpRequest request;
  request.method = tavik_http_client::HttpRequest::Method::Post;
  request.url = client.token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = std::span(reinterpret_cast<const std::uint8_t*>(form_body.data()), form_body.size());
  tavik_http_client::HttpLimits limits;
  limits.overall_timeout = std::chrono::seconds(30);
  limits.max_reply_bytes = kMaxTokenBytes;
  limits.max_redirects = 0;
  const auto reply = tavik_http_client::send(request, limits);
  std::expected<TokenRecord, std::string> token;
  if (reply) {
    token = read_token_answer(reply->status, reply->content_type, reply->body);
  } else if (reply.error().kind() == tavik_http_client::HttpError::Kind::Status && reply.error().status_code()) {
    // A refusal (status 400 and above) carries its error answer in the body.
    token = read_token_answer(*reply.error().status_code(), std::nullopt, reply.error().reply_body().value_or(""));
  } else {
    return std::nullopt;
  }
  if (!token) {
    TAVIK_WARN("tavik_oauth::web_flow", "The token request failed: {}", token.error());
    return std::nullopt;
  }
  return std::move(*token);
}

}  // namespace tavik_oauth::web_flow
