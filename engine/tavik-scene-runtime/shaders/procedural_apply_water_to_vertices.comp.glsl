#version 460
// One thread per vertex of one active water instance: lifts the base mesh's
// vertex by three sines travelling across the world's xz plane at this
// frame's time, into the animated copy's position buffer of this frame's
// slot, and grows the instance's box by the moved vertex. The waves are the
// CPU's `kWaterWaves`. Push constants: the node slot whose transform places
// the mesh, the vertex count, the instance's box row.
#include "bindless.glsl"
#include "hierarchy_common.glsl"
#include "procedural_boxes.glsl"
#include "procedural_wind_common.glsl"

struct Bindings {
  RawBuffer frameState;       // "Water Frame State": the time in seconds
  RawBuffer worldTransforms;  // 64 bytes per node slot
  RawBuffer basePositions;    // three f32 per vertex
  RwRawBuffer positions;      // three f32 per vertex
  RwRawBuffer boxes;          // "Animated Meshes bounding boxes"
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

// Direction x, z, amplitude, wavelength, speed.
const float kWaves[15] = float[15](1.0, 0.0, 0.06, 9.0, 1.6,
                                   0.6, 0.8, 0.035, 5.0, 1.1,
                                   -0.28, 0.96, 0.02, 2.3, 0.8);

void main() {
  Bindings b = loadBindings();
  uint vertex = gl_GlobalInvocationID.x;
  if (vertex >= userData1) return;
  float time = uintBitsToFloat(rawLoad(b.frameState, 0u));
  vec3 local = vec3(uintBitsToFloat(rawLoad(b.basePositions, vertex * 12u)),
                    uintBitsToFloat(rawLoad(b.basePositions, vertex * 12u + 4u)),
                    uintBitsToFloat(rawLoad(b.basePositions, vertex * 12u + 8u)));
  mat4 world = loadMatrix(b.worldTransforms, userData0 * 64u);
  vec3 p = (world * vec4(local, 1.0)).xyz;
  float rise = 0.0;
  for (int w = 0; w < 3; ++w) {
    float k = 6.2831855 / kWaves[w * 5 + 3];
    float phase = k * (kWaves[w * 5] * p.x + kWaves[w * 5 + 1] * p.z - kWaves[w * 5 + 4] * time);
    rise += kWaves[w * 5 + 2] * preciseSinCos(phase).x;
  }
  vec3 moved = local + inverse(mat3(world)) * vec3(0.0, rise, 0.0);
  rawStore(b.positions, vertex * 12u, floatBitsToUint(moved.x));
  rawStore(b.positions, vertex * 12u + 4u, floatBitsToUint(moved.y));
  rawStore(b.positions, vertex * 12u + 8u, floatBitsToUint(moved.z));
  growBox(b.boxes, userData2, moved);
}
