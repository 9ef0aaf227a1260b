#version 460
// One thread per active wind instance: writes the instance's scroll offset of
// this frame's time and the time itself into its parameter record (words 0,
// 1 and 3; word 2 is the instance's wind parameter). Push constant: the
// number of active instances.
#include "bindless.glsl"
#include "procedural_wind_common.glsl"

struct Bindings {
  RawBuffer closest;       // (instance index u32, distance f32) per active instance
  RawBuffer worldState;    // "Wind World State GPU"
  RawBuffer instanceData;  // 16 bytes per instance index
  RwRawBuffer parameters;  // four f32 per wind instance
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  if (entry >= userData0) return;
  WindWorld w = loadWindWorld(b.worldState);
  uint instance = rawLoad(b.closest, entry * 8u);
  uint record = rawLoad(b.instanceData, instance * 16u + 12u);
  if (record == 0xFFFFFFFFu) return;
  vec2 offset = w.direction * (w.scrollSpeed * w.time);
  rawStore(b.parameters, record, floatBitsToUint(offset.x));
  rawStore(b.parameters, record + 4u, floatBitsToUint(offset.y));
  rawStore(b.parameters, record + 12u, floatBitsToUint(w.time));
}
