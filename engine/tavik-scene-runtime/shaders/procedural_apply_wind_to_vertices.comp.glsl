#version 460
// The wind pass over every active wind instance at once, dispatched
// indirectly with the group counts "generate_procedural_instance_info" wrote:
// one thread per vertex of the instances' concatenated vertices. The prefix
// sums find a thread's instance, its application info the instance's buffers;
// the vertex moves by the wind (`swayedPosition`) into the animated copy's
// position buffer of this frame's slot and grows the instance's box. Push
// constant: the number of active instances.
#include "bindless.glsl"
#include "procedural_boxes.glsl"
#include "procedural_deform.glsl"

struct Bindings {
  RawBuffer worldState;       // "Wind World State GPU"
  RawBuffer prefixSums;       // "Procedural Vertex Prefix Sum"
  RawBuffer infos;            // "Procedural Application Infos"
  RwRawBuffer boxes;          // "Animated Meshes bounding boxes"
  RawBuffer closest;          // "Wind Closest Distances from Camera"
  RawBuffer parameters;       // four f32 per wind instance, advanced this frame
  RawBuffer worldTransforms;  // 64 bytes per node slot
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint entry;
  uint vertex;
  if (!batchedVertex(b.prefixSums, b.infos, userData0, entry, vertex)) return;
  WindWorld w = loadWindWorld(b.worldState);
  mat4 world = loadMatrix(b.worldTransforms, infoWord(b.infos, entry, kInfoNodeSlot) * 64u);
  RawBuffer base = RawBuffer(infoWord(b.infos, entry, kInfoBasePositions));
  vec3 moved =
      swayedPosition(loadPosition(base, vertex), world, w, b.parameters, infoWord(b.infos, entry, kInfoPassData));
  storePosition(RwRawBuffer(infoWord(b.infos, entry, kInfoPositions)), vertex, moved);
  growBox(b.boxes, entry, moved);
}
