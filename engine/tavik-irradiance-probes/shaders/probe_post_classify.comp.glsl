#version 460
// Marks a probe buried when more than a quarter of its rays hit back faces:
// it sits inside geometry, and its light would leak through walls.
#include "probes.glsl"

struct Bindings {
  ProbeVolumeRecord volume;
  Texture rayData;
  RwRawBuffer state;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint probe = gl_GlobalInvocationID.x;
  if (probe >= unpackVolume(b.volume).probeCount) return;
  uint backFaces = 0u;
  for (uint ray = 0u; ray < unpackVolume(b.volume).raysPerProbe; ++ray) {
    if (textureLoad(b.rayData, ivec2(ray, probe), 0).a < 0.0) ++backFaces;
  }
  uint slot = storageIndex(unpackVolume(b.volume), probeCoord(unpackVolume(b.volume), probe)) * 4u;
  uint state = rawLoad(b.state, slot) & ~kProbeBuried;
  if (float(backFaces) > kBuriedFraction * float(unpackVolume(b.volume).raysPerProbe)) state |= kProbeBuried;
  rawStore(b.state, slot, state);
}
