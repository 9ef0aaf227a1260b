#pragma once
// Uploads one finished run (its data kit archive) to the score service in
// chunks of 30 MiB: a start request with the first chunk, one request per
// middle chunk, and an end request with the part ids and the last chunk that
// returns the submission's id and newly unlocked achievements. Requests go one
// after the other on the caller's thread, each under the retry rule; nothing is
// kept between calls and a failed upload is abandoned.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orsane_highscore_api/submission_replies.hpp>
#include <orsane_highscore_api/uuid.hpp>

#include "orsane_score_submission/service.hpp"

namespace orsane_score_submission {

inline constexpr std::size_t kChunkBytes = 31'457'280;  // 30 MiB

// The end request's body: the JSON length (u32, little-endian), the part ids
// as a compact JSON array of strings, then `tail`.
std::vector<std::uint8_t> end_body(const std::vector<orsane_highscore_api::Uuid>& part_ids,
                                   std::span<const std::uint8_t> tail);

// `token` goes only to an https service address (or a loopback one); an
// address that may not receive it fails with `Other` before anything is sent.
std::expected<orsane_highscore_api::SubmitResponse, ChunkedSubmitError> submit_chunked(
    std::string_view token, std::span<const std::uint8_t> run, const Sleep& sleep = sleep_for_real);

}  // namespace orsane_score_submission
