#version 460
// A 3 × 3 blur of the occlusion that leaves out neighbours whose depth
// differs from the centre's by more than a tenth, so edges stay sharp.
#include "bindless.glsl"
#include "gtao_common.glsl"

struct Bindings {
  uint width;
  uint height;
  float resolutionRatio;
  Texture occlusion;
  RwTexture target;
  Texture depth;
  Texture normals;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  uvec2 texel = gl_GlobalInvocationID.xy;
  if (texel.x >= b.width || texel.y >= b.height) return;
  ivec2 inputSize = textureSize(b.depth, 0);
  float centreDepth = textureLoad(b.depth, gtaoInputTexel(texel, b.resolutionRatio, inputSize), 0).x;
  float sum = 0.0;
  float weight = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      ivec2 other = ivec2(texel) + ivec2(x, y);
      if (any(lessThan(other, ivec2(0))) || other.x >= int(b.width) || other.y >= int(b.height)) continue;
      float depth = textureLoad(b.depth, gtaoInputTexel(uvec2(other), b.resolutionRatio, inputSize), 0).x;
      if (abs(depth - centreDepth) > 0.1 * abs(centreDepth)) continue;
      sum += textureLoad(b.occlusion, other, 0).x;
      weight += 1.0;
    }
  }
  textureStore(b.target, ivec2(texel), vec4(weight > 0.0 ? sum / weight : 1.0));
}
