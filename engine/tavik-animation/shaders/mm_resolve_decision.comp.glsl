#version 460
// A jump of the request's result moves the playback: playback buffer B keeps
// the frame left (word 0), the blend time (word 1, seconds) and the blend
// frames (word 2, the 0.2-scaled rate), and playback buffer A plays the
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
  if (!rwRawHasWord(playbackA, 0u) || !rwRawHasWord(playbackB, 8u)) return;
  rawStore(playbackB, 0u, rawLoad(playbackA, 0u));
  rawStore(playbackB, 4u, constantsWord(c, size, kResolveBlend));
  rawStore(playbackB, 8u, constantsWord(c, size, kResolveScaledRate));
  rawStore(playbackA, kPlaybackFrame, frame);
  if (rwRawHasWord(playbackA, kPlaybackDuration)) {
    float rate = loadFloat(playbackA, kPlaybackRate);
    storeFloat(playbackA, kPlaybackTime, rate > 0.0 ? float(frame) / rate : 0.0);
  }
}
