// One pose blend of pose_inertialize, 156 bytes, packed back to back in the
// "inertialize per skeleton data buffer"; the "inertialize bone prefix sums
// buffer" maps a global channel back to its record. Every handle is valid:
// without a motion-matching state the seven matching handles repeat the
// previous sample's interpolators.
#ifndef TAVIK_ANIMATION_INERTIALIZATION_RECORD_H
#define TAVIK_ANIMATION_INERTIALIZATION_RECORD_H

#include "record_layout_prelude.h"

TAVIK_ANIMATION_LAYOUT_BEGIN
TAVIK_ANIMATION_CONST kInertializationRecordSize = 156u;
TAVIK_ANIMATION_CONST kInertializationChannelOutput = 0u;
TAVIK_ANIMATION_CONST kInertializationPreviousInterpolators = 4u;
TAVIK_ANIMATION_CONST kInertializationPreviousChannelOutput = 8u;
TAVIK_ANIMATION_CONST kInertializationState = 12u;
TAVIK_ANIMATION_CONST kInertializationScalarA = 16u;
// Seconds since the blend began, never negative.
TAVIK_ANIMATION_CONST kInertializationTransitionTime = 20u;
TAVIK_ANIMATION_CONST kInertializationDeltaTime = 24u;
// Matching handles 0-5; handle 6 sits at kInertializationMatchingLast.
TAVIK_ANIMATION_CONST kInertializationMatchingFirst = 28u;
TAVIK_ANIMATION_CONST kInertializationChannelCount = 52u;
TAVIK_ANIMATION_CONST kInertializationHasMatching = 56u;
TAVIK_ANIMATION_CONST kInertializationMatchingLast = 60u;
TAVIK_ANIMATION_CONST kInertializationPayloadValue = 64u;
TAVIK_ANIMATION_CONST kInertializationPayloadPresent = 68u;
TAVIK_ANIMATION_CONST kInertializationFlag = 72u;
// Five vectors of four floats; the fourth is a rotation quaternion (x, y, z, w).
TAVIK_ANIMATION_CONST kInertializationPayload = 76u;

// The mode word: its low two bits say 2 when the blend starts this frame; bit
// 2 switches blending on (without it the sampled pose passes unchanged and any
// blend in progress ends).
TAVIK_ANIMATION_CONST kInertializationModeMask = 3u;
TAVIK_ANIMATION_CONST kInertializationModeStart = 2u;
// A motion-matched character's frames: the blend starts on the GPU wherever
// its playback has jumped (matcher_records.h, playback buffer B) since the
// pose shown last, from that pose.
TAVIK_ANIMATION_CONST kInertializationModeMatched = 1u;
TAVIK_ANIMATION_CONST kInertializationBlendOn = 4u;
// The previous sample of a blend holds two channel outputs per channel: the
// pose it starts from (the clip left, sampled where it last stood), then, one
// channel count further on, the offset the blend adds to the sampled pose as
// of the latest frame (its written mask: the components it blends). `scalar_a`
// is the blend's half-life in seconds: the offset halves every half-life.
TAVIK_ANIMATION_CONST kBlendStartEntriesPerChannel = 2u;
// With a motion-matching playback the first entry of a channel holds, after
// each blend, the pose it showed, and its last word (past the channel
// output's fields) the playback's jump count as of that pose.
TAVIK_ANIMATION_CONST kBlendStartJumpsSeen = 44u;
TAVIK_ANIMATION_LAYOUT_END

#ifdef __cplusplus
#include <array>
#include <cstddef>
namespace tavik_animation {
struct InertializationRecord {
  std::uint32_t channel_output = 0;
  std::uint32_t previous_interpolators = 0;
  std::uint32_t previous_channel_output = 0;
  std::uint32_t state = 0;
  float scalar_a = 0;
  float transition_time = 0;
  float delta_time = 0;
  std::array<std::uint32_t, 6> matching{};
  std::uint32_t channel_count = 0;
  std::uint32_t has_matching = 0;
  std::uint32_t matching_last = 0;
  std::uint32_t payload_value = 0;
  std::uint32_t payload_present = 0;
  std::uint32_t flag = 0;
  std::array<std::array<float, 4>, 5> payload{};
  bool operator==(const InertializationRecord&) const = default;
};
static_assert(sizeof(InertializationRecord) == layout::kInertializationRecordSize);
static_assert(offsetof(InertializationRecord, channel_output) == layout::kInertializationChannelOutput);
static_assert(offsetof(InertializationRecord, previous_interpolators) == layout::kInertializationPreviousInterpolators);
static_assert(offsetof(InertializationRecord, previous_channel_output) ==
              layout::kInertializationPreviousChannelOutput);
static_assert(offsetof(InertializationRecord, state) == layout::kInertializationState);
static_assert(offsetof(InertializationRecord, scalar_a) == layout::kInertializationScalarA);
static_assert(offsetof(InertializationRecord, transition_time) == layout::kInertializationTransitionTime);
static_assert(offsetof(InertializationRecord, delta_time) == layout::kInertializationDeltaTime);
static_assert(offsetof(InertializationRecord, matching) == layout::kInertializationMatchingFirst);
static_assert(offsetof(InertializationRecord, channel_count) == layout::kInertializationChannelCount);
static_assert(offsetof(InertializationRecord, has_matching) == layout::kInertializationHasMatching);
static_assert(offsetof(InertializationRecord, matching_last) == layout::kInertializationMatchingLast);
static_assert(offsetof(InertializationRecord, payload_value) == layout::kInertializationPayloadValue);
static_assert(offsetof(InertializationRecord, payload_present) == layout::kInertializationPayloadPresent);
static_assert(offsetof(InertializationRecord, flag) == layout::kInertializationFlag);
static_assert(offsetof(InertializationRecord, payload) == layout::kInertializationPayload);
}  // namespace tavik_animation
#endif

#endif
