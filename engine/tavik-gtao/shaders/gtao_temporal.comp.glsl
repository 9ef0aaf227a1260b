#version 460
// This frame's occlusion blended with last frame's, which is absent on the
// first frame.
#include "bindless.glsl"

struct Bindings {
  uint width;
  uint height;
  float resolutionRatio;
  Texture filtered;
  RwTexture target;
  Texture history;  // the invalid handle without a previous frame
  Texture temporalInput;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

// The share of this frame in the blend.
const float kCurrentWeight = 0.2;

void main() {
  Bindings b = loadBindings();
  uvec2 texel = gl_GlobalInvocationID.xy;
  if (texel.x >= b.width || texel.y >= b.height) return;
  float current = textureLoad(b.filtered, ivec2(texel), 0).x;
  float result = current;
  // A history of another extent is not this frame's texels. The handle is
  // tested in a branch of its own: `valid && textureSize(...)` in one
  // expression can be compiled into an unconditional size query, and lavapipe
  // then reads the descriptor of the empty slot on the first frame.
  if (handleIsValid(b.history.handle)) {
    if (textureSize(b.history, 0) == ivec2(b.width, b.height)) {
      result = mix(textureLoad(b.history, ivec2(texel), 0).x, current, kCurrentWeight);
    }
  }
  textureStore(b.target, ivec2(texel), vec4(result));
}
