#version 460
// The wind pass's per-instance form, one dispatch per active wind instance,
// one thread per vertex: moves the base mesh's vertex by the wind
// (`swayedPosition`) into the animated copy's position buffer of this frame's
// slot, and grows the instance's box by the moved vertex. Push constants: the
// instance index, the node slot whose transform places the mesh, the vertex
// count, the instance's box row.
#include "bindless.glsl"
#include "procedural_boxes.glsl"
#include "procedural_deform.glsl"

struct Bindings {
  RawBuffer worldState;       // "Wind World State GPU"
  RawBuffer instanceData;     // 16 bytes per instance index
  RawBuffer parameters;       // four f32 per wind instance, advanced this frame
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
  if (vertex >= userData2) return;
  WindWorld w = loadWindWorld(b.worldState);
  uint record = rawLoad(b.instanceData, userData0 * 16u + 12u);
  mat4 world = loadMatrix(b.worldTransforms, userData1 * 64u);
  vec3 moved = swayedPosition(loadPosition(b.basePositions, vertex), world, w, b.parameters, record);
  storePosition(b.positions, vertex, moved);
  growBox(b.boxes, userData3, moved);
}
