// What the wind and water vertex kernels share, in both their forms (one
// indirect dispatch over every active instance of a pass, or one dispatch per
// instance): where a vertex moves to, and the record that tells the batched
// kernels where each instance's vertices live.
#ifndef PROCEDURAL_DEFORM_GLSL
#define PROCEDURAL_DEFORM_GLSL

#include "hierarchy_common.glsl"
#include "procedural_wind_common.glsl"

// "Procedural Application Infos": twelve words per active instance of a pass,
// in the order of the pass's "Wind Closest Distances from Camera".
const uint kInfoSize = 48u;
const uint kInfoBox = 0u;          // the animated copy's box in the mesh box buffer
const uint kInfoInstance = 4u;     // the instance index
const uint kInfoNodeSlot = 8u;     // the node whose transform places the mesh
const uint kInfoVertexCount = 12u;
const uint kInfoFirstVertex = 16u; // the vertices of the instances before it
const uint kInfoPassData = 20u;    // wind: the byte offset of its parameter record
const uint kInfoBasePositions = 24u;
const uint kInfoBaseNormals = 28u;
const uint kInfoBaseTangents = 32u;
const uint kInfoPositions = 36u;   // the copy's positions of this frame's slot
const uint kInfoNormals = 40u;
const uint kInfoTangents = 44u;

uint infoWord(RawBuffer infos, uint entry, uint field) { return rawLoad(infos, entry * kInfoSize + field); }

// The entry of the pass whose vertices hold vertex `global` of the
// concatenation, from the exclusive prefix sums of their vertex counts.
uint entryOfVertex(RawBuffer prefixSums, uint entries, uint global) {
  uint lo = 0u;
  uint hi = entries;
  while (hi - lo > 1u) {
    uint mid = (lo + hi) / 2u;
    if (rawLoad(prefixSums, mid * 4u) <= global) lo = mid; else hi = mid;
  }
  return lo;
}

// This thread's entry of the pass and vertex of that entry's instance, in
// a batched dispatch laid out as gl_NumWorkGroups.x groups of 64 per row over
// the concatenated vertices of `entries` instances; false past their end.
bool batchedVertex(RawBuffer prefixSums, RawBuffer infos, uint entries, out uint entry, out uint vertex) {
  entry = 0u;
  vertex = 0u;
  if (entries == 0u) return false;
  uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
  uint global = group * 64u + gl_LocalInvocationID.x;
  entry = entryOfVertex(prefixSums, entries, global);
  vertex = global - infoWord(infos, entry, kInfoFirstVertex);
  return vertex < infoWord(infos, entry, kInfoVertexCount);
}

vec3 loadPosition(RawBuffer positions, uint vertex) {
  return vec3(uintBitsToFloat(rawLoad(positions, vertex * 12u)), uintBitsToFloat(rawLoad(positions, vertex * 12u + 4u)),
              uintBitsToFloat(rawLoad(positions, vertex * 12u + 8u)));
}

void storePosition(RwRawBuffer positions, uint vertex, vec3 p) {
  rawStore(positions, vertex * 12u, floatBitsToUint(p.x));
  rawStore(positions, vertex * 12u + 4u, floatBitsToUint(p.y));
  rawStore(positions, vertex * 12u + 8u, floatBitsToUint(p.z));
}

// A foliage vertex moved by the wind at its world position, scaled by the
// instance's wind parameter and its height above the node; a vertex of an
// instance without a wind record stays where it is.
vec3 swayedPosition(vec3 local, mat4 world, WindWorld w, RawBuffer parameters, uint record) {
  if (record == 0xFFFFFFFFu) return local;
  vec2 offset = vec2(uintBitsToFloat(rawLoad(parameters, record)), uintBitsToFloat(rawLoad(parameters, record + 4u)));
  float parameter = uintBitsToFloat(rawLoad(parameters, record + 8u));
  vec3 p = (world * vec4(local, 1.0)).xyz;
  vec3 push = windAt(p, offset, w.direction, w.strength, w.bias) * (parameter * max(local.y, 0.0));
  return local + inverse(mat3(world)) * push;
}

// Direction x, z, amplitude, wavelength, speed: the CPU's `kWaterWaves`.
const float kWaves[15] = float[15](1.0, 0.0, 0.06, 9.0, 1.6,
                                   0.6, 0.8, 0.035, 5.0, 1.1,
                                   -0.28, 0.96, 0.02, 2.3, 0.8);

// A water vertex lifted by three sines travelling across the world's xz plane.
vec3 wavedPosition(vec3 local, mat4 world, float time) {
  vec3 p = (world * vec4(local, 1.0)).xyz;
  float rise = 0.0;
  for (int w = 0; w < 3; ++w) {
    float k = 6.2831855 / kWaves[w * 5 + 3];
    float phase = k * (kWaves[w * 5] * p.x + kWaves[w * 5 + 1] * p.z - kWaves[w * 5 + 4] * time);
    rise += kWaves[w * 5 + 2] * preciseSinCos(phase).x;
  }
  return local + inverse(mat3(world)) * vec3(0.0, rise, 0.0);
}

#endif
