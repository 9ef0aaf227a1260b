#version 460
// One group per TILE_SIZE × TILE_SIZE tile of the scene depth: the smallest
// and the largest depth value of its texels inside the render extent. Depths
// are non-negative, so their bit patterns order as the values do.
#include "bindless.glsl"

layout(local_size_x = TILE_SIZE, local_size_y = TILE_SIZE) in;

struct Bindings {
  uvec2 renderExtent;
  uvec2 tileExtent;
  Texture depth;
  RwTexture minMax;
};
TAVIK_DECLARE_BINDINGS()

shared uint tileMin;
shared uint tileMax;

void main() {
  Bindings b = loadBindings();
  if (gl_LocalInvocationIndex == 0u) {
    tileMin = 0x7F800000u;  // +infinity
    tileMax = 0u;
  }
  barrier();
  uvec2 texel = gl_GlobalInvocationID.xy;
  if (all(lessThan(texel, b.renderExtent))) {
    uint bits = floatBitsToUint(max(textureLoad(b.depth, ivec2(texel), 0).r, 0.0));
    atomicMin(tileMin, bits);
    atomicMax(tileMax, bits);
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u && all(lessThan(gl_WorkGroupID.xy, b.tileExtent))) {
    textureStore(b.minMax, ivec2(gl_WorkGroupID.xy), vec4(uintBitsToFloat(tileMin), uintBitsToFloat(tileMax), 0.0, 0.0));
  }
}
