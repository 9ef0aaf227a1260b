#version 460
// One group lists the traced entries (in use and placed) in ascending order,
// so that the ray passes launch only the rays they trace, and writes their
// launch sizes. It also keeps the camera's own cell in the cache, every frame
// the cache traces, whether or not any entry is listed.
//
// List words: word 0 counts the entries, words 1 + k name them.
// Argument words, three per launch: the inline validation and diffuse groups
// (64 rays a group), then the pipeline validation and diffuse launch widths
// (rays per entry x entries). userData0 and userData1 are the validation and
// diffuse rays per entry.
#include "clipmap.glsl"

struct Bindings {
  ClipmapConstants k;
  ClipmapBuffers cache;
  RwRawBuffer list;
  RwRawBuffer arguments;
};
TAVIK_DECLARE_BINDINGS()

const uint kThreads = 256u;
// Consecutive entries per thread, so that the list keeps the entries' order.
const uint kRun = (kEntryCount + kThreads - 1u) / kThreads;
const uint kRayGroupSize = 64u;

layout(local_size_x = 256) in;

shared uint runStart[kThreads];

void storeLaunch(Bindings b, uint first, uvec3 size) {
  rawStore(b.arguments, first * 4u, size.x);
  rawStore(b.arguments, first * 4u + 4u, size.y);
  rawStore(b.arguments, first * 4u + 8u, size.z);
}

void main() {
  Bindings b = loadBindings();
  uint thread = gl_LocalInvocationIndex;
  uint first = thread * kRun;
  uint end = min(first + kRun, kEntryCount);
  uint count = 0u;
  for (uint entry = first; entry < end; ++entry) count += entryTraced(b.cache, entry) ? 1u : 0u;
  runStart[thread] = count;
  barrier();
  // Exclusive prefix of the runs' counts, by one thread: 256 additions.
  if (thread == 0u) {
    uint place = 0u;
    for (uint i = 0u; i < kThreads; ++i) {
      uint n = runStart[i];
      runStart[i] = place;
      place += n;
    }
    uint listed = place;
    rawStore(b.list, 0u, listed);
    uint validation = listed * userData0;
    uint diffuse = listed * userData1;
    storeLaunch(b, 0u, uvec3((validation + kRayGroupSize - 1u) / kRayGroupSize, 1u, 1u));
    storeLaunch(b, 3u, uvec3((diffuse + kRayGroupSize - 1u) / kRayGroupSize, 1u, 1u));
    storeLaunch(b, 6u, uvec3(validation, 1u, 1u));
    storeLaunch(b, 9u, uvec3(diffuse, 1u, 1u));
    clipmapFindOrClaim(b.k, b.cache, clipmapCamera(b.k));
  }
  barrier();
  uint place = runStart[thread];
  for (uint entry = first; entry < end; ++entry) {
    if (!entryTraced(b.cache, entry)) continue;
    rawStore(b.list, (1u + place) * 4u, entry);
    ++place;
  }
}
