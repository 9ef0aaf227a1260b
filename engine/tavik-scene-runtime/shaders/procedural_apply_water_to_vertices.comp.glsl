#version 460
// The water pass over every active water instance at once, dispatched
// indirectly with the group counts "generate_procedural_instance_info" wrote:
// one thread per vertex of the instances' concatenated vertices. The prefix
// sums find a thread's instance, its application info the instance's buffers;
// the vertex is lifted by the travelling waves (`wavedPosition`) at this
// frame's time into the animated copy's position buffer of this frame's slot
// and grows the instance's box. Push constant: the number of active instances.
#include "bindless.glsl"
#include "procedural_boxes.glsl"
#include "procedural_deform.glsl"

struct Bindings {
  RawBuffer frameState;       // "Water Frame State": the time in seconds
  RawBuffer prefixSums;       // "Procedural Vertex Prefix Sum"
  RawBuffer infos;            // "Procedural Application Infos"
  RwRawBuffer boxes;          // "Animated Meshes bounding boxes"
  RawBuffer worldTransforms;  // 64 bytes per node slot
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint entry;
  uint vertex;
  if (!batchedVertex(b.prefixSums, b.infos, userData0, entry, vertex)) return;
  float time = uintBitsToFloat(rawLoad(b.frameState, 0u));
  mat4 world = loadMatrix(b.worldTransforms, infoWord(b.infos, entry, kInfoNodeSlot) * 64u);
  vec3 moved = wavedPosition(loadPosition(RawBuffer(infoWord(b.infos, entry, kInfoBasePositions)), vertex), world, time);
  storePosition(RwRawBuffer(infoWord(b.infos, entry, kInfoPositions)), vertex, moved);
  growBox(b.boxes, entry, moved);
}
