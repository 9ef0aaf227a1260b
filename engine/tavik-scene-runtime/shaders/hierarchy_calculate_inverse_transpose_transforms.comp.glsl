#version 460
// Inverse transpose of the upper-left 3x3 of every world transform (for
// normals), 9 f32 column-major per slot.
#include "bindless.glsl"
#include "hierarchy_common.glsl"

struct Bindings {
  RawBuffer worldTransforms;
  RwRawBuffer inverseTransposes;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  uint count = userData0;
  if (i >= count) return;
  mat4 world = loadMatrix(bindings.worldTransforms, i * 64u);
  vec3 c0 = world[0].xyz;
  vec3 c1 = world[1].xyz;
  vec3 c2 = world[2].xyz;
  // The rows of the inverse are the cross products of the columns over the
  // determinant, so they are the columns of the inverse transpose.
  vec3 x = cross(c1, c2);
  float inverseDeterminant = 1.0 / dot(c0, x);
  vec3 columns[3] = vec3[3](x * inverseDeterminant, cross(c2, c0) * inverseDeterminant,
                            cross(c0, c1) * inverseDeterminant);
  for (uint c = 0u; c < 3u; ++c) {
    for (uint r = 0u; r < 3u; ++r) {
      rawStore(bindings.inverseTransposes, i * 36u + (c * 3u + r) * 4u, floatBitsToUint(columns[c][r]));
    }
  }
}
