/*
 * Reads, creates and answers challenges on the score service. Each public method takes the base
 * address once and builds the path; the two POSTs then go through `post_json`, which checks the
 * address before the token is put in a header. All of them end in `exchange`, which sends once,
 * without a retry, and returns either the decoded record or a `ChallengeApiError`. Nothing is kept
 * between calls.
 */
#include "orsane_score_submission/challenge_api.hpp"

#include <fmt/format.h>

#include <tavik_foundation/utf8.hpp>

#include <orsane_highscore_api/record_json.hpp>

#include "orsane_score_submission/service.hpp"

namespace orsane_score_submission {

namespace hs = orsane_highscore_api;
namespace rj = orsane_highscore_api::record_json;

namespace {

// Joins the call operators of several lambdas into one overload set, so `std::visit` picks by the
// case's type and a case without a matching lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Malformed sequences become U+FFFD, as the screens show the body as text.
std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t index = 0;
  // Nothing else in the loop moves `index`, so it ends only if `decode_code_point` advances it for
  // a malformed sequence too.
  while (index < bytes.size()) {
    const std::size_t start = index;
    if (tavik_foundation::decode_code_point(bytes, index)) {
      text.append(bytes.substr(start, index - start));
    } else {
      text += "\xEF\xBF\xBD";
    }
  }
  return text;
}

// The most of a refusal's body that an error shows.
constexpr std::size_t kShownBodyBytes = 1024;

// A refusal's body as the screens show it: valid UTF-8, at most
// `kShownBodyBytes` (cut at a character's start), control characters as spaces.
std::string shown_body(std::string_view bytes) {
  // The 4 extra bytes let a character that crosses the limit decode whole, so the cut below drops
  // it instead of leaving a U+FFFD. With a 3-byte character after 1023 valid bytes, `end` starts
  // at 1024, meets a continuation byte and steps back to 1023.
  std::string text = lossy_utf8(bytes.substr(0, kShownBodyBytes + 4));
  std::size_t end = std::min(text.size(), kShownBodyBytes);
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  text.resize(end);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return text;
}

ChallengeApiError invalid(std::string reason) {
  return ChallengeApiError(ChallengeApiError::InvalidRequest{std::move(reason)});
}

// Sorts a failure by how far the call got: a transport failure is `Network`, an error status is
// `Api`, and a body that cannot be read or decoded is `Parse`. Only `Parse` carries `context`.
template <class Reply>
std::expected<Reply, ChallengeApiError> exchange(const HttpRequest& request, std::string_view context) {
  auto reply = send(request);
  if (!reply) {
    HttpError& error = reply.error();
    switch (error.kind()) {
      case HttpError::Kind::Transport:
        return std::unexpected(ChallengeApiError(ChallengeApiError::Network{std::move(error)}));
      case HttpError::Kind::Status: {
        const std::optional<std::string>& body = error.reply_body();
        return std::unexpected(ChallengeApiError(
            ChallengeApiError::Api{*error.status_code(), body ? shown_body(*body) : std::string("Unknown error")}));
      }
      case HttpError::Kind::Body:
        return std::unexpected(ChallengeApiError(ChallengeApiError::Parse{std::string(context), error.to_string()}));
    }
  }
  auto record = rj::from_json<Reply>(reply->body);
  if (!record) {
    return std::unexpected(
        ChallengeApiError(ChallengeApiError::Parse{std::string(context), record.error().to_string()}));
  }
  return std::move(*record);
}

// A POST with a JSON body and the token, to an address allowed to receive it.
template <class Reply, class Body>
std::expected<Reply, ChallengeApiError> post_json(const std::string& base, std::string_view path,
                                                  std::string_view access_token, const Body& body,
                                                  std::string_view context) {
  // Runs before the header is built, so a refused address is sent nothing and the caller gets
  // `InvalidRequest`.
  if (auto allowed = check_token_destination(base); !allowed) return std::unexpected(invalid(allowed.error()));
  // The request only views these bytes, so the string must stay alive until `exchange` returns.
  const std::string json = rj::to_json(body);
  const HttpRequest request{HttpRequest::Method::Post,
                            base + std::string(path),
                            {{"Authorization", bearer(access_token)}, {"Content-Type", "application/json"}},
                            {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}};
  return exchange<Reply>(request, context);
}

}  // namespace

// For `Parse` only the context is shown; the underlying cause stays in the error value.
std::string ChallengeApiError::to_string() const {
  return std::visit(Overloaded{
                        [](const Network& e) { return "Network error: " + e.error.to_string(); },
                        [](const Api& e) { return fmt::format("API error: {} - {}", e.status, e.message); },
                        [](const Parse& e) { return "Parse error: " + e.context; },
                        [](const InvalidRequest& e) { return "Invalid request: " + e.reason; },
                    },
                    case_);
}

// Sends no token, so the address needs no token check; a refused id returns before any request.
std::expected<hs::GetChallengeResponse, ChallengeApiError> ChallengeApi::get_challenge(std::string_view challenge_id) {
  const std::string base = api_base_url();
  auto segment = encode_id_segment(challenge_id);
  if (!segment) return std::unexpected(invalid("challenge id: " + segment.error()));
  const HttpRequest request{HttpRequest::Method::Get, base + "/v1/challenges/" + *segment, {}, {}};
  return exchange<hs::GetChallengeResponse>(request, "Failed to parse get challenge response");
}

std::expected<hs::CreateChallengeResponse, ChallengeApiError> ChallengeApi::create_challenge(
    std::string_view access_token, std::string_view score_id, hs::WinCondition win_condition,
    hs::ChallengeDuration duration) {
  const hs::CreateChallengeRequest body{std::string(score_id), win_condition, duration};
  return post_json<hs::CreateChallengeResponse>(api_base_url(), "/v1/challenges", access_token, body,
                                                "Failed to parse create challenge response");
}

std::expected<hs::SubmitChallengeResponseResult, ChallengeApiError> ChallengeApi::submit_challenge_response(
    std::string_view access_token, std::string_view challenge_id, std::string_view score_id) {
  const std::string base = api_base_url();
  // Encoding keeps the id to one path segment: an id "a/b" enters as "a%2Fb" and cannot reach
  // another path. The score id travels in the JSON body and needs no such step.
  auto segment = encode_id_segment(challenge_id);
  if (!segment) return std::unexpected(invalid("challenge id: " + segment.error()));
  const hs::SubmitChallengeResponseRequest body{std::string(score_id)};
  return post_json<hs::SubmitChallengeResponseResult>(base, "/v1/challenges/" + *segment + "/responses", access_token,
                                                      body, "Failed to parse submit challenge response");
}

}  // namespace orsane_score_submission
