// The debug spheres' bindings: the volume, the atlases and state the update
// left, the sphere record (camera, target extent, debug mode) and the probe
// instance records (centre, radius, colour; 32 bytes each).
#ifndef PROBE_DEBUG_GLSL
#define PROBE_DEBUG_GLSL

#include "probes.glsl"

// The 528-byte camera record, as words: it starts at an offset no matrix
// could be aligned at. Matrices in order (clip to view, view to clip, world
// to view, view to world, ...), column-major.
const uint kViewToClip = 1u;
const uint kWorldToView = 2u;
const uint kViewToWorld = 3u;

struct Bindings {
  ProbeVolumeRecord volume;
  Texture irradiance;
  Texture visibility;
  RawBuffer state;
  float camera[132];
  uint width;
  uint height;
  uint debugMode;
  RawBuffer instances;
};
TAVIK_DECLARE_BINDINGS()

const uint kModeIrradiance = 0u;
const uint kModeVisibility = 1u;
const uint kModeState = 2u;

vec4 instanceSphere(Bindings b, uint probe) {
  uint base = probe * 32u;
  return vec4(uintBitsToFloat(rawLoad(b.instances, base)), uintBitsToFloat(rawLoad(b.instances, base + 4u)),
              uintBitsToFloat(rawLoad(b.instances, base + 8u)), uintBitsToFloat(rawLoad(b.instances, base + 12u)));
}

mat4 cameraMatrix(Bindings b, uint index) {
  uint base = index * 16u;
  mat4 m;
  for (uint column = 0u; column < 4u; ++column) {
    uint c = base + column * 4u;
    m[column] = vec4(b.camera[c], b.camera[c + 1u], b.camera[c + 2u], b.camera[c + 3u]);
  }
  return m;
}

#endif  // PROBE_DEBUG_GLSL
