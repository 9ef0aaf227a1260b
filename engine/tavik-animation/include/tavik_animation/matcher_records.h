// The motion matcher's per-request constant records, one element per request
// of a tick in "mm_build_query constants" (176 bytes, read by mm_build_query
// and mm_normalize_query), "mm_match constants" (80 bytes) and
// "mm_resolve_decision constants" (48 bytes), and the 20-byte result record
// mm_match writes for each request into "Motion matcher results". Thread
// group i of every kernel works on request i. Unnamed words are zero.
//
// The buffers the records name, as the kernels read them (floats and words
// are 32-bit):
// - query buffer: `query words` floats;
// - data buffer 1: `query words` weights, then the database, `query words`
//   normalised features per frame;
// - data buffer 2: one selector per head word (the pose words), the
//   database's pose layout: either (bone << 4) | element, the element (0-15,
//   column-major) of that bone's chained matrix in the sampled skeleton, or
//   kSelectorFrameWord | w, feature word w of the frame the playback plays
//   (playback buffer A's frame) in data buffer 1, the joint positions and
//   velocities the database holds for it. That word is taken back out of
//   its normalisation with data buffer 3's pair for w, so that the
//   normalised query carries the playing frame's own features, which the
//   database's weights then compare with every candidate's;
// - data buffer 3: one (mean, inverse deviation) pair per query word;
// - data buffer 4: `data count` frame indices, the candidates of the search;
// - playback buffer A: the clip the character plays, as a clock: word 0 the
//   frame (of the database) it plays, word 1 its time in the clip (seconds),
//   word 2 the database's frame rate (frames per second), word 3 the clip's
//   length (seconds). The query's frame words and the search read the
//   frame; a jump sets frame and time to the chosen frame; the sampling
//   advances the time and samples the clip there. A playback of fewer words
//   has no clock: only its frame moves.
#ifndef TAVIK_ANIMATION_MATCHER_RECORDS_H
#define TAVIK_ANIMATION_MATCHER_RECORDS_H

#include "record_layout_prelude.h"

TAVIK_ANIMATION_LAYOUT_BEGIN
TAVIK_ANIMATION_CONST kBuildQueryConstantsSize = 176u;
TAVIK_ANIMATION_CONST kBuildQueryParameters = 0u;  // three words, passed through
TAVIK_ANIMATION_CONST kBuildQueryQueryWords = 12u;
TAVIK_ANIMATION_CONST kBuildQueryHeadWords = 16u;
TAVIK_ANIMATION_CONST kBuildQueryTailWords = 20u;
TAVIK_ANIMATION_CONST kBuildQueryFlags = 24u;
TAVIK_ANIMATION_CONST kBuildQueryInverseTimeStep = 28u;
TAVIK_ANIMATION_CONST kBuildQueryInverseScale = 32u;
TAVIK_ANIMATION_CONST kBuildQueryMode = 36u;
TAVIK_ANIMATION_CONST kBuildQueryTick = 40u;
// Two 3×4 row-major affine blocks: the character's frame and its state.
TAVIK_ANIMATION_CONST kBuildQueryPoseA = 48u;
TAVIK_ANIMATION_CONST kBuildQueryPoseB = 96u;
TAVIK_ANIMATION_CONST kBuildQueryChainedPose = 144u;
TAVIK_ANIMATION_CONST kBuildQueryData2 = 148u;
TAVIK_ANIMATION_CONST kBuildQueryData3 = 152u;
TAVIK_ANIMATION_CONST kBuildQuerySlotState = 156u;
TAVIK_ANIMATION_CONST kBuildQueryQuery = 160u;
TAVIK_ANIMATION_CONST kBuildQueryData1 = 164u;
TAVIK_ANIMATION_CONST kBuildQueryPlaybackA = 168u;
TAVIK_ANIMATION_CONST kBuildQueryFlagReset = 1u;
TAVIK_ANIMATION_CONST kBuildQueryFlagToggle = 2u;
// A selector of data buffer 2 that names a feature word of the playing
// frame rather than an element of the chained pose.
TAVIK_ANIMATION_CONST kSelectorFrameWord = 0x80000000u;

TAVIK_ANIMATION_CONST kMatchConstantsSize = 80u;
TAVIK_ANIMATION_CONST kMatchQueryWords = 0u;
TAVIK_ANIMATION_CONST kMatchHeadWords = 4u;
TAVIK_ANIMATION_CONST kMatchDataCount = 8u;
TAVIK_ANIMATION_CONST kMatchRequestIndex = 12u;
TAVIK_ANIMATION_CONST kMatchBase = 16u;  // 0.0
TAVIK_ANIMATION_CONST kMatchBias = 20u;
TAVIK_ANIMATION_CONST kMatchInterval = 24u;
TAVIK_ANIMATION_CONST kMatchQuery = 48u;
TAVIK_ANIMATION_CONST kMatchData1 = 52u;
TAVIK_ANIMATION_CONST kMatchData4 = 56u;
TAVIK_ANIMATION_CONST kMatchResults = 60u;
TAVIK_ANIMATION_CONST kMatchResultsAgain = 64u;
TAVIK_ANIMATION_CONST kMatchPlaybackA = 68u;

