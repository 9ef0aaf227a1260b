// How the shading and shadow kernels hand their paths to the radiance caches
// the caller gives the tracer. Each cache's slots are either bound whole or
// empty; an empty group's handles are invalid and nothing is recorded.
//
// Hash-grid cache: every path that starts on a surface takes a path record
// (its index kept per pixel in "WFPT Radiance cache indices"); each hit adds
// a vertex (up to the record's four) with the throughput the path had on
// reaching it, kept in the path-length record's spare words 2-5. Light the
// path gathers later (emission, the sky on a miss, an unblocked sun ray),
// weighted by the throughput of its own vertex, is added to every recorded
// vertex divided by that vertex's throughput, so each vertex ends holding
// the radiance the rest of the path carried back to it.
//
// The neural cache's vertices are recorded through nrc_path_recording.glsl.
#ifndef WAVEFRONT_CACHE_RECORDING_GLSL
#define WAVEFRONT_CACHE_RECORDING_GLSL

#include "radiance_cache.glsl"
#include "nrc_path_recording.glsl"

const uint kRcNoPath = 0xFFFFFFFFu;
bool rcPresent(RadianceCacheBindings c) { return handleIsValid(c.pathData.handle); }
uint rcLengthAt(uint path) { return 4u + path * kRcPathLengthBytes; }

uint rcStartPath(RadianceCacheBindings c) {
  const uint path = rawAtomicAdd(c.pathLengths, 0u, 1u);
  if (path >= c.pathCapacity) return kRcNoPath;
  rawStore(c.pathLengths, rcLengthAt(path), 0u);
  rawStore(c.pathLengths, rcLengthAt(path) + 4u, rcFrame(c));
  return path;
}

// `weighted`: light the path gathered, times the path's throughput where it was gathered.
void rcAddPathRadiance(RadianceCacheBindings c, uint path, vec3 weighted) {
  if (path == kRcNoPath || path >= c.pathCapacity) return;
  const uint vertices = min(rawLoad(c.pathLengths, rcLengthAt(path)), kRcMaxVertices);
  for (uint v = 0u; v < vertices; ++v) {
    const vec3 throughput = unpackRgb9e5(rawLoad(c.pathLengths, rcLengthAt(path) + 8u + v * 4u));
    const uint at = path * kRcPathBytes + v * kRcVertexBytes + 12u;
    for (uint k = 0u; k < 3u; ++k) {
      if (throughput[k] <= 0.0) continue;
      const float held = uintBitsToFloat(rawLoad(c.pathData, at + k * 4u));
      rawStore(c.pathData, at + k * 4u, floatBitsToUint(held + weighted[k] / throughput[k]));
    }
  }
}

void rcAddVertex(RadianceCacheBindings c, uint path, vec3 position, vec3 throughput) {
  if (path == kRcNoPath || path >= c.pathCapacity) return;
  const uint count = rawLoad(c.pathLengths, rcLengthAt(path));
  if (count >= kRcMaxVertices) return;
  const uint at = path * kRcPathBytes + count * kRcVertexBytes;
  for (uint k = 0u; k < 3u; ++k) {
    rawStore(c.pathData, at + k * 4u, floatBitsToUint(position[k]));
    rawStore(c.pathData, at + 12u + k * 4u, 0u);
  }
  rawStore(c.pathLengths, rcLengthAt(path) + 8u + count * 4u, packRgb9e5(throughput));
  rawStore(c.pathLengths, rcLengthAt(path), count + 1u);
}

#endif  // WAVEFRONT_CACHE_RECORDING_GLSL
