#pragma once
// The client side of the score service's challenge operations: fetch one
// challenge, create one from a submitted score, answer one with another score.
// Each is one blocking request, sent once, whose reply becomes a typed record
// or a `ChallengeApiError` with the text the screens show. Stateless; any
// thread may call, several at once.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <orsane_highscore_api/challenge.hpp>

#include "orsane_score_submission/http.hpp"

namespace orsane_score_submission {

class ChallengeApiError {
 public:
  struct Network {
    HttpError error;  // a transport failure
  };
  struct Api {
    std::uint16_t status = 0;
    std::string message;  // the reply body, or "Unknown error" when it could not be read
  };
  struct Parse {
    std::string context;  // the operation's context message
    std::string cause;    // the reader's error, not shown
  };
  // The request was not sent: an id of the wrong form, or an address that may
  // not receive the access token.
  struct InvalidRequest {
    std::string reason;
  };
  using Case = std::variant<Network, Api, Parse, InvalidRequest>;

  explicit ChallengeApiError(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }

  // "Network error: <e>", "API error: <status> - <message>", "Parse error:
  // <context>", "Invalid request: <reason>".
  std::string to_string() const;

 private:
  Case case_;
};

class ChallengeApi {
 public:
  static std::expected<orsane_highscore_api::GetChallengeResponse, ChallengeApiError> get_challenge(
      std::string_view challenge_id);
  static std::expected<orsane_highscore_api::CreateChallengeResponse, ChallengeApiError> create_challenge(
      std::string_view access_token, std::string_view score_id, orsane_highscore_api::WinCondition win_condition,
      orsane_highscore_api::ChallengeDuration duration);
  static std::expected<orsane_highscore_api::SubmitChallengeResponseResult, ChallengeApiError>
  submit_challenge_response(std::string_view access_token, std::string_view challenge_id, std::string_view score_id);
};

}  // namespace orsane_score_submission
