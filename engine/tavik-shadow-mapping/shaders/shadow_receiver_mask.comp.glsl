#version 460
// Per cell of a near cascade's 64 × 64 grid over its shadow map, the smallest
// shadow-map depth of the visible texels that fall into it: a caster must
// reach above that depth somewhere in the cell to shade anything there. One
// thread per 4 × 4 block.
#include "bindless.glsl"
#include "shadow_common.glsl"

struct Bindings {
  CameraRecord camera;
  uint width;
  uint height;
  Texture depth;
  RawBuffer cascades;
  RwRawBuffer mask;
};
TAVIK_DECLARE_BINDINGS()

#define GRID 64u
#define MASKED_CASCADES 3u

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  uint index = handleIndex(b.mask.handle);
  uvec2 size = uvec2(b.width, b.height);
  for (uint i = 0u; i < 16u; ++i) {
    uvec2 pixel = gl_GlobalInvocationID.xy * 4u + uvec2(i & 3u, i >> 2);
    if (pixel.x >= size.x || pixel.y >= size.y) continue;
    float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
    if (depth <= 0.0) continue;
    vec3 world = worldPosition(b.camera.clipToWorld, pixel, size, depth);
    float distance = (b.camera.worldToView * vec4(world, 1.0)).z;
    uint c = cascadeOf(b.cascades, distance);
    if (c >= MASKED_CASCADES) continue;
    vec3 s = shadowCoordinates(loadMatrix(b.cascades, c * 16u), world);
    if (any(lessThan(s.xy, vec2(0.0))) || any(greaterThanEqual(s.xy, vec2(1.0)))) continue;
    uvec2 cell = uvec2(s.xy * float(GRID));
    // Depths in [0, 1] order as their bits do.
    atomicMin(tavik_rwRawBuffers[nonuniformEXT(index)].words[c * GRID * GRID + cell.y * GRID + cell.x],
              floatBitsToUint(clamp(s.z, 0.0, 1.0)));
  }
}
