#version 460
// "dof-blur-near-mask": a 5-tap tent along x (third push constant 1) or y
// (0) that only ever widens the mask: a tile keeps at least its own value.
#include "bindless.glsl"

struct Bindings {
  Texture source;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const ivec2 tiles = ivec2(userData0, userData1);
  const ivec2 step = userData2 == 1u ? ivec2(1, 0) : ivec2(0, 1);
  const ivec2 tile = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(tile, tiles))) return;
  const float weights[5] = float[5](1.0, 2.0, 3.0, 2.0, 1.0);
  float sum = 0.0;
  for (int i = -2; i <= 2; ++i) {
    sum += weights[i + 2] * textureLoad(b.source, clamp(tile + step * i, ivec2(0), tiles - 1), 0).r;
  }
  const float own = textureLoad(b.source, tile, 0).r;
  textureStore(b.target, tile, vec4(max(own, sum / 9.0)));
}
