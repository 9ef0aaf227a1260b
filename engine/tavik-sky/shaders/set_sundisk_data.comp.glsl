#version 460
// The frame's sun from the detection cache: the direction of the brightest
// cubemap texel and the angular radius of the disk counted above the
// threshold, unless the sun is overridden (inline flag 1), no cache is bound
// or nothing was found; then the CPU's constants stand.
#include "bindless.glsl"

struct Bindings {
  uint overrideSun;
  RawBuffer cache;
  RwRawBuffer sun;
};
TAVIK_DECLARE_BINDINGS()
#include "cube_faces.glsl"

layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  if (b.overrideSun == 1u || !handleIsValid(b.cache.handle)) return;
  uint key = rawLoad(b.cache, 20u);
  if (key == 0u) return;
  uint index = (~key) & 0x1FFFFFu;
  uint face = index >> 18;
  uvec2 grid = uvec2(index & 0x1FFu, (index >> 9) & 0x1FFu);
  uint size = rawLoad(b.cache, 28u);
  // Back from the grid to the cubemap's texel when the cubemap is no finer than the grid.
  vec2 st = size > 0u && size <= SUN_GRID ? (vec2(grid * size / SUN_GRID) + 0.5) / float(size)
                                          : (vec2(grid) + 0.5) / float(SUN_GRID);
  vec3 dir = cubeDirection(face, st);
  rawStore(b.sun, 4u, floatBitsToUint(dir.x));
  rawStore(b.sun, 8u, floatBitsToUint(dir.y));
  rawStore(b.sun, 12u, floatBitsToUint(dir.z));
  uint count = rawLoad(b.cache, 24u);
  if (count > 0u && size > 0u) {
    float texelSolidAngle = 4.0 * 3.14159265358979 / (6.0 * float(size) * float(size));
    rawStore(b.sun, 0u, floatBitsToUint(sqrt(float(count) * texelSolidAngle / 3.14159265358979)));
  }
}
