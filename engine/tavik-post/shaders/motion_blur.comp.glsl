#version 460
// "motion-blur": eight taps along the renderer's per-pixel motion (the
// reprojection helper's first two channels, in pixels per frame), scaled by
// the frame-time ratio so the blur spans the same time at every frame rate.
// Pixels whose frame texture is empty (no surface) are copied unblurred.
#include "bindless.glsl"

struct Bindings {
  Texture color;
  RwTexture target;
  RawBuffer constants;
  Texture motion;
  Texture frame;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const float ratio = uintBitsToFloat(rawLoad(b.constants, 0u));
  const ivec2 size = ivec2(rawLoad(b.constants, 4u), rawLoad(b.constants, 8u));
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  const vec4 centre = textureLoad(b.color, pixel, 0);
  if (textureLoad(b.frame, pixel, 0).a <= 0.0) {
    textureStore(b.target, pixel, centre);
    return;
  }
  const vec2 motion = textureLoad(b.motion, pixel, 0).xy / max(ratio, 1e-3);
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 8; ++i) {
    const vec2 offset = motion * (float(i) / 7.0 - 0.5);
    sum += textureLoad(b.color, clamp(pixel + ivec2(round(offset)), ivec2(0), size - 1), 0).rgb;
  }
  textureStore(b.target, pixel, vec4(sum / 8.0, centre.a));
}
