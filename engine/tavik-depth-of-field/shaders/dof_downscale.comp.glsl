#version 460
// "dof-downscale": each halfSize-resolution pixel takes the mean of its 2 × 2
// texels as the far colour and the mean of those in front of the focus as
// the near colour; its far circle is the smallest of the four (so the
// background never bleeds over a sharp edge), its near circle the largest.
#include "bindless.glsl"
#include "dof_common.glsl"

struct Bindings {
  float params[12];
  float camera[52];
  Texture color;
  Texture depth;
  RwTexture nearColor;
  RwTexture nearCoc;
  RwTexture farColor;
  RwTexture farCoc;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 halfSize = uvec2(userData0, userData1);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), halfSize))) return;
  const ivec2 full = textureSize(b.color, 0);

  vec3 sum = vec3(0.0);
  vec3 nearSum = vec3(0.0);
  float nearCount = 0.0;
  float farCoc = 1e30;
  float nearCoc = 0.0;
  for (int i = 0; i < 4; ++i) {
    const ivec2 texel = min(pixel * 2 + ivec2(i & 1, i >> 1), full - 1);
    const vec3 rgb = max(textureLoad(b.color, texel, 0).rgb, vec3(0.0));
    const vec2 uv = (vec2(texel) + 0.5) / vec2(full);
    const float coc =
        dofCircleOfConfusion(b.params, dofViewDistance(b.camera, uv, textureLoad(b.depth, texel, 0).r), float(halfSize.x));
    sum += rgb;
    if (coc < 0.0) {
      nearSum += rgb;
      nearCount += 1.0;
      nearCoc = max(nearCoc, -coc);
    }
    farCoc = min(farCoc, max(coc, 0.0));
  }
  textureStore(b.farColor, pixel, vec4(sum * 0.25, 1.0));
  textureStore(b.nearColor, pixel, vec4(nearCount > 0.0 ? nearSum / nearCount : sum * 0.25, 1.0));
  textureStore(b.farCoc, pixel, vec4(farCoc));
  textureStore(b.nearCoc, pixel, vec4(nearCoc));
}
