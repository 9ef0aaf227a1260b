#version 460
// The water pass's per-instance form, one dispatch per active water instance,
// one thread per vertex: lifts the base mesh's vertex by the travelling waves
// (`wavedPosition`) at this frame's time into the animated copy's position
// buffer of this frame's slot, and grows the instance's box by the moved
// vertex. Push constants: the node slot whose transform places the mesh, the
// vertex count, the instance's box row.
#include "bindless.glsl"
#include "procedural_boxes.glsl"
#include "procedural_deform.glsl"

struct Bindings {
  RawBuffer frameState;       // "Water Frame State": the time in seconds
  RawBuffer worldTransforms;  // 64 bytes per node slot
  RawBuffer basePositions;    // three f32 per vertex
  RwRawBuffer positions;      // three f32 per vertex
  RwRawBuffer boxes;          // "Animated Meshes bounding boxes"
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint vertex = gl_GlobalInvocationID.x;
  if (vertex >= userData1) return;
  float time = uintBitsToFloat(rawLoad(b.frameState, 0u));
  mat4 world = loadMatrix(b.worldTransforms, userData0 * 64u);
  vec3 moved = wavedPosition(loadPosition(b.basePositions, vertex), world, time);
  storePosition(b.positions, vertex, moved);
  growBox(b.boxes, userData2, moved);
}
