#version 460
// The hit mask straight into the result: 1 lit, 0 blocked, each output pixel
// from the traced pixel it covers. Push word 0: the downscale factor.
#include "shadow_common.glsl"

struct Bindings {
  Texture hits;
  RwTexture result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  uvec2 pixel = gl_GlobalInvocationID.xy;
  uvec2 full = uvec2(imageSize(tavik_rwTextures2D[nonuniformEXT(handleIndex(b.result.handle))]));
  if (any(greaterThanEqual(pixel, full))) return;
  uint downscale = userData0;
  uvec2 traced = min(pixel / downscale, full / downscale - 1u);
  textureStore(b.result, ivec2(pixel), vec4(shadowMaskBlocked(b.hits, traced) ? 0.0 : 1.0));
}
