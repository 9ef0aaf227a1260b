#version 460
// Patches the validated reservoirs. A reservoir that the validation dropped,
// or one beside it (3 × 3 trace pixels), holds history that the scene's
// change made stale: the neighbours merged the same samples through the
// spatial passes. Such a reservoir restarts from this frame's candidate of
// its own pixel, traced in the scene as it is ("Temporal output", second
// word); every other reservoir passes on unchanged.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint traceWidth, traceHeight, seed;
  float ratio;
  float clipToWorld[16];
  Texture depth;
  Texture geometricNormals;
  Texture validated;
  Texture temporalOutput;
  Texture reservoirsB;
  Texture hitNormals;
  RwTexture patched;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  ivec2 t = ivec2(gl_GlobalInvocationID.xy);
  ivec2 extent = ivec2(b.traceWidth, b.traceHeight);
  if (any(greaterThanEqual(t, extent))) return;
  uvec4 reservoir = loadUint(b.validated, t);
  bool stale = false;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      ivec2 q = clamp(t + ivec2(x, y), ivec2(0), extent - 1);
      stale = stale || reservoirCount(loadUint(b.validated, q).xy) < 0.0;
    }
  }
  uvec2 fullExtent = uvec2(textureSize(b.depth, 0));
  uint scale = uint(exp2(round(log2(max(b.ratio, 1.0)))));
  uvec2 p = min(uvec2(t) * scale, fullExtent - 1u);
  if (stale && textureLoad(b.depth, ivec2(p), 0).r > 0.0) {
    reservoir = uvec4(packReservoir(unpackRgb9e5(loadUint(b.temporalOutput, t).y), 1.0), 0u, 0u);
  }
  storeUint(b.patched, t, reservoir);
}
