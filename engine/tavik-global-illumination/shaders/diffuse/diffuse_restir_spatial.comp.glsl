#version 460
// A spatial pass (push constant 0 or 1): carries each pixel's reservoir on and
// marks it in the pass's mask.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  Tlas tlas;
  uint width, height, seed;
  float ratio;
  float worldToView[16], clipToWorld[16];
  Texture depth;
  Texture geometricNormals;
  Texture reservoirsIn;
  Texture temporalOutput;
  Texture reservoirsB;
  Texture hitNormals;
  RwTexture reservoirsOut;
  RwTexture mask;
  uint previousMask;  // empty in pass 0
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.width, b.height)))) return;
  uvec4 reservoir = loadUint(b.reservoirsIn, ivec2(t));
  storeUint(b.reservoirsOut, ivec2(t), reservoir);
  textureStore(b.mask, ivec2(t), vec4(1.0));
}
