#version 460
// The sun's shadow term of a depth texel (1 lit, 0 shadowed): its world
// position, offset along its normal, looked up in the cascade its view
// distance falls into with a 3 × 3 comparison filter. Beyond the last cascade,
// outside a map and where nothing was drawn the texel is lit. At half
// resolution a target texel takes the depth texel at `divisor` times its
// position.
#include "bindless.glsl"
#include "shadow_common.glsl"

struct Bindings {
  mat4 clipToWorld;
  uint width;
  uint height;
  uvec2 nearResolution;
  uvec2 farResolution;
  float depthBiasTexels;
  float normalOffsetTexels;
  uint option;
  float inverseNear;
  uint divisor;
  RawBuffer sun;
  uint skyRest[5];
  RawBuffer cascades;
  Texture maps[4];
  Texture depth;
  Texture normals;  // world-space normal in xyz
  RwTexture result;
};
TAVIK_DECLARE_BINDINGS()


float lookup(Texture map, uvec2 resolution, vec3 s, float bias) {
  vec2 texel = s.xy * vec2(resolution) - 0.5;
  ivec2 base = ivec2(floor(texel + 0.5));
  float lit = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      ivec2 at = clamp(base + ivec2(x, y), ivec2(0), ivec2(resolution) - 1);
      // Reversed depth: an occluder is nearer the sun, so larger.
      lit += s.z + bias >= textureLoad(map, at, 0).r ? 1.0 : 0.0;
    }
  }
  return lit / 9.0;
}

float shadowTerm(Bindings b, uvec2 pixel) {
  uvec2 size = uvec2(b.width, b.height);
  float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
  if (depth <= 0.0) return 1.0;
  vec3 world = worldPosition(b.clipToWorld, pixel, size, depth);
  uint c = cascadeOf(b.cascades, 1.0 / (depth * b.inverseNear));
  if (c >= CASCADE_COUNT) return 1.0;
  float texel = loadFloat(b.cascades, CASCADE_TEXEL_WORD + c);
  vec3 normal = textureLoad(b.normals, ivec2(pixel), 0).xyz;
  if (dot(normal, normal) > 1e-6) world += normalize(normal) * b.normalOffsetTexels * texel;
  vec3 s = shadowCoordinates(loadMatrix(b.cascades, c * 16u), world);
  if (any(lessThan(s.xy, vec2(0.0))) || any(greaterThan(s.xy, vec2(1.0)))) return 1.0;
  float bias = b.depthBiasTexels * texel / loadFloat(b.cascades, CASCADE_DEPTH_RANGE_WORD);
  uvec2 resolution = c + 1u < CASCADE_COUNT ? b.nearResolution : b.farResolution;
  if (c == 0u) return lookup(b.maps[0], resolution, s, bias);
  if (c == 1u) return lookup(b.maps[1], resolution, s, bias);
  if (c == 2u) return lookup(b.maps[2], resolution, s, bias);
  return lookup(b.maps[3], resolution, s, bias);
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  uvec2 size = uvec2(b.width, b.height);
  uvec2 target = gl_GlobalInvocationID.xy;
  if (target.x >= (size.x + b.divisor - 1u) / b.divisor || target.y >= (size.y + b.divisor - 1u) / b.divisor) return;
  textureStore(b.result, ivec2(target), vec4(shadowTerm(b, min(target * b.divisor, size - 1u))));
}
