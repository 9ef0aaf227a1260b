#version 460
// A matched character's clip sampled where its playback clock stands: the
// time of playback buffer A (push word 0 its handle), 0 for a playback
// without a clock.
#include "channel_sampling.glsl"
#include "matcher_records.h"

float sampleTime() {
  RawBuffer playback = RawBuffer(userData0);
  return rawHasWord(playback, kPlaybackTime) ? loadFloat(playback, kPlaybackTime) : 0.0;
}
