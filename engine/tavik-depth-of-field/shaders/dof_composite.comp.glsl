#version 460
// "dof-composite": the sharp colour, the far field blended in by the pixel's
// own circle (fully from one halfSize-resolution pixel on), then the near field
// over it by its alpha.
#include "bindless.glsl"
#include "dof_common.glsl"

struct Bindings {
  float params[12];
  float camera[52];
  Texture color;
  Texture depth;
  Texture nearBokeh;
  Texture farBokeh;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 size = uvec2(userData0, userData1);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), size))) return;
  const vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
  const vec4 sharp = textureLoad(b.color, pixel, 0);
  const float distance = dofViewDistance(b.camera, uv, textureLoad(b.depth, pixel, 0).r);
  const float coc = dofCircleOfConfusion(b.params, distance, float(size.x / 2u));
  vec3 rgb = max(sharp.rgb, vec3(0.0));
  const float farBlend = smoothstep(0.0, 1.0, max(coc, 0.0));
  if (farBlend > 0.0) {
    rgb = mix(rgb, textureSampleLevel(b.farBokeh, DOF_LINEAR_CLAMP_SAMPLER, uv, 0.0).rgb, farBlend);
  }
  const vec4 near = textureSampleLevel(b.nearBokeh, DOF_LINEAR_CLAMP_SAMPLER, uv, 0.0);
  if (near.a > 0.0) rgb = mix(rgb, near.rgb, clamp(near.a, 0.0, 1.0));
  textureStore(b.target, pixel, vec4(rgb, sharp.a));
}
