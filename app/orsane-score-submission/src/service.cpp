/*
 * Provides the pieces around sending a result to the score service: its base address, the test an
 * address must pass before it gets the access token, the escaping of ids for URLs, the retry loop
 * and the texts for failures. A request that fails goes from submit_with_retries as an HttpError,
 * which can be wrapped in a ChunkedSubmitError and then in a SubmissionError whose to_string is
 * the final text. The two functions at the end read a SubmissionStatus and tell whether there is a
 * page to link to.
 */
#include "orsane_score_submission/service.hpp"

#include <fmt/format.h>

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <thread>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_score_submission {

TAVIK_LOCAL_FEATURE_TOGGLE(highscore_api_url, "e14bf977eb86b1d4", "https://api-dev.orsane.example");
// The value ends in the bare parameter name; result_page_link adds the "=" and the id.
TAVIK_LOCAL_FEATURE_TOGGLE(hall_of_fame_results_url, "2d546e72aaaf6480",
                           "https://www.orsane.example/hall-of-fame-results?id");

std::string api_base_url() { return highscore_api_url.get(); }

namespace {

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (is_unreserved(c)) {
      out += c;
    } else {
      // The cast to unsigned char comes first because a signed char would be sign-extended: the
      // byte 0xC3 must give %C3, not %FFFFFFC3.
      out += fmt::format("%{:02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

bool is_https_site_address(std::string_view address) {
  constexpr std::string_view kHttps = "https://";
  // Browsers read a backslash as a slash, so an address holding one could end its host at a
  // different place than the search below does.
  if (!address.starts_with(kHttps) || address.find_first_of("\\ ") != std::string_view::npos) return false;
  const std::string_view rest = address.substr(kHttps.size());
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return !host.empty() && host.find('@') == std::string_view::npos;
}

std::expected<void, std::string> check_token_destination(std::string_view base_url) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  const bool https = base_url.starts_with(kHttps);
  if (!https && !base_url.starts_with(kHttp)) {
    return std::unexpected(fmt::format("the service address {} is not an http(s) address", base_url));
  }
  const std::string_view rest = base_url.substr(https ? kHttps.size() : kHttp.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information would let an address read as one host and go to another.
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    return std::unexpected(fmt::format("the service address {} has no plain host", base_url));
  }
  // Must stay below the check for '@', which holds for https addresses too.
  if (https) return {};
  // An IPv6 host has colons of its own, so its port is looked for after the bracket. "[::1]:9000"
  // finds "]:" at 4 and keeps 5 characters, "[::1]"; "localhost:80" is cut at its last colon.
  const std::size_t port = authority.starts_with('[') ? authority.find("]:") : authority.rfind(':');
  const std::string_view host =
      port == std::string_view::npos ? authority : authority.substr(0, authority.starts_with('[') ? port + 1 : port);
  if (is_loopback_host(host)) return {};
  return std::unexpected(fmt::format(
      "the access token is only sent over https (plain http only to a loopback address), not to {}", base_url));
}

std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

// Refuses an id that cannot stand as one path segment and escapes the rest, so "a/b" becomes
// "a%2Fb" and adds no path level.
std::expected<std::string, std::string> encode_id_segment(std::string_view id) {
  constexpr std::size_t kMaxIdBytes = 128;
  if (id.empty()) return std::unexpected(std::string("the id is empty"));
  if (id.size() > kMaxIdBytes) return std::unexpected(fmt::format("the id is longer than {} bytes", kMaxIdBytes));
  // Dots are unreserved and pass percent_encode unchanged, so these two would still act as path
  // steps.
  if (id == "." || id == "..") return std::unexpected(fmt::format("the id `{}` is a path step", id));
  for (const char c : id) {
    // Bytes above 0x7F are refused whether char is signed or not: they are either negative and
    // below the space, or greater than '~'.
    if (c <= ' ' || c > '~')
      return std::unexpected(std::string("the id holds a character that is not printable ASCII"));
  }
  return percent_encode(id);
}

void sleep_for_real(std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }

// Makes up to four attempts, with waits of 1, 2 and 4 seconds between them. It blocks its caller
// through the given sleep, which lets tests replace the real wait.
std::expected<HttpReply, HttpError> submit_with_retries(const HttpRequest& request, const Sleep& sleep) {
  constexpr int kAttempts = 4;
  std::optional<HttpError> last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) {
      // The shift needs attempt to be at least 2, which the condition above ensures.
      const std::chrono::seconds wait(1LL << (attempt - 2));
      TAVIK_WARN(kLogTarget, "Retrying request (attempt {}/{}), waiting {}s", attempt, kAttempts, wait.count());
      sleep(wait);
    }
    auto reply = send(request);
    if (reply) return reply;
    // A status means the service has answered, so the request is not repeated; other kinds of
    // error are.
    if (reply.error().kind() == HttpError::Kind::Status) return std::unexpected(std::move(reply.error()));
    TAVIK_WARN(kLogTarget, "Transient error: {}", reply.error().to_string());
    last_error = std::move(reply.error());
  }
  TAVIK_ASSERT(last_error.has_value(), "at least one attempt was made");
  return std::unexpected(std::move(*last_error));
}

ChunkedSubmitError ChunkedSubmitError::network(HttpError error) {
  return ChunkedSubmitError(Kind::NetworkError, std::move(error), {}, {});
}

// Leaves http_ empty, so code that reads it has to look at the kind first, as to_string does.
ChunkedSubmitError ChunkedSubmitError::other(std::string context, std::string cause) {
  return ChunkedSubmitError(Kind::Other, std::nullopt, std::move(context), std::move(cause));
}

std::string ChunkedSubmitError::to_string() const {
  return kind_ == Kind::NetworkError ? http_->to_string() : context_;
}

// Unlike to_string, this also gives the cause of an Other error.
std::string ChunkedSubmitError::debug_string() const {
  if (kind_ == Kind::NetworkError) return fmt::format("NetworkError({})", http_->to_string());
  return fmt::format("Other({}: {})", context_, cause_);
}

SubmissionError SubmissionError::file_read_failed(std::string path, std::string error) {
  return SubmissionError(Kind::FileReadFailed, std::move(path), std::move(error), std::nullopt);
}

SubmissionError SubmissionError::submission_failed(ChunkedSubmitError error) {
  return SubmissionError(Kind::SubmissionFailed, {}, {}, std::move(error));
}

SubmissionError SubmissionError::result_retrieval_failed(std::string error) {
  return SubmissionError(Kind::ResultRetrievalFailed, {}, std::move(error), std::nullopt);
}

std::string SubmissionError::to_string() const {
  switch (kind_) {
    case Kind::FileReadFailed: return fmt::format("Could not read {}, error {}", path_, error_);
    case Kind::SubmissionFailed: {
      const std::optional<HttpError>& http = submit_->http_error();
      // A 409 gets its own text because the results are already there; other statuses fall through
      // to the general message.
      if (http && http->kind() == HttpError::Kind::Status && http->status_code() == 409) {
        return "Results have already been submitted.";
      }
      return "Could not submit results, error: " + submit_->to_string();
    }
    case Kind::ResultRetrievalFailed: return "Could not parse server response, error " + error_;
  }
  return {};
}

std::optional<std::string> result_page_link(const SubmissionStatus& status) {
  return status.read([](const SubmissionStatus::State& state) -> std::optional<std::string> {
    const auto* submitted = std::get_if<SubmissionStatus::Submitted>(&state);
    if (submitted == nullptr || submitted->submission_id.empty()) return std::nullopt;
    const std::string base = hall_of_fame_results_url.get();
    if (!is_https_site_address(base)) return std::nullopt;
    // Escaping keeps the id inside its parameter: "a&b" becomes "a%26b" and cannot start a second
    // one.
    return base + "=" + percent_encode(submitted->submission_id);
  });
}

// True for a failure and also for a submission that was accepted with an empty id, since neither
// has a page to show. A pending one gives false.
bool submission_done_without_result(const SubmissionStatus& status) {
  return status.read([](const SubmissionStatus::State& state) {
    if (std::holds_alternative<SubmissionStatus::Failed>(state)) return true;
    const auto* submitted = std::get_if<SubmissionStatus::Submitted>(&state);
    return submitted != nullptr && submitted->submission_id.empty();
  });
}

}  // namespace orsane_score_submission
