#version 460
// One thread per procedural node: the node's distance from the camera when
// its origin lies within the wind region (a box in the camera's view frame,
// +z forward), positive infinity otherwise. The word after the distances
// carries the node table's generation, so a read-back made for an earlier
// table is told apart. Push constants: the node count, the generation.
#include "bindless.glsl"
#include "hierarchy_common.glsl"

struct Bindings {
  RawBuffer camera;          // world-to-view matrix, column-major
  RawBuffer region;          // six floats: the minimum corner, then the maximum
  RawBuffer nodeIndices;     // u32 node slot per entry
  RawBuffer worldTransforms; // 64 bytes per node slot
  RwRawBuffer distances;     // f32 per entry, then the generation
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  uint count = userData0;
  if (entry == 0u) rawStore(b.distances, count * 4u, userData1);
  if (entry >= count) return;
  mat4 worldToView = loadMatrix(b.camera, 0u);
  vec3 lo = vec3(uintBitsToFloat(rawLoad(b.region, 0u)), uintBitsToFloat(rawLoad(b.region, 4u)),
                 uintBitsToFloat(rawLoad(b.region, 8u)));
  vec3 hi = vec3(uintBitsToFloat(rawLoad(b.region, 12u)), uintBitsToFloat(rawLoad(b.region, 16u)),
                 uintBitsToFloat(rawLoad(b.region, 20u)));
  uint slot = rawLoad(b.nodeIndices, entry * 4u);
  mat4 world = loadMatrix(b.worldTransforms, slot * 64u);
  vec3 view = (worldToView * vec4(world[3].xyz, 1.0)).xyz;
  vec3 q = vec3(view.x, view.y, -view.z);
  bool inside = all(greaterThanEqual(q, lo)) && all(lessThanEqual(q, hi));
  float distance = inside ? length(view) : uintBitsToFloat(0x7F800000u);
  rawStore(b.distances, entry * 4u, floatBitsToUint(distance));
}
