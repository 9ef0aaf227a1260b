// The strict reader takes run records, summaries and frame times from local
// files and from the score service: any input must be read or refused, never
// crash, and whatever is read must be written in a form that reads back the same.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orsane_highscore_api/frame_times.hpp"
#include "orsane_highscore_api/graphics_settings.hpp"
#include "orsane_highscore_api/run_record.hpp"
#include "orsane_highscore_api/score_kind.hpp"
#include "orsane_highscore_api/submission_summary.hpp"
#include "tavik_foundation/panic.hpp"

namespace {

using namespace orsane_highscore_api;

// Writing what was read, then reading and writing again, changes nothing (a
// first write may turn a float too large for 32 bits into null).
template <class T>
void check_stable(std::string_view text) {
  const auto read = record_json::from_json<T>(text);
  if (!read) {
    TAVIK_ASSERT(read.error().line > 0 || read.error().message.find("newtype variant") != std::string::npos,
                 "a refusal without a position: {}", read.error().message);
    return;
  }
  const std::string first = record_json::to_json(*read);
  const auto again = record_json::from_json<T>(first);
  TAVIK_ASSERT(again.has_value(), "our own text {} is refused: {}", first, again.error().to_string());
  const std::string second = record_json::to_json(*again);
  const auto third = record_json::from_json<T>(second);
  TAVIK_ASSERT(third.has_value());
  TAVIK_ASSERT_EQ(record_json::to_json(*third), second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_stable<ClientHighscoreData>(text);
  check_stable<GraphicsSettings>(text);
  check_stable<Scores>(text);
  (void)SubmissionSummary::list_from_json(text);

  const auto frames = HighscoreFrametimes::from_bytes(std::span<const std::uint8_t>(data, size));
  if (frames) {
    // Durations are read in the record's normal form, so equal ones compare equal.
    for (const GpuScopeFrametimes& scope : frames->gpu_results_per_frame) {
      TAVIK_ASSERT(scope.total_duration.nanos < 1'000'000'000u, "a total duration keeps {} ns",
                   scope.total_duration.nanos);
    }
    const auto back = HighscoreFrametimes::from_bytes(frames->to_bytes());
    TAVIK_ASSERT(back.has_value() && *back == *frames, "frame times do not survive their own encoding");
  }
  return 0;
}
