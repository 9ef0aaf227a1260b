#version 460
// One thread per in-use place of the allocation: the entry there ages by a
// frame; past the age limit it is freed and its place flagged for the clamp.
#include "clipmap.glsl"

struct Bindings {
  ClipmapConstants k;
  ClipmapBuffers cache;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;

void main() {
  Bindings b = loadBindings();
  uint place = gl_GlobalInvocationID.x;
  if (place >= min(loadWord(b.cache.allocation, 0u), userData0)) return;
  uint entry = loadWord(b.cache.allocation, 1u + place);
  if ((entry & kExpiredFlag) != 0u) return;
  uint age = loadWord(b.cache.lifetime, entry);
  // Only the clamp takes a freed entry out of the in-use part; until then it stays free.
  if (age == kFreeLifetime) return;
  if (age == kClaimedLifetime) age = 0u;
  if (age + 1u > kMaxAge) {
    storeWord(b.cache.lifetime, entry, kFreeLifetime);
    storeWord(b.cache.allocation, 1u + place, entry | kExpiredFlag);
    return;
  }
  storeWord(b.cache.lifetime, entry, age + 1u);
}
