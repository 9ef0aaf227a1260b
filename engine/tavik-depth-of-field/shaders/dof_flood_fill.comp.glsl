#version 460
// "dof-flood-fill": closes the gather's holes. A pixel takes the
// alpha-weighted mean colour of its 3 × 3 neighbourhood and at least the
// neighbourhood's mean alpha; a field without holes passes unchanged.
#include "bindless.glsl"

struct Bindings {
  Texture source;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  Bindings b = loadBindings();
  const ivec2 halfSize = ivec2(userData0, userData1);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(pixel, halfSize))) return;
  const vec4 own = textureLoad(b.source, pixel, 0);
  if (own.a >= 1.0) {
    textureStore(b.target, pixel, own);
    return;
  }
  vec3 sum = vec3(0.0);
  float weight = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      const vec4 n = textureLoad(b.source, clamp(pixel + ivec2(x, y), ivec2(0), halfSize - 1), 0);
      sum += n.rgb * n.a;
      weight += n.a;
    }
  }
  const vec3 rgb = weight > 0.0 ? sum / weight : own.rgb;
  textureStore(b.target, pixel, vec4(own.a > 0.0 ? mix(rgb, own.rgb, own.a) : rgb, max(own.a, weight / 9.0)));
}
