#version 460
// One thread per vertex of one active wind instance: moves the base mesh's
// vertex by the wind at its world position, scaled by the instance's wind
// parameter and the vertex's height above its node, into the animated copy's
// position buffer of this frame's slot, and grows the instance's box by the
// moved vertex. Push constants: the instance index, the node slot whose
// transform places the mesh, the vertex count, the instance's box row.
#include "bindless.glsl"
#include "hierarchy_common.glsl"
#include "procedural_boxes.glsl"
#include "procedural_wind_common.glsl"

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
  vec3 local = vec3(uintBitsToFloat(rawLoad(b.basePositions, vertex * 12u)),
                    uintBitsToFloat(rawLoad(b.basePositions, vertex * 12u + 4u)),
                    uintBitsToFloat(rawLoad(b.basePositions, vertex * 12u + 8u)));
  vec3 moved = local;
  if (record != 0xFFFFFFFFu) {
    vec2 offset = vec2(uintBitsToFloat(rawLoad(b.parameters, record)),
                       uintBitsToFloat(rawLoad(b.parameters, record + 4u)));
    float parameter = uintBitsToFloat(rawLoad(b.parameters, record + 8u));
    mat4 world = loadMatrix(b.worldTransforms, userData1 * 64u);
    vec3 p = (world * vec4(local, 1.0)).xyz;
    vec3 push = windAt(p, offset, w.direction, w.strength, w.bias) * (parameter * max(local.y, 0.0));
    moved = local + inverse(mat3(world)) * push;
  }
  rawStore(b.positions, vertex * 12u, floatBitsToUint(moved.x));
  rawStore(b.positions, vertex * 12u + 4u, floatBitsToUint(moved.y));
  rawStore(b.positions, vertex * 12u + 8u, floatBitsToUint(moved.z));
  growBox(b.boxes, userData3, moved);
}
