#pragma once
// The request layer of the score-service client: where requests go (the
// `highscore_api_url` development setting, read afresh for every request), who
// may receive the access token, how outside identifiers enter a path, how an
// upload request is retried, and the errors of a submission with the words the
// user sees. Used by the chunked upload, the challenge calls and the remote run
// store. Stateless apart from the two settings; any thread may call.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tavik_feature_toggles/development_feature_toggle.hpp>

#include "orsane_score_submission/http.hpp"
#include "orsane_score_submission/submission_status.hpp"

namespace orsane_score_submission {

// Base address of the score-service API (scheme and host, no trailing slash);
// every path is appended to it as it stands.
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> highscore_api_url;  // e14bf977eb86b1d4
// The public result page, ending in "?id"; a result's link appends "=" and its id.
extern constinit const tavik_feature_toggles::FeatureToggle<std::string> hall_of_fame_results_url;  // 2d546e72aaaf6480

inline constexpr std::string_view kLogTarget = "orsane_score_submission";

// The current base address, copied under the setting's read lock.
std::string api_base_url();

// The bearer token is only sent over https, and over plain http only to a
// loopback address (a local test service). Returns why `base_url` may not
// receive it. Requests are built as base + path and redirects are never
// followed, so the token only reaches the host of the base address.
std::expected<void, std::string> check_token_destination(std::string_view base_url);

// `text` with every byte but letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

// Whether a page address the browser is given lies on an https site: it
// starts with "https://" and its host part (up to the first "/", "?" or
// "#") is not empty and holds no user part ("@"); no backslash or space
// anywhere, which a browser could read as another host.
bool is_https_site_address(std::string_view address);

// "Bearer " + token.
std::string bearer(std::string_view token);

// An identifier from outside (a challenge id from a link or a reply) as one
// path segment: percent-encoded except for letters, digits and "-._~". Ids
// that cannot be a service identifier are refused: empty, longer than 128
// bytes, "." or "..", or holding anything but printable ASCII.
std::expected<std::string, std::string> encode_id_segment(std::string_view id);

// How the retry rule waits; tests pass one that only records.
using Sleep = std::function<void(std::chrono::seconds)>;
void sleep_for_real(std::chrono::seconds duration);

// Sends a POST up to 4 times: an error status is returned at once, a transport
// failure is logged and retried after 1, 2 and 4 seconds, and after the fourth
// the last transport error is returned.
std::expected<HttpReply, HttpError> submit_with_retries(const HttpRequest& request, const Sleep& sleep);

// The error of a chunked upload.
class ChunkedSubmitError {
 public:
  enum class Kind : std::uint8_t { NetworkError, Other };

  static ChunkedSubmitError network(HttpError error);
  // A context message over the cause's text.
  static ChunkedSubmitError other(std::string context, std::string cause);

  Kind kind() const { return kind_; }
  // The client's error of a `NetworkError`.
  const std::optional<HttpError>& http_error() const { return http_; }
  const std::string& cause() const { return cause_; }

  // The client's text for `NetworkError`, the outermost context for `Other`.
  std::string to_string() const;
  // "NetworkError(...)" or "Other(context: cause)".
  std::string debug_string() const;

 private:
  ChunkedSubmitError(Kind kind, std::optional<HttpError> http, std::string context, std::string cause)
      : kind_(kind), http_(std::move(http)), context_(std::move(context)), cause_(std::move(cause)) {}

  Kind kind_;
  std::optional<HttpError> http_;
  std::string context_;
  std::string cause_;
};

// The error of a whole submission as the application reports it.
class SubmissionError {
 public:
  enum class Kind : std::uint8_t { FileReadFailed, SubmissionFailed, ResultRetrievalFailed };

  static SubmissionError file_read_failed(std::string path, std::string error);
  static SubmissionError submission_failed(ChunkedSubmitError error);
  static SubmissionError result_retrieval_failed(std::string error);

  Kind kind() const { return kind_; }

  // "Results have already been submitted." for a refusal with status 409;
  // otherwise "Could not read <path>, error <e>", "Could not submit results,
  // error: <e>" or "Could not parse server response, error <e>".
  std::string to_string() const;

 private:
  SubmissionError(Kind kind, std::string path, std::string error, std::optional<ChunkedSubmitError> submit)
      : kind_(kind), path_(std::move(path)), error_(std::move(error)), submit_(std::move(submit)) {}

  Kind kind_;
  std::string path_;
  std::string error_;
  std::optional<ChunkedSubmitError> submit_;
};

// The web link of a submitted result: the `hall_of_fame_results_url` value,
// "=" and the submission id, percent-encoded as a query value; nothing while
// the upload runs, when it ended without an id, or when the setting is not
// an address on an https site. Reads the setting while it
// holds the status lock (lock order: status, then setting).
std::optional<std::string> result_page_link(const SubmissionStatus& status);

// True when the submission has ended without an id: failed, or stored without
// a result page.
bool submission_done_without_result(const SubmissionStatus& status);

}  // namespace orsane_score_submission
