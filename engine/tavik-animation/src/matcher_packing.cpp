/*
 * Turns a tick's settings and match requests into the constant records the four GPU matching
 * passes read, and holds the small sizing and rounding rules around them. The tick's step goes
 * through tick_step first, because pack_match_tick divides by it. A request keeps one index across
 * the packed arrays, and that index also travels inside its match and resolve records.
 * reference_match does a weighted nearest-frame search on the CPU, apart from the packing path.
 */
#include "tavik_animation/matcher_packing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tavik_animation {

namespace {
constexpr float kMinimumTimeStep = 0.0001f;
constexpr float kMinimumScale = 0.1f;
constexpr float kResolveRateScale = 0.2f;
constexpr float kResolveBlend = 0.3f;
}  // namespace

// Rounds halves away from zero, so 2.5 gives 3, and clamps at both ends. The work is done in
// double because float cannot represent 4294967295, and casting an out-of-range value to an
// integer is undefined.
std::uint32_t round_saturated_u32(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  const double rounded = std::round(static_cast<double>(value));
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// With matching off the step is handed back untouched and nothing is due. With it on, a step of 0,
// NaN or infinity becomes 0.0001, so its inverse stays finite.
TickStep tick_step(bool matching_enabled, float time_step) {
  if (!matching_enabled) return {false, time_step};
  // std::max would pass a NaN first argument through; an infinite step has no duration to run with.
  return {true, time_step > kMinimumTimeStep && std::isfinite(time_step) ? time_step : kMinimumTimeStep};
}

// Never shrinks: capacity 8 with 3 requests stays 8, while capacity 4 with 5 requests becomes 8.
// Growing to a power of two keeps slowly rising request counts from reallocating every tick.
std::uint32_t results_capacity(std::uint32_t capacity, std::uint32_t requests) {
  if (capacity >= requests) return capacity;
  return std::bit_ceil(requests);
}

PackedMatchTick pack_match_tick(std::span<const MatchRequestInput> requests, const MatchTickSettings& settings) {
  PackedMatchTick packed;
  packed.build_query.reserve(requests.size());
  packed.match.reserve(requests.size());
  packed.resolve.reserve(requests.size());
  // Written as a comparison so that a NaN scale also falls to the minimum. A scale of 0.05 becomes
  // 0.1, which caps the inverse at about 10.
  const float scale = settings.scale_toggle > kMinimumScale ? settings.scale_toggle : kMinimumScale;
  for (std::uint32_t i = 0; i < requests.size(); ++i) {
    const MatchRequestInput& r = requests[i];
    // A head longer than the query would wrap the tail to four billion words.
    const std::uint32_t head = std::min(r.head_words, r.query_words);
    BuildQueryConstants& build = packed.build_query.emplace_back();
    build.query_parameters = r.query_parameters;
    build.query_words = r.query_words;
    build.head_words = r.head_words;
    // With 10 query words, a head of 4 leaves a tail of 6 and a head of 12 leaves 0.
    build.tail_words = r.query_words - head;
    build.flags =
        (r.reset ? layout::kBuildQueryFlagReset : 0u) | (settings.flag_toggle ? layout::kBuildQueryFlagToggle : 0u);
    build.inverse_time_step = 1.0f / settings.time_step;
    build.inverse_scale = 1.0f / scale;
    build.mode = r.mode;
    build.tick = static_cast<std::uint32_t>(settings.tick);
    build.pose_a = r.pose_a;
    build.pose_b = r.pose_b;
    build.chained_pose = r.chained_pose;
    // The record names count from one and the array from zero, so data[1] fills data_2. This
    // record takes the first three entries; the match record takes the first and the fourth.
    build.data_2 = r.data[1];
    build.data_3 = r.data[2];
    build.slot_state = r.slot_state;
    build.query = r.query;
    build.data_1 = r.data[0];
    build.playback_a = r.playback_a;

    packed.match.push_back({.query_words = r.query_words,
                            .head_words = r.head_words,
                            .data_count = r.data_count,
                            .request_index = i,
                            .base = 0.0f,
                            .bias = settings.bias_toggle,
                            .interval = r.interval,
                            .query = r.query,
                            .data_1 = r.data[0],
                            .data_4 = r.data[3],
                            .results = settings.results,
                            .results_again = settings.results,
                            .playback_a = r.playback_a});
    // A rate of 30 scales to 6. The results handle is passed on only while capturing; otherwise
    // the field holds a sentinel.
    packed.resolve.push_back({.request_index = i,
                              .playback_count = r.playback_count,
                              .scaled_rate = round_saturated_u32(r.rate * kResolveRateScale),
                              .fixed_step = r.fixed_step ? 1u : 0u,
                              .blend = kResolveBlend,
                              .capture_results = settings.capture ? settings.results : layout::kNoCaptureResults,
                              .playback_a = r.playback_a,
                              .playback_b = r.playback_b});
  }
  return packed;
}

// Sums weight times squared difference over the query words. For query {1, 2}, frame {0, 4} and
// weights {1, 0.5} the cost is 1 + 2 = 3.
MotionMatchResult reference_match(std::span<const float> query, const MatchDatabase& database, std::uint32_t current,
                                  std::uint32_t interval, float bias) {
  const std::size_t words = query.size();
  // An empty query yields zero frames, which also avoids the division by zero. Every candidate is
  // then skipped and the result stays at no match, infinite cost and no jump.
  const std::size_t frames = words == 0 ? 0 : database.features.size() / words;
  const bool weighted = database.weights.size() >= words;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  MotionMatchResult result{
      .frame = layout::kNoMatch, .cost = kInfinity, .candidate = layout::kNoMatch, .current = current, .jump = 0};
  float stay = kInfinity;
  for (std::uint32_t p = 0; p < database.candidates.size(); ++p) {
    const std::uint32_t frame = database.candidates[p];
    if (frame >= frames || !weighted) continue;
    float cost = 0.0f;
    for (std::size_t k = 0; k < words; ++k) {
      const float d = query[k] - database.features[frame * words + k];
      const float wd = database.weights[k] * d;
      cost = cost + wd * d;
    }
    // The strict comparison keeps the earliest candidate on a tie, and a NaN cost never wins.
    if (cost < result.cost) {
      result.frame = frame;
      result.cost = cost;
      result.candidate = p;
    }
    // Tracks the cheapest way to carry on from the current frame. With current 100 and interval 10
    // the window is frames 100 to 110; the first test must come before the subtraction, which
    // would wrap for earlier frames.
    if (frame >= current && frame - current <= interval && cost < stay) stay = cost;
  }
  const bool winner_stays = result.frame >= current && result.frame - current <= interval;
  // A jump must beat staying by more than the bias. With a best cost of 2.0 and bias 0.5, a stay
  // cost of 2.4 holds and 3.0 jumps. If no candidate lies in the window, stay is infinite and any
  // finite sum wins.
  result.jump = (result.frame != layout::kNoMatch && !winner_stays && result.cost + bias < stay) ? 1u : 0u;
  return result;
}

}  // namespace tavik_animation
