/*
 * Talks to the highscore service on behalf of the signed-in user: fetches that user's submissions
 * and uploads runs. Both requests start from a copy of the token held under mutex_ and fail with
 * NotAuthenticated when there is none. Fetching also needs the user's id, which is decoded from
 * the token's payload. Transport, chunking and URL encoding are left to orsane_score_submission;
 * here its failures become StorageError values.
 */
#include "orsane_benchmark_storage/remote.hpp"

#include <array>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>
#include <orsane_highscore_api/submission_summary.hpp>
#include <orsane_score_submission/chunked.hpp>
#include <orsane_score_submission/http.hpp>
#include <tavik_profiler/profiler.hpp>

namespace orsane_benchmark_storage {
namespace {

namespace submission = orsane_score_submission;

constexpr std::string_view kAlreadySubmitted = "Results have already been submitted.";

// Keeps a profiler scope open for the lifetime of the object, so early returns close it as well.
class RemoteProfileScope {
 public:
  explicit RemoteProfileScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~RemoteProfileScope() { tavik_profiler::close_scope(handle_); }
  RemoteProfileScope(const RemoteProfileScope&) = delete;
  RemoteProfileScope& operator=(const RemoteProfileScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

// The URL-safe alphabet without padding; "=" and any other byte are refused,
// as are leftover bits that a canonical encoder would not produce.
std::optional<std::string> decode_base64url(std::string_view text) {
  // Four characters carry three bytes. Two or three left over still carry one or two, but a single
  // one holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '-') value = 62;
    if (c == '_') value = 63;
    if (value < 0) return std::nullopt;
    // Earlier bits drift out at the top, which is harmless for an unsigned value: only the lowest
    // `bits` bits are still waiting for output.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // For "QQ" both values are 16, so the buffer is 16 * 64 + 16 = 1040 with 12 bits. Shifting by
    // the remaining 4 gives 65, the letter "A".
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // The unused low bits must be zero. "QQ" leaves 0000 and passes; "QR" would decode to the same
  // byte but leaves 0001 and is refused.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

// Splits the token at its dots, decodes the middle one of exactly three parts and returns its
// "sub" claim. Whatever goes wrong, the caller gets the same error without detail.
std::expected<std::string, StorageError> user_id_from_token(std::string_view token) {
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = token.find('.', start);
    // Stops at a fourth part before it would be stored past the end of the array.
    if (count == parts.size()) return std::unexpected(StorageError::user_id_from_token());
    parts[count++] = token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return std::unexpected(StorageError::user_id_from_token());
  const std::optional<std::string> payload = decode_base64url(parts[1]);
  if (!payload) return std::unexpected(StorageError::user_id_from_token());
  // With exceptions off, malformed JSON gives a discarded value, which the object check below
  // rejects.
  const nlohmann::json claims = nlohmann::json::parse(*payload, nullptr, /*allow_exceptions=*/false);
  if (!claims.is_object()) return std::unexpected(StorageError::user_id_from_token());
  const auto sub = claims.find("sub");
  if (sub == claims.end() || !sub->is_string()) return std::unexpected(StorageError::user_id_from_token());
  return sub->get<std::string>();
}

void BenchmarkStorageRemote::set_token(std::optional<std::string> token) {
  // Declared outside the locked block so that the old token is destroyed after the mutex is
  // released.
  std::optional<std::string> previous;
  {
    std::unique_lock lock(mutex_);
    previous = std::exchange(token_, std::move(token));
  }
}

// Hands out a copy, so no lock is held during a network request and a concurrent set_token() does
// not affect one already under way.
std::expected<std::string, StorageError> BenchmarkStorageRemote::token() const {
  std::shared_lock lock(mutex_);
  if (!token_) return std::unexpected(StorageError::not_authenticated());
  return *token_;
}

std::expected<std::vector<BenchmarkListingEntry>, StorageError> BenchmarkStorageRemote::fetch_submissions() const {
  static const tavik_profiler::ScopeId scope = tavik_profiler::register_scope("fetch_submissions", __FILE__, __LINE__);
  const RemoteProfileScope profile(scope);

  auto token = this->token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto user_id = user_id_from_token(*token);
  if (!user_id) return std::unexpected(std::move(user_id.error()));
  // The id comes from outside: it enters the path as one encoded segment.
  auto segment = submission::encode_id_segment(*user_id);
  if (!segment) return std::unexpected(StorageError::user_id_from_token());

  const std::string base = submission::api_base_url();
  // Must stay ahead of the Authorization header: the token is attached only after the destination
  // has been accepted.
  if (auto allowed = submission::check_token_destination(base); !allowed) {
    return std::unexpected(StorageError::fetch_submissions(allowed.error()));
  }
  submission::HttpRequest request;
  request.method = submission::HttpRequest::Method::Get;
  request.url = base + "/v0/user-submissions/" + *segment;
  request.headers.emplace_back("Authorization", submission::bearer(*token));
  auto reply = submission::send(request);
  if (!reply) return std::unexpected(StorageError::fetch_submissions(reply.error().to_string()));

  auto summaries = orsane_highscore_api::SubmissionSummary::list_from_json(reply->body);
  if (!summaries) return std::unexpected(StorageError::parse_response(summaries.error().to_string()));
  std::vector<BenchmarkListingEntry> entries;
  for (const auto& summary : *summaries) {
    // Summaries that name no variant are dropped without failing the whole fetch.
    if (auto entry = entry_from_summary(summary)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::expected<orsane_highscore_api::SubmitResponse, StorageError> BenchmarkStorageRemote::submit(
    std::span<const std::uint8_t> run, const submission::Sleep& sleep) const {
  static const tavik_profiler::ScopeId scope = tavik_profiler::register_scope("submit", __FILE__, __LINE__);
  const RemoteProfileScope profile(scope);

  auto token = this->token();
  if (!token) return std::unexpected(std::move(token.error()));
  auto response = submission::submit_chunked(*token, run, sleep);
  if (!response) {
    const auto& http = response.error().http_error();
    // Stays empty when the failure carries no HTTP error or that error has no status code.
    const std::optional<std::uint16_t> status = http ? http->status_code() : std::nullopt;
    // A 409 gets a fixed, readable text in place of the raw error. The status is passed on as
    // well, so callers can tell this case without comparing strings.
    std::string text = status == 409 ? std::string(kAlreadySubmitted) : response.error().to_string();
    return std::unexpected(StorageError::submit(std::move(text), status));
  }
  return std::move(*response);
}

}  // namespace orsane_benchmark_storage
