#version 460
// Moves each matched character's playback clock (playback buffer A) on by
// the dispatch's time step (push word 0) × its request's speed, as a timeline's clock moves: never below
// the clip's start (a NaN time starts it again), looped over the clip's
// length or held at its end. The frame becomes the database frame at or
// before the new time, at most the clip's last one. A playback without a
// clock is left alone.
#include "matcher_common.glsl"

struct Bindings {
  RawBuffer records;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;

void main() {
  Bindings bindings = loadBindings();
  RawBuffer r = bindings.records;
  uint at = (userData1 + gl_WorkGroupID.x) * kAdvanceRecordSize;
  if (!rawHasWord(r, at + kAdvanceLoop)) return;
  RwRawBuffer playback = RwRawBuffer(rawLoad(r, at + kAdvancePlaybackA));
  if (!rwRawHasWord(playback, kPlaybackDuration)) return;
  float step = uintBitsToFloat(userData0);
  float speed = uintBitsToFloat(rawLoad(r, at + kAdvanceSpeed));
  bool loop = rawLoad(r, at + kAdvanceLoop) != 0u;
  float rate = loadFloat(playback, kPlaybackRate);
  float duration = loadFloat(playback, kPlaybackDuration);

  precise float time = loadFloat(playback, kPlaybackTime) + step * speed;
  if (!(time > 0.0)) time = 0.0;
  if (duration >= 0.0) {
    if (!loop) {
      time = min(time, duration);
    } else if (duration > 0.0 && time >= duration) {
      time = time - duration * floor(time / duration);
      if (!(time < duration)) time = 0.0;
    }
  }
  uint frame = 0u;
  if (rate > 0.0 && !isinf(rate) && duration >= 0.0 && !isinf(duration)) {
    // The database's frames lie at f / rate; a little slack keeps a time at a frame on it.
    float last = floor(duration * rate + 1e-4);
    frame = uint(min(floor(time * rate + 1e-4), last));
  }
  storeFloat(playback, kPlaybackTime, time);
  rawStore(playback, kPlaybackFrame, frame);
}
