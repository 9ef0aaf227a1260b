#version 460
// Blends each sampled pose out of the pose shown before its clip switched:
// the difference between the two at the switch (the offset) is added to the
// sampled pose and decays by half every half-life, so the new clip takes over
// smoothly while it keeps its own motion. One thread per channel (one per
// bone) of the concatenated channels of all requests, as the bone passes run
// over bones: the prefix sums map a channel back to its request.
//
// At a switch the pose shown last frame is the start pose with the offset in
// progress added (none before the first switch); the new offset is that pose
// less the sampled one, for the components both hold. Every frame, the switch
// included, first decays the offset by 2^(-time step / half-life), then adds
// it: translation and scale by sum, rotation as the offset quaternion's turn
// (scaled along its axis) applied before the sampled rotation.
//
// A motion-matched character's jumps are made on the GPU, so its blends start
// here: each frame keeps the pose it shows, with the playback's jump count,
// in the start pose, and in matched mode a frame that finds the count moved
// on starts a blend from the pose kept, as a switch starts from the pose
// shown.
#include "bone_pass_common.glsl"
#include "inertialization_record.h"
#include "matcher_records.h"

struct Pose {
  vec4 rotation;
  vec3 translation;
  vec3 scale;
  uint written;
};

Pose loadPose(RwRawBuffer b, uint entry) {
  uint at = entry * kChannelOutputSize;
  return Pose(loadVec4(b, at + kChannelOutputRotation), loadVec3(b, at + kChannelOutputTranslation),
              loadVec3(b, at + kChannelOutputScale), rawLoad(b, at + kChannelOutputWritten));
}

void storePose(RwRawBuffer b, uint entry, Pose p) {
  uint at = entry * kChannelOutputSize;
  storeVec4(b, at + kChannelOutputRotation, p.rotation);
  storeVec3(b, at + kChannelOutputTranslation, p.translation);
  storeVec3(b, at + kChannelOutputScale, p.scale);
  rawStore(b, at + kChannelOutputWritten, p.written);
}

vec4 quatMul(vec4 a, vec4 b) {
  return vec4(a.w * b.xyz + b.w * a.xyz + cross(a.xyz, b.xyz), a.w * b.w - dot(a.xyz, b.xyz));
}
vec4 quatConjugate(vec4 q) { return vec4(-q.xyz, q.w); }

// The turn of `q` scaled by `k` about the same axis, the short way round.
vec4 quatScale(vec4 q, float k) {
  if (q.w < 0.0) q = -q;
  float s = length(q.xyz);
  if (s < 1e-8) return vec4(0.0, 0.0, 0.0, 1.0);
  float halfAngle = atan(s, q.w) * k;
  return vec4(q.xyz / s * sin(halfAngle), cos(halfAngle));
}

// `offset` added to `p` for the components both hold; the rest of `p` unchanged.
Pose applyOffset(Pose p, Pose offset) {
  uint blended = offset.written & p.written;
  if ((blended & kWrittenRotation) != 0u) p.rotation = normalize(quatMul(offset.rotation, p.rotation));
  if ((blended & kWrittenTranslation) != 0u) p.translation += offset.translation;
  if ((blended & kWrittenScale) != 0u) p.scale += offset.scale;
  return p;
}

Pose scaleOffset(Pose offset, float k) {
  return Pose(quatScale(offset.rotation, k), offset.translation * k, offset.scale * k, offset.written);
}

const Pose kNoOffset = Pose(vec4(0.0, 0.0, 0.0, 1.0), vec3(0.0), vec3(0.0), 0u);

uint recordWord(RawBuffer records, uint request, uint field) {
  return rawLoad(records, request * kInertializationRecordSize + field);
}

// The offset that carries `target` to `shown`, for the components both hold.
Pose offsetBetween(Pose shown, Pose target) {
  return Pose(normalize(quatMul(shown.rotation, quatConjugate(target.rotation))), shown.translation - target.translation,
              shown.scale - target.scale, shown.written & target.written);
}

// The jump count of a request's playback (buffer B); 0 without one.
uint playbackJumps(RawBuffer records, uint request) {
  if (recordWord(records, request, kInertializationHasMatching) == 0u) return 0u;
  RawBuffer playbackB = RawBuffer(recordWord(records, request, kInertializationMatchingFirst + 4u));
  return rawHasWord(playbackB, kPlaybackJumps) ? rawLoad(playbackB, kPlaybackJumps) : 0u;
}

void updateBone(Bindings bindings, BoneRef ref) {
  uint request = ref.skeleton;
  uint channel = ref.bone;
  RawBuffer records = bindings.perSkeletonData;
  RwRawBuffer sampled = RwRawBuffer(recordWord(records, request, kInertializationChannelOutput));
  RwRawBuffer start = RwRawBuffer(recordWord(records, request, kInertializationPreviousChannelOutput));
  uint channelCount = recordWord(records, request, kInertializationChannelCount);
  uint mode = recordWord(records, request, kInertializationState);
  float halfLife = uintBitsToFloat(recordWord(records, request, kInertializationScalarA));
  // A matched blend's record carries no time: its step is the dispatch's (push word 2).
  bool matchedMode = (mode & kInertializationModeMask) == kInertializationModeMatched;
  float step = matchedMode ? uintBitsToFloat(userData2)
                           : uintBitsToFloat(recordWord(records, request, kInertializationDeltaTime));
  bool matched = recordWord(records, request, kInertializationHasMatching) != 0u;
  uint jumps = playbackJumps(records, request);
  uint shownEntry = channel;
  uint offsetEntry = channelCount + channel;

  Pose target = loadPose(sampled, channel);
  Pose shown = target;
  if ((mode & kInertializationBlendOn) == 0u || !(halfLife > 0.0)) {
    storePose(start, offsetEntry, kNoOffset);
  } else {
    Pose offset = loadPose(start, offsetEntry);
    uint startMode = mode & kInertializationModeMask;
    if (startMode == kInertializationModeStart) {
      offset = offsetBetween(applyOffset(loadPose(start, shownEntry), offset), target);
    } else if (matchedMode && matched &&
               rawLoad(start, shownEntry * kChannelOutputSize + kBlendStartJumpsSeen) != jumps) {
      // The pose kept is the one shown, its blend already in it.
      offset = offsetBetween(loadPose(start, shownEntry), target);
    }
    offset = scaleOffset(offset, exp2(-max(step, 0.0) / halfLife));
    storePose(start, offsetEntry, offset);
    shown = applyOffset(target, offset);
    storePose(sampled, channel, shown);
  }
  if (matched) {
    storePose(start, shownEntry, shown);
    rawStore(start, shownEntry * kChannelOutputSize + kBlendStartJumpsSeen, jumps);
  }
}
