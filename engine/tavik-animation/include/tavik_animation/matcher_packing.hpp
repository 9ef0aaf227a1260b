#pragma once
// The motion matcher's arithmetic without the GPU: the tick clock, the
// growth of the persistent results buffer, the constant records of one tick
// packed from already resolved buffer handles, and the reference search that
// mm_match performs for one request.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tavik_animation/matcher_records.h"

namespace tavik_animation {

// `value` rounded to the nearest integer (halves away from zero) and
// saturated to 0..4294967295; NaN gives 0.
std::uint32_t round_saturated_u32(float value);

// Whether a tick is due and the step it runs with: no tick while matching is
// off (the step passes through), else the step, at least 0.0001 (NaN and the
// infinities give 0.0001).
struct TickStep {
  bool due = false;
  float time_step = 0;
  bool operator==(const TickStep&) const = default;
};
TickStep tick_step(bool matching_enabled, float time_step);

// The record count of the persistent results buffer that serves `requests`:
// `capacity` while it is enough, else the next power of two at or above the
// request count. It never shrinks.
std::uint32_t results_capacity(std::uint32_t capacity, std::uint32_t requests);

// One request of a tick, its buffers already turned into render handles.
struct MatchRequestInput {
  std::array<float, 12> pose_a{};
  std::array<float, 12> pose_b{};
  std::array<std::uint32_t, 3> query_parameters{};
  std::uint32_t query_words = 0;
  std::uint32_t head_words = 0;
  std::uint32_t data_count = 0;
  std::uint32_t interval = 0;
  // The playback's count field.
  std::uint32_t playback_count = 0;
  float rate = 0;
  bool fixed_step = false;
  std::uint8_t mode = 0;
  // The slot's reset flag as the tick took it.
  bool reset = false;
  std::uint32_t chained_pose = 0;
  std::array<std::uint32_t, 4> data{};  // data buffers 1 to 4
  std::uint32_t slot_state = 0;
  // The slot's query buffer, or in capture mode the tick's capture buffer.
  std::uint32_t query = 0;
  std::uint32_t playback_a = 0;
  std::uint32_t playback_b = 0;
};

// What the whole tick shares, read once per tick.
struct MatchTickSettings {
  std::uint64_t tick = 0;
  float time_step = 0;  // as tick_step returned it
  bool flag_toggle = true;
  float scale_toggle = 10.0f;
  float bias_toggle = 0.0f;
  std::uint32_t results = 0;
  bool capture = false;
};

struct PackedMatchTick {
  std::vector<BuildQueryConstants> build_query;
  std::vector<MatchConstants> match;
  std::vector<ResolveDecisionConstants> resolve;
};
PackedMatchTick pack_match_tick(std::span<const MatchRequestInput> requests, const MatchTickSettings& settings);

// The exhaustive search of mm_match over one request's candidates: the
// weighted squared distance between the query and each candidate frame's
// features, summed over the query words in order; the lowest cost wins, ties
// going to the earlier candidate. A cost that is NaN never wins; with no
// finite cost there is no decision. `current` is the frame the playback is
// at, `interval` the frames it plays before a jump pays off: a candidate
// within `interval` frames after it counts as staying, and the jump flag is
// raised only when the winner beats staying by more than `bias`.
struct MatchDatabase {
  std::span<const float> weights;   // query words
  std::span<const float> features;  // query words per frame
  std::span<const std::uint32_t> candidates;
};
MotionMatchResult reference_match(std::span<const float> query, const MatchDatabase& database, std::uint32_t current,
                                  std::uint32_t interval, float bias);

}  // namespace tavik_animation
