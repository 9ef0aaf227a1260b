// The score service's replies (uploads, challenges, hall of fame) come from
// the network: any input must be read or refused, never crash, and whatever is
// read must be written in a form that reads back to the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_highscore_api/challenge.hpp"
#include "orsane_highscore_api/listing.hpp"
#include "orsane_highscore_api/submission_replies.hpp"
#include "tavik_foundation/panic.hpp"

namespace {

using namespace orsane_highscore_api;

template <class T>
void check_round_trip(std::string_view text) {
  const auto read = record_json::from_json<T>(text);
  if (!read) return;
  const std::string written = record_json::to_json(*read);
  const auto again = record_json::from_json<T>(written);
  TAVIK_ASSERT(again.has_value(), "our own text {} is refused: {}", written, again.error().to_string());
  TAVIK_ASSERT_EQ(record_json::to_json(*again), written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip<ChunkedSubmitStartResponse>(text);
  check_round_trip<SubmitResponse>(text);
  check_round_trip<GetChallengeResponse>(text);
  check_round_trip<CreateChallengeResponse>(text);
  check_round_trip<SubmitChallengeResponseResult>(text);
  check_round_trip<Metadata>(text);
  check_round_trip<std::vector<Entry>>(text);
  return 0;
}
