#version 460
// Patches reservoirs that validation emptied; one-sample reservoirs need none.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint traceWidth, traceHeight, seed;
  float ratio;
  mat4 clipToWorld;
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
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  storeUint(b.patched, ivec2(t), loadUint(b.validated, ivec2(t)));
}
