/*
 * Gathers one query per motion-matched character and hands them to the matcher as a single batch
 * when a tick is due. An update polls finished captures first, then asks the tick gate for a time
 * step, and builds queries only if it gets one. The queries point into the character and database
 * storage instead of copying it, so neither may change before the dispatch has used them.
 * Separately, a playback time can be moved to the end of the motion-matched range it falls in.
 */
#include "tavik_scene_runtime/character_motion_matching.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavik_animation/matcher_packing.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/settings.hpp"

namespace tavik_scene_runtime::motion_matcher {
TAVIK_FEATURE_TOGGLE(kHorizonSeconds, "c274966940d0ed8f", 0.333F);
TAVIK_FEATURE_TOGGLE(kTicks, "d2b4d27f2823010f", true);
}  // namespace tavik_scene_runtime::motion_matcher

namespace tavik_scene_runtime::animation_composer {
TAVIK_FEATURE_TOGGLE(kMotionMatchedRanges, "4b44f3a517004ef0", true);
}  // namespace tavik_scene_runtime::animation_composer

namespace tavik_scene_runtime::motion_matching {
namespace {

// The step of a fixed-rate tick: 1/60 s.
constexpr float kFixedStep = 0.016666668F;

}  // namespace

std::optional<float> MotionMatcherTickGate::tick(float step_time) {
  // The matcher's own clock rule: a NaN or infinite step runs as the shortest one.
  const tavik_animation::TickStep step = tavik_animation::tick_step(motion_matcher::kTicks.get(), step_time);
  if (!step.due) return std::nullopt;
  // Counts granted ticks, not calls: a step that is not due has already returned.
  ++ticks_;
  return step.time_step;
}

float tick_step(float dt) { return motion_matching::kMotionMatchingFlag.get() ? kFixedStep : dt; }

std::uint32_t horizon_frames(float seconds, float sample_rate) {
  const float frames = std::round(seconds * sample_rate);
  // Written as a negation so that NaN ends here too. At 60 samples per second, 0.333 s gives
  // 19.98, which rounds to 20 frames.
  if (!(frames > 0.0F)) return 0;
  // The largest float below 2^32; every float above it is at least 2^32.
  if (frames > 4294967040.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(frames);
}

std::optional<MotionMatchingQuery> MotionMatchingComposer::query_for(const MotionMatchedCharacter& character,
                                                                     bool fixed, bool use_controller,
                                                                     float horizon_seconds) const {
  const MotionDatabase* database = motion_databases_.get(character.database);
  TAVIK_ASSERT(database != nullptr, "motion-matched character names database {}v{}, which is gone",
               character.database.index, character.database.version);
  // A database without features is no error; its character just gets no query this tick.
  if (!database->features) return std::nullopt;

  const bool uncontrolled = character.mode == kUncontrolledMode;
  // Slot 1 needs a selector of 1 or 2, a controlled mode and no fixed step; everything else falls
  // back to slot 0. The entry and the index below must use the same slot.
  const std::size_t slot = !fixed && !uncontrolled && (character.selector == 1 || character.selector == 2) ? 1 : 0;
  MotionMatchingQuery query;
  query.controller_input = uncontrolled || !use_controller
                               ? character_controller::kNeutralTrajectoryFeatures
                               : character_controller::trajectory_features(character.controller);
  query.character_value = character.value;
  query.database_features = &database->features->features;
  query.database_normalization = &database->features->normalization;
  for (std::size_t i = 0; i < 3; ++i) query.entries[i] = &character.entries[i];
  query.selected_entry = &character.alternating_entries[slot];
  query.block = &character.block;
  query.selected_index = character.alternating_indices[slot];
  query.parameters = character.parameters;
  query.parameter = character.parameter;
  query.horizon_frames = horizon_frames(horizon_seconds, character.sample_rate);
  query.sample_rate = character.sample_rate;
  query.fixed_step = fixed;
  query.mode = uncontrolled ? 0 : character.mode;
  return query;
}

void MotionMatchingComposer::update(MotionMatchingFrame& frame, float dt) {
  if (characters_.empty()) return;
  matcher_->poll_captures();
  if (suspended_) return;

  // The toggles are read once here, so all characters in a batch are built under the same
  // settings.
  const bool fixed = motion_matching::kMotionMatchingFlag.get();
  const bool use_controller = character_controller::trajectory_features_enabled();
  const float horizon_seconds = motion_matcher::kHorizonSeconds.get();
  if (const auto tick_time = tick_gate_.tick(tick_step(dt))) {
    std::vector<MotionMatchingQuery> queries;
    for (const MotionMatchedCharacter& character : characters_) {
      if (auto query = query_for(character, fixed, use_controller, horizon_seconds)) queries.push_back(*query);
    }
    if (!queries.empty()) matcher_->dispatch_tick(frame, *tick_time, queries);
  }
  // Reached whether or not a tick was due, but not when there are no characters or the composer is
  // suspended.
  pending_count_ = 0;
}

float motion_matched_time(const AnimationInstance& instance, const MotionMatchedAnimation* animation) {
  const float t = instance.time;
  if (instance.has_override || instance.mode != kUncontrolledMode || animation == nullptr ||
      !animation_composer::kMotionMatchedRanges.get()) {
    return t;
  }
  const auto& ranges = animation->ranges;
  // The last range starting at or before t.
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), t,
                                      [](float time, const std::array<float, 2>& range) { return time < range[0]; });
  if (after == ranges.begin()) return t;
  const auto& range = *(after - 1);
  // With ranges 1 to 2 and 4 to 5, a time of 4 or 4.5 becomes 5, while 3 lies in the gap and stays
  // 3.
  return t <= range[1] ? range[1] : t;
}

}  // namespace tavik_scene_runtime::motion_matching
