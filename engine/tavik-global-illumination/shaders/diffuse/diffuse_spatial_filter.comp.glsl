#version 460
// A 3 × 3 filter over the temporal result that keeps to one surface: a
// neighbour counts by how close its depth is and how alike its normal.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint width, height, seed;
  Texture depth;
  Texture shadingNormals;
  Texture resolveValidity;
  Texture irradiance;
  Texture reprojection;
  RwTexture filtered;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 extent = ivec2(b.width, b.height);
  if (any(greaterThanEqual(p, extent))) return;
  float depth = textureLoad(b.depth, p, 0).r;
  if (depth <= 0.0) {
    textureStore(b.filtered, p, vec4(0.0));
    return;
  }
  vec3 normal = octDecode(textureLoad(b.shadingNormals, p, 0).xy);
  vec3 sum = vec3(0.0);
  float weights = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      ivec2 q = clamp(p + ivec2(x, y), ivec2(0), extent - 1);
      float d = textureLoad(b.depth, q, 0).r;
      if (d <= 0.0) continue;
      float w = exp(-abs(d - depth) / max(depth * 0.05, 1e-6)) *
                pow(max(dot(normal, octDecode(textureLoad(b.shadingNormals, q, 0).xy)), 0.0), 32.0);
      sum += textureLoad(b.irradiance, q, 0).rgb * w;
      weights += w;
    }
  }
  textureStore(b.filtered, p, vec4(weights > 0.0 ? sum / weights : textureLoad(b.irradiance, p, 0).rgb, 1.0));
}