TAVIK_ANIMATION_CONST kResolveConstantsSize = 48u;
TAVIK_ANIMATION_CONST kResolveRequestIndex = 0u;
TAVIK_ANIMATION_CONST kResolvePlaybackCount = 4u;
TAVIK_ANIMATION_CONST kResolveScaledRate = 8u;
TAVIK_ANIMATION_CONST kResolveFixedStep = 12u;
TAVIK_ANIMATION_CONST kResolveBlend = 16u;  // 0.3
// The results buffer in capture mode, else kNoCaptureResults.
TAVIK_ANIMATION_CONST kResolveCaptureResults = 20u;
TAVIK_ANIMATION_CONST kResolvePlaybackA = 32u;
TAVIK_ANIMATION_CONST kResolvePlaybackB = 36u;
TAVIK_ANIMATION_CONST kNoCaptureResults = 0xFFFFFFFFu;

// Word 0 the chosen frame (kNoMatch: no decision), word 1 its cost, word 2
// the chosen candidate's position in data buffer 4, word 3 the frame the
// playback was at, word 4 non-zero when the choice jumps away from it.
TAVIK_ANIMATION_CONST kMatchResultSize = 20u;
TAVIK_ANIMATION_CONST kMatchResultWords = 5u;
TAVIK_ANIMATION_CONST kMatchResultFrame = 0u;
TAVIK_ANIMATION_CONST kMatchResultCost = 4u;
TAVIK_ANIMATION_CONST kMatchResultCandidate = 8u;
TAVIK_ANIMATION_CONST kMatchResultCurrent = 12u;
TAVIK_ANIMATION_CONST kMatchResultJump = 16u;
TAVIK_ANIMATION_CONST kNoMatch = 0xFFFFFFFFu;

TAVIK_ANIMATION_CONST kPlaybackFrame = 0u;
TAVIK_ANIMATION_CONST kPlaybackTime = 4u;
TAVIK_ANIMATION_CONST kPlaybackRate = 8u;
TAVIK_ANIMATION_CONST kPlaybackDuration = 12u;
TAVIK_ANIMATION_CONST kPlaybackClockSize = 16u;

// Playback buffer B, written by each jump: the frame the playback left, the
// decision's blend time (seconds) and blend frames, and the number of jumps
// so far. The pose blend of a matched character starts wherever that number
// differs from the one its last shown pose was taken at.
TAVIK_ANIMATION_CONST kPlaybackJumpFrameLeft = 0u;
TAVIK_ANIMATION_CONST kPlaybackJumpBlendTime = 4u;
TAVIK_ANIMATION_CONST kPlaybackJumpBlendFrames = 8u;
TAVIK_ANIMATION_CONST kPlaybackJumps = 12u;
TAVIK_ANIMATION_CONST kPlaybackJumpSize = 16u;

// One element of "Motion match advance dispatches" per matched sampling
// request, those of one time step side by side: a dispatch of
// mm_advance_playback covers the requests of one time step (push word 0),
// from element push word 1 on, and its thread group i moves request
// (first + i)'s playback clock on by time step × speed, looping or holding at
// the clip's end. The time step changes every frame and stays out of the
// elements, so that a steady frame uploads none.
TAVIK_ANIMATION_CONST kAdvanceRecordSize = 16u;
TAVIK_ANIMATION_CONST kAdvancePlaybackA = 0u;
TAVIK_ANIMATION_CONST kAdvancePlaybackB = 4u;
TAVIK_ANIMATION_CONST kAdvanceSpeed = 8u;
TAVIK_ANIMATION_CONST kAdvanceLoop = 12u;
TAVIK_ANIMATION_LAYOUT_END

