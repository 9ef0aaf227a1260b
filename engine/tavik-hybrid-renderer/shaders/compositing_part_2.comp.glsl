#version 460
// "Compositing Pass - Part 2": the frame after water. Where the water depth
// holds a surface nearer than the opaque one, the water's shaded output
// (first water texture) replaces the opaque colour; elsewhere the first
// compositing target passes through. The result is finite and non-negative.
#include "hybrid_common.glsl"

struct CompositingConstants {
  HYBRID_FRAME_FIELDS
  float invWidth;
  float invHeight;
  float waterColor[3];
  float waterFactor;
};
HYBRID_DECLARE_CONSTANTS(CompositingConstants)

struct Bindings {
  ArrayBuffer constants;
  HybridSkySlots sky;
  Texture depth;
  Texture part1;
  Texture waterDepth;  // absent without water
  Texture waterShaded;
  Texture waterGeometricNormals;
  Texture waterShadingNormals;
  uint fog[17];  // the fog's group, empty without fog
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  CompositingConstants c = loadConstants_CompositingConstants(b.constants);
  uvec2 pixel = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(pixel, uvec2(c.width, c.height)))) return;
  ivec2 texel = ivec2(pixel);
  vec3 color = textureLoad(b.part1, texel, 0).rgb;
  if (handleIsValid(b.waterDepth.handle) && handleIsValid(b.waterShaded.handle)) {
    // Reversed depth: the larger value is nearer.
    float water = textureLoad(b.waterDepth, texel, 0).r;
    if (water > 0.0 && water >= textureLoad(b.depth, texel, 0).r) color = textureLoad(b.waterShaded, texel, 0).rgb;
  }
  textureStore(b.target, texel, vec4(hybridCleanColor(color), 1.0));
}
