#version 460
// Writes each listed froxel's blurred shadow back into the shadow grid.
#include "froxel.glsl"

layout(local_size_x = FROXEL_BLUR_GROUP) in;

struct Bindings {
  uint width;
  uint height;
  uint gridX;
  uint gridY;
  uint gridZ;
  RawBuffer counter;
  RawBuffer ids;
  RawBuffer results;
  RwTexture shadow;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  if (entry >= rawLoad(b.counter, 0u)) return;
  ivec3 froxel = ivec3(rawLoad(b.ids, entry * 12u), rawLoad(b.ids, entry * 12u + 4u), rawLoad(b.ids, entry * 12u + 8u));
  froxelStore(b.shadow, froxel, vec4(uintBitsToFloat(rawLoad(b.results, entry * 4u)), 0.0, 0.0, 0.0));
}
