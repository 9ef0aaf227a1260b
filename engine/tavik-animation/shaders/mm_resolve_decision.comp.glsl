#version 460
// A jump of the request's result moves the playback: playback buffer B keeps
// the frame left, the blend time (seconds) and the blend frames (the
// 0.2-scaled rate) and counts the jump, and playback buffer A plays the
// chosen frame from then on (word 0), its clock set to that frame's time
// (frame / rate) when it has one. Without a decision or a jump nothing
// changes.
#include "matcher_common.glsl"

struct Bindings {
  RawBuffer constants;
  RawBuffer results;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;

void main() {
  Bindings bindings = loadBindings();
  RawBuffer c = bindings.constants;
  const uint size = kResolveConstantsSize;
  uint at = constantsWord(c, size, kResolveRequestIndex) * kMatchResultSize;
  if (!rawHasWord(bindings.results, at + kMatchResultJump)) return;
  uint frame = rawLoad(bindings.results, at + kMatchResultFrame);
  if (frame == kNoMatch || rawLoad(bindings.results, at + kMatchResultJump) == 0u) return;
  RwRawBuffer playbackA = RwRawBuffer(constantsWord(c, size, kResolvePlaybackA));
  RwRawBuffer playbackB = RwRawBuffer(constantsWord(c, size, kResolvePlaybackB));
  if (!rwRawHasWord(playbackA, 0u) || !rwRawHasWord(playbackB, kPlaybackJumpBlendFrames)) return;
  rawStore(playbackB, kPlaybackJumpFrameLeft, rawLoad(playbackA, kPlaybackFrame));
  rawStore(playbackB, kPlaybackJumpBlendTime, constantsWord(c, size, kResolveBlend));
  rawStore(playbackB, kPlaybackJumpBlendFrames, constantsWord(c, size, kResolveScaledRate));
  if (rwRawHasWord(playbackB, kPlaybackJumps)) rawStore(playbackB, kPlaybackJumps, rawLoad(playbackB, kPlaybackJumps) + 1u);
  rawStore(playbackA, kPlaybackFrame, frame);
  if (rwRawHasWord(playbackA, kPlaybackDuration)) {
    float rate = loadFloat(playbackA, kPlaybackRate);
    storeFloat(playbackA, kPlaybackTime, rate > 0.0 ? float(frame) / rate : 0.0);
  }
}
