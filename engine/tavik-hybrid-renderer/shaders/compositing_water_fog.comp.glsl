#version 460
// The second compositing pass: the frame after water. Where the water depth
// holds a surface nearer than the opaque one, the water's shaded output
// (first water texture) replaces the opaque colour; elsewhere the first
// compositing target passes through. With volumetric fog, the colour is then
// seen through the fog of the pixel's froxel column up to its surface: times
// the transmittance to the far boundary of the surface's slice, plus the
// light scattered towards the camera up to there (the sky lies beyond the
// last slice). The result is finite and non-negative.
#include "hybrid_common.glsl"
#include "froxel.glsl"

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
  // The fog's group, every slot empty without fog.
  uint fogParameters[10];
  uint fogGridX;
  uint fogGridY;
  uint fogGridZ;
  Texture fogDensity;
  Texture fogShadow;
  Texture fogTransmittance;
  Texture fogScatteredLight;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

// Pixels per froxel column, each direction.
const uint kFroxelColumn = 8u;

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
  if (present(b.fogTransmittance) && present(b.fogScatteredLight)) {
    float depth = textureLoad(b.depth, texel, 0).r;
    float z = FROXEL_FAR_DEPTH;
    if (depth > 0.0) {
      vec4 view = c.camera.clipToViewNoJitter * vec4(0.0, 0.0, depth, 1.0);
      z = view.z / view.w;
    }
    // The slice whose far boundary is the first at or beyond the surface.
    float s = log(max(z, FROXEL_NEAR_DEPTH) / FROXEL_NEAR_DEPTH) / log(FROXEL_FAR_DEPTH / FROXEL_NEAR_DEPTH) *
              float(FROXEL_SLICES);
    int slice = clamp(int(ceil(s)) - 1, 0, int(b.fogGridZ) - 1);
    ivec2 column = min(ivec2(pixel / kFroxelColumn), ivec2(b.fogGridX, b.fogGridY) - 1);
    ivec3 froxel = ivec3(column, slice);
    color = color * froxelLoad(b.fogTransmittance, froxel).rgb + froxelLoad(b.fogScatteredLight, froxel).rgb;
  }
  textureStore(b.target, texel, vec4(hybridCleanColor(color), 1.0));
}
