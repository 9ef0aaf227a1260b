#version 460
// One thread per in-use place of the allocation: the entry there ages by a
// frame; past the age limit it is freed and its place flagged for the clamp.
// An entry being placed waits for the first frame whose lookups reach it, then
// takes its origin from the lowest key they gave and ages like any other from
// then on; one that no lookup reached within the age limit is freed.
#include "clipmap.glsl"

struct Bindings {
  ClipmapConstants k;
  ClipmapBuffers cache;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;

// Frames an entry being placed has waited for a lookup (zero when it is given out).
const uint kPlacementWaitWord = 65u;

void main() {
  Bindings b = loadBindings();
  uint place = gl_GlobalInvocationID.x;
  if (place >= min(loadWord(b.cache.allocation, 0u), userData0)) return;
  uint entry = loadWord(b.cache.allocation, 1u + place);
  if ((entry & kExpiredFlag) != 0u) return;
  uint age = loadWord(b.cache.lifetime, entry);
  // Only the clamp takes a freed entry out of the in-use part; until then it stays free.
  if (age == kFreeLifetime) return;
  if (age == kPlacingLifetime) {
    uint key = loadWord(b.cache.cacheData, entry * kDataWords + kPlacementWord);
    if (key == kNoPlacement) {
      uint waited = loadWord(b.cache.cacheData, entry * kDataWords + kPlacementWaitWord) + 1u;
      if (waited <= kMaxAge) {
        storeWord(b.cache.cacheData, entry * kDataWords + kPlacementWaitWord, waited);
        return;
      }
      // Nothing looked it up: it goes as an entry unvoted that long goes.
      storeWord(b.cache.lifetime, entry, kFreeLifetime);
      storeWord(b.cache.allocation, 1u + place, entry | kExpiredFlag);
      return;
    }
    // The entry was given out with its cell's coordinates in the origin's words.
    ivec3 cell = ivec3(loadWord(b.cache.entryOrigins, entry * 4u), loadWord(b.cache.entryOrigins, entry * 4u + 1u),
                       loadWord(b.cache.entryOrigins, entry * 4u + 2u));
    vec3 origin = placementPoint(b.k, key, cell, entryLevel(b.cache, entry));
    storeFloat(b.cache.entryOrigins, entry * 4u, origin.x);
    storeFloat(b.cache.entryOrigins, entry * 4u + 1u, origin.y);
    storeFloat(b.cache.entryOrigins, entry * 4u + 2u, origin.z);
    age = 0u;
  }
  bool expired = age + 1u > kMaxAge;
  if (expired) {
    storeWord(b.cache.lifetime, entry, kFreeLifetime);
    storeWord(b.cache.allocation, 1u + place, entry | kExpiredFlag);
    return;
  }
  storeWord(b.cache.lifetime, entry, age + 1u);
}
