#version 460
// Marks each probe active when it lies within a probe step of the world's
// bounds. On a reset, and for probes the last scroll moved in, the buried
// bit of earlier frames is dropped.
#include "probes.glsl"

struct Bindings {
  ProbeVolumeRecord volume;
  float boundsMin[3];
  float boundsMax[3];
  uint reset;
  RwRawBuffer state;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  ProbeVolume v = unpackVolume(b.volume);
  uint probe = gl_GlobalInvocationID.x;
  if (probe >= v.probeCount) return;
  uvec3 coord = probeCoord(v, probe);
  uint slot = storageIndex(v, coord) * 4u;
  vec3 position = probePosition(v, coord);
  vec3 boundsMin = vec3(b.boundsMin[0], b.boundsMin[1], b.boundsMin[2]) - v.spacing;
  vec3 boundsMax = vec3(b.boundsMax[0], b.boundsMax[1], b.boundsMax[2]) + v.spacing;
  bool inside = all(greaterThanEqual(position, boundsMin)) && all(lessThanEqual(position, boundsMax));
  bool keep = b.reset == 0u && !probeIsFresh(v, coord);
  uint buried = keep ? rawLoad(b.state, slot) & kProbeBuried : 0u;
  rawStore(b.state, slot, buried | (inside ? kProbeActive : 0u));
}
