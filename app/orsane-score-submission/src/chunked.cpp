/*
 * Sends the run as views into the caller's bytes; only the last chunk is copied, into the end
 * request's body. The start reply gives the upload id, which is part of every later path, and the
 * first part id; each middle chunk adds one more id in sending order. Before each request
 * `token_base_url` reads and checks the address again, then `post_and_read` sends and decodes. The
 * first failure ends the call.
 */
#include "orsane_score_submission/chunked.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/profiler.hpp>

#include <orsane_highscore_api/record_json.hpp>

#include <algorithm>

namespace orsane_score_submission {

namespace rj = orsane_highscore_api::record_json;
using orsane_highscore_api::ChunkedSubmitPartResponse;
using orsane_highscore_api::ChunkedSubmitStartResponse;
using orsane_highscore_api::SubmitResponse;
using orsane_highscore_api::Uuid;

namespace {

// Closes the profiler scope on every way out of the block, early error returns included; it cannot
// be copied, so a handle is closed once.
class ProfileScope {
 public:
  explicit ProfileScope(tavik_profiler::ScopeId id) : handle_(tavik_profiler::open_scope(id)) {}
  ~ProfileScope() { tavik_profiler::close_scope(handle_); }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};

// `index * kChunkBytes` must not pass the end of `run`, or the subtraction wraps. For 70,000,000
// bytes, chunk 2 begins at 62,914,560 and holds the remaining 7,085,440; an empty run has an empty
// chunk 0.
std::span<const std::uint8_t> chunk(std::span<const std::uint8_t> run, std::size_t index) {
  const std::size_t begin = index * kChunkBytes;
  return run.subspan(begin, std::min(kChunkBytes, run.size() - begin));
}

HttpRequest upload_request(std::string url, const std::string& authorization, std::span<const std::uint8_t> body) {
  return HttpRequest{HttpRequest::Method::Post, std::move(url), {{"Authorization", authorization}}, body};
}

// The base address, read afresh for each request, when it may receive the token.
std::expected<std::string, ChunkedSubmitError> token_base_url() {
  // The string that was checked is the one returned, so a change of the setting in between cannot
  // slip in an unchecked address.
  std::string base = api_base_url();
  if (auto allowed = check_token_destination(base); !allowed) {
    return std::unexpected(ChunkedSubmitError::other("Refusing to send the access token", allowed.error()));
  }
  return base;
}

// Only the sending is retried. A reply that does not decode is returned at once as `Other` with
// `context`, while a failed request keeps its `HttpError`, and with it any status, as
// `NetworkError`.
template <class Reply>
std::expected<Reply, ChunkedSubmitError> post_and_read(const HttpRequest& request, const Sleep& sleep,
                                                       std::string_view context) {
  auto reply = submit_with_retries(request, sleep);
  if (!reply) return std::unexpected(ChunkedSubmitError::network(std::move(reply.error())));
  auto record = rj::from_json<Reply>(reply->body);
  if (!record) return std::unexpected(ChunkedSubmitError::other(std::string(context), record.error().to_string()));
  return std::move(*record);
}

}  // namespace

std::vector<std::uint8_t> end_body(const std::vector<Uuid>& part_ids, std::span<const std::uint8_t> tail) {
  std::string ids = "[";
  for (std::size_t i = 0; i < part_ids.size(); ++i) {
    if (i > 0) ids += ',';
    ids += '"' + part_ids[i].to_string() + '"';
  }
  ids += ']';
  // Without this check the cast below would silently shorten the length, and the ids could not be
  // told from the tail.
  TAVIK_ASSERT(ids.size() <= UINT32_MAX, "the part id list does not fit its length prefix");
  const auto length = static_cast<std::uint32_t>(ids.size());

  std::vector<std::uint8_t> body;
  body.reserve(4 + ids.size() + tail.size());
  // Low byte first, whatever the host's byte order: a length of 300 (0x12C) becomes 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<std::uint8_t>(length >> shift));
  body.insert(body.end(), ids.begin(), ids.end());
  body.insert(body.end(), tail.begin(), tail.end());
  return body;
}

std::expected<SubmitResponse, ChunkedSubmitError> submit_chunked(std::string_view token,
                                                                 std::span<const std::uint8_t> run,
                                                                 const Sleep& sleep) {
  static const tavik_profiler::ScopeId scope = tavik_profiler::register_scope("submit_chunked", __FILE__, __LINE__);
  const ProfileScope profile(scope);

  const std::string authorization = bearer(token);
  // Rounds up, with at least one chunk so that an empty run still sends a start request:
  // 62,914,560 bytes make 2 chunks, one byte more makes 3.
  const std::size_t chunks = std::max<std::size_t>(1, (run.size() + kChunkBytes - 1) / kChunkBytes);

  auto base = token_base_url();
  if (!base) return std::unexpected(std::move(base.error()));
  auto start = post_and_read<ChunkedSubmitStartResponse>(
      upload_request(*base + "/v0/submit-chunked-start", authorization, chunk(run, 0)), sleep,
      "Couldn't parse server response for chunked submit start");
  if (!start) return std::unexpected(std::move(start.error()));
  const std::string upload_id = start->upload_id.to_string();
  std::vector<Uuid> part_ids{start->first_part_id};

  // Skips chunk 0, sent with the start, and the last one, kept for the end request. With 3 chunks
  // only index 1 is sent here; with 1 or 2 the loop does not run.
  for (std::size_t index = 1; index + 1 < chunks; ++index) {
    base = token_base_url();
    if (!base) return std::unexpected(std::move(base.error()));
    const std::string url = *base + "/v0/submit-chunked-part/" + upload_id + "/" + std::to_string(index);
    auto part = post_and_read<ChunkedSubmitPartResponse>(upload_request(url, authorization, chunk(run, index)), sleep,
                                                         "Couldn't parse server response for chunked submit part");
    if (!part) return std::unexpected(std::move(part.error()));
    part_ids.push_back(part->part_id);
  }

  // A single chunk has already gone out with the start request, so the tail is then empty rather
  // than the same bytes again.
  const std::span<const std::uint8_t> tail = chunks >= 2 ? chunk(run, chunks - 1) : std::span<const std::uint8_t>();
  const std::vector<std::uint8_t> body = end_body(part_ids, tail);
  base = token_base_url();
  if (!base) return std::unexpected(std::move(base.error()));
  return post_and_read<SubmitResponse>(
      upload_request(*base + "/v3/submit-chunked-end/" + upload_id, authorization, body), sleep,
      "Couldn't parse server response for chunked submit end");
}

}  // namespace orsane_score_submission
