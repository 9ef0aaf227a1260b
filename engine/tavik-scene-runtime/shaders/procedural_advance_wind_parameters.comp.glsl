#version 460
// One thread per active wind instance: writes the instance's scroll offset of
// this frame's time and the time itself into its parameter record (words 0,
// 1 and 3; word 2 is the instance's wind parameter). Push constant: the
// number of active instances.
#include "bindless.glsl"
#include "procedural_deform.glsl"

struct Bindings {
  RawBuffer infos;            // "Procedural Application Infos", one per active instance
  RawBuffer worldState;       // "Wind World State GPU"
  RawBuffer worldTransforms;  // 64 bytes per node slot
  RawBuffer meshData;         // the world's mesh data, per node slot
  RawBuffer meshBoxes;        // the mesh box buffer
  RwRawBuffer parameters;     // four f32 per wind instance
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  if (entry >= userData0) return;
  WindWorld w = loadWindWorld(b.worldState);
  uint record = infoWord(b.infos, entry, kInfoPassData);
  if (record == 0xFFFFFFFFu) return;
  vec2 offset = w.direction * (w.scrollSpeed * w.time);
  rawStore(b.parameters, record, floatBitsToUint(offset.x));
  rawStore(b.parameters, record + 4u, floatBitsToUint(offset.y));
  rawStore(b.parameters, record + 12u, floatBitsToUint(w.time));
}