#ifdef __cplusplus
#include <array>
#include <cstddef>
namespace tavik_animation {
struct BuildQueryConstants {
  std::array<std::uint32_t, 3> query_parameters{};
  std::uint32_t query_words = 0;
  std::uint32_t head_words = 0;
  std::uint32_t tail_words = 0;
  std::uint32_t flags = 0;
  float inverse_time_step = 0;
  float inverse_scale = 0;
  std::uint32_t mode = 0;
  std::uint32_t tick = 0;
  std::uint32_t zero_44 = 0;
  std::array<float, 12> pose_a{};
  std::array<float, 12> pose_b{};
  std::uint32_t chained_pose = 0;
  std::uint32_t data_2 = 0;
  std::uint32_t data_3 = 0;
  std::uint32_t slot_state = 0;
  std::uint32_t query = 0;
  std::uint32_t data_1 = 0;
  std::uint32_t playback_a = 0;
  std::uint32_t zero_172 = 0;
  bool operator==(const BuildQueryConstants&) const = default;
};
static_assert(sizeof(BuildQueryConstants) == layout::kBuildQueryConstantsSize);
static_assert(offsetof(BuildQueryConstants, query_words) == layout::kBuildQueryQueryWords);
static_assert(offsetof(BuildQueryConstants, flags) == layout::kBuildQueryFlags);
static_assert(offsetof(BuildQueryConstants, inverse_time_step) == layout::kBuildQueryInverseTimeStep);
static_assert(offsetof(BuildQueryConstants, inverse_scale) == layout::kBuildQueryInverseScale);
static_assert(offsetof(BuildQueryConstants, tick) == layout::kBuildQueryTick);
static_assert(offsetof(BuildQueryConstants, pose_a) == layout::kBuildQueryPoseA);
static_assert(offsetof(BuildQueryConstants, pose_b) == layout::kBuildQueryPoseB);
static_assert(offsetof(BuildQueryConstants, chained_pose) == layout::kBuildQueryChainedPose);
static_assert(offsetof(BuildQueryConstants, query) == layout::kBuildQueryQuery);
static_assert(offsetof(BuildQueryConstants, playback_a) == layout::kBuildQueryPlaybackA);

struct MatchConstants {
  std::uint32_t query_words = 0;
  std::uint32_t head_words = 0;
  std::uint32_t data_count = 0;
  std::uint32_t request_index = 0;
  float base = 0;
  float bias = 0;
  std::uint32_t interval = 0;
  std::array<std::uint32_t, 5> zero_28{};
  std::uint32_t query = 0;
  std::uint32_t data_1 = 0;
  std::uint32_t data_4 = 0;
  std::uint32_t results = 0;
  std::uint32_t results_again = 0;
  std::uint32_t playback_a = 0;
  std::array<std::uint32_t, 2> zero_72{};
  bool operator==(const MatchConstants&) const = default;
};
static_assert(sizeof(MatchConstants) == layout::kMatchConstantsSize);
static_assert(offsetof(MatchConstants, bias) == layout::kMatchBias);
static_assert(offsetof(MatchConstants, interval) == layout::kMatchInterval);
static_assert(offsetof(MatchConstants, query) == layout::kMatchQuery);
static_assert(offsetof(MatchConstants, results_again) == layout::kMatchResultsAgain);
static_assert(offsetof(MatchConstants, playback_a) == layout::kMatchPlaybackA);

struct ResolveDecisionConstants {
  std::uint32_t request_index = 0;
  std::uint32_t playback_count = 0;
  std::uint32_t scaled_rate = 0;
  std::uint32_t fixed_step = 0;
  float blend = 0;
  std::uint32_t capture_results = layout::kNoCaptureResults;
  std::array<std::uint32_t, 2> zero_24{};
  std::uint32_t playback_a = 0;
  std::uint32_t playback_b = 0;
  std::array<std::uint32_t, 2> zero_40{};
  bool operator==(const ResolveDecisionConstants&) const = default;
};
static_assert(sizeof(ResolveDecisionConstants) == layout::kResolveConstantsSize);
static_assert(offsetof(ResolveDecisionConstants, blend) == layout::kResolveBlend);
static_assert(offsetof(ResolveDecisionConstants, capture_results) == layout::kResolveCaptureResults);
static_assert(offsetof(ResolveDecisionConstants, playback_a) == layout::kResolvePlaybackA);
static_assert(offsetof(ResolveDecisionConstants, playback_b) == layout::kResolvePlaybackB);

struct MotionMatchResult {
  std::uint32_t frame = layout::kNoMatch;
  float cost = 0;
  std::uint32_t candidate = layout::kNoMatch;
  std::uint32_t current = 0;
  std::uint32_t jump = 0;
  bool operator==(const MotionMatchResult&) const = default;
};
static_assert(sizeof(MotionMatchResult) == layout::kMatchResultSize);
static_assert(offsetof(MotionMatchResult, cost) == layout::kMatchResultCost);
static_assert(offsetof(MotionMatchResult, candidate) == layout::kMatchResultCandidate);
static_assert(offsetof(MotionMatchResult, current) == layout::kMatchResultCurrent);
static_assert(offsetof(MotionMatchResult, jump) == layout::kMatchResultJump);

struct MotionMatchPlaybackClock {
  std::uint32_t frame = 0;
  float time = 0;
  float rate = 0;
  float duration = 0;
  bool operator==(const MotionMatchPlaybackClock&) const = default;
};
static_assert(sizeof(MotionMatchPlaybackClock) == layout::kPlaybackClockSize);
static_assert(offsetof(MotionMatchPlaybackClock, time) == layout::kPlaybackTime);
static_assert(offsetof(MotionMatchPlaybackClock, rate) == layout::kPlaybackRate);
static_assert(offsetof(MotionMatchPlaybackClock, duration) == layout::kPlaybackDuration);

struct MotionMatchAdvance {
  std::uint32_t playback_a = 0;
  std::uint32_t playback_b = 0;
  float speed = 0;
  std::uint32_t loop = 0;
};
static_assert(sizeof(MotionMatchAdvance) == layout::kAdvanceRecordSize);
static_assert(offsetof(MotionMatchAdvance, playback_b) == layout::kAdvancePlaybackB);
static_assert(offsetof(MotionMatchAdvance, speed) == layout::kAdvanceSpeed);
static_assert(offsetof(MotionMatchAdvance, loop) == layout::kAdvanceLoop);
}  // namespace tavik_animation
#endif

#endif
