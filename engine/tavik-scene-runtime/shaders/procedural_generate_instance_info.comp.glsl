#version 460
// One group for all active instances of a GPU-kind pass, in the order of the
// pass's "Wind Closest Distances from Camera": writes each instance's
// application info (where its vertices are read and written, its node, its
// vertex count and its pass data), the exclusive prefix sums of the vertex
// counts, and the group counts of the pass's indirect vertex dispatch: one
// thread per vertex of them all, in rows of at most 65535 groups. An instance
// whose copy has no position buffer this frame counts no vertices. Push
// constant: the number of active instances.
#include "bindless.glsl"
#include "procedural_deform.glsl"

struct Bindings {
  RwRawBuffer instanceData;    // "Wind Instance Data": kind, index, vertex count, pass data
  RawBuffer closest;           // (instance index u32, distance f32) per active instance
  RawBuffer baseBuffers;       // per instance index: source positions, normals, tangents
  RawBuffer perturbedBuffers;  // per instance index: the copy's positions, normals, tangents, its box
  RwRawBuffer prefixSums;      // "Procedural Vertex Prefix Sum"
  RwRawBuffer infos;           // "Procedural Application Infos"
  RwRawBuffer indirect;        // "Procedural Indirect Dispatch"
  RawBuffer nodeOffsets;       // per instance index: its first entry of the node indices
  RawBuffer nodeIndices;       // node slot per entry
  RawBuffer meshBoxes;         // the mesh box buffer
  RawBuffer meshData;          // the world's mesh data, per node slot
};
TAVIK_DECLARE_BINDINGS()

const uint kGroupSize = 64u;
const uint kMaxGroupsPerRow = 65535u;

layout(local_size_x = 64) in;

shared uint sums[kGroupSize];

void main() {
  Bindings b = loadBindings();
  uint entries = userData0;
  uint lane = gl_LocalInvocationID.x;
  uint carried = 0u;
  for (uint first = 0u; first < entries; first += kGroupSize) {
    uint entry = first + lane;
    uint count = 0u;
    uint info[12];
    if (entry < entries) {
      uint instance = rawLoad(b.closest, entry * 8u);
      uvec4 row = uvec4(rawLoad(b.instanceData, instance * 16u), rawLoad(b.instanceData, instance * 16u + 4u),
                        rawLoad(b.instanceData, instance * 16u + 8u), rawLoad(b.instanceData, instance * 16u + 12u));
      uvec3 base = uvec3(rawLoad(b.baseBuffers, instance * 12u), rawLoad(b.baseBuffers, instance * 12u + 4u),
                         rawLoad(b.baseBuffers, instance * 12u + 8u));
      uvec4 perturbed =
          uvec4(rawLoad(b.perturbedBuffers, instance * 16u), rawLoad(b.perturbedBuffers, instance * 16u + 4u),
                rawLoad(b.perturbedBuffers, instance * 16u + 8u), rawLoad(b.perturbedBuffers, instance * 16u + 12u));
      uint node = rawLoad(b.nodeIndices, rawLoad(b.nodeOffsets, instance * 4u) * 4u);
      bool writable = handleIsValid(base.x) && handleIsValid(perturbed.x);
      count = writable ? row.z : 0u;
      info = uint[12](perturbed.w, instance, node, count, 0u, row.w, base.x, base.y, base.z, perturbed.x, perturbed.y,
                      perturbed.z);
    }
    // Inclusive scan of this block's counts.
    sums[lane] = count;
    barrier();
    for (uint offset = 1u; offset < kGroupSize; offset <<= 1u) {
      uint before = lane >= offset ? sums[lane - offset] : 0u;
      barrier();
      sums[lane] += before;
      barrier();
    }
    if (entry < entries) {
      uint firstVertex = carried + sums[lane] - count;
      info[4] = firstVertex;
      rawStore(b.prefixSums, entry * 4u, firstVertex);
      for (uint word = 0u; word < 12u; ++word) rawStore(b.infos, entry * kInfoSize + word * 4u, info[word]);
    }
    carried += sums[kGroupSize - 1u];
    barrier();
  }
  if (lane == 0u) {
    uint groups = (carried + kGroupSize - 1u) / kGroupSize;
    uint x = min(groups, kMaxGroupsPerRow);
    uint y = x == 0u ? 1u : (groups + x - 1u) / x;
    rawStore(b.indirect, 0u, x);
    rawStore(b.indirect, 4u, y);
    rawStore(b.indirect, 8u, 1u);
  }
}
