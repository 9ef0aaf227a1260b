#version 460
// The positional input of the queried or gathered vertices: (position −
// centre) / scale, for a latent grid mapped to [0, 1] and written as 32-bit
// floats in pairs of half slots, for a triangle wave written as halves.
// GATHER draws the rows as the training selection says.
#include "nn.glsl"
#include "nrc_vertex.glsl"

struct Bindings {
#ifdef GATHER
  vec3 scale;
  uint rows;
  uint floatsPerRow;
  uint random;
  uint selection;
  uint start;
  vec3 centre;
  uint halves;
#else
  uint rows;
  vec3 scale;
  uint halves;
  vec3 centre;
#endif
  RawBuffer vertices;
  RawBuffer counter;
  RwRawBuffer positions;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
#ifdef GATHER
  const uint row = elementWiseGroup() * 64u + gl_LocalInvocationID.x;
  const uint available = rawLoad(bindings.counter, 0u);
  const uint source = nrcSelectedRow(row, bindings.selection, bindings.random, bindings.start, available);
#else
  const uint row = (gl_WorkGroupID.y * 1024u + gl_WorkGroupID.x) * 64u + gl_LocalInvocationID.x;
  const uint source = row;
#endif
  if (row >= bindings.rows) return;
  const vec3 p = (nrcLoadVertex(bindings.vertices, source).position - bindings.centre) / bindings.scale;
  const uint base = row * 8u;
  if (bindings.halves != 0u) {
    for (uint k = 0u; k < 8u; ++k) storeHalf(bindings.positions, base + k, k < 3u ? p[k] : 0.0);
  } else {
    const vec3 u = clamp(p * 0.5 + 0.5, 0.0, 1.0);
    for (uint k = 0u; k < 4u; ++k) rawStore(bindings.positions, base * 2u + k * 4u, k < 3u ? floatBitsToUint(u[k]) : 0u);
  }
}
