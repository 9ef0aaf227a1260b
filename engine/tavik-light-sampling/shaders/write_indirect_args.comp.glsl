#version 460
// One thread per CDF: sizes its work from the GPU's triangle count, clears its
// counters and writes its set-up record, indirect arguments and first triangle.
// Thread 0 also writes the hierarchy's constants.
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"

struct Bindings {
  uint cdfCount;  // C, the CPU's upper bound
  RwRawBuffer indirectArgs;
  RwRawBuffer atomics;
  RwRawBuffer setup;
  RwRawBuffer hierarchyConstants;
  RawBuffer count;  // empty without a source
  RwRawBuffer triangleOffsets;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;

void main() {
  Bindings b = loadBindings();
  const uint c = gl_GlobalInvocationID.x;
  if (c >= b.cdfCount) return;
  const uint numMeshLights = userData0;
  const uint n = userData1;
  const uint atomicWords = userData2;

  uint triangles = 0u;
  if (handleIsValid(b.count.handle) && numMeshLights > 0u) triangles = rawLoad(b.count, (numMeshLights - 1u) * 4u);
  // The CPU sized every buffer for at most this many leaves, and the top CDF
  // over them lives in the N slots of the last CDF: more leaves than N would
  // write it past the buffers' end, so their triangles are left out.
  const uint leafCapacity = b.cdfCount == 1u ? 1u : min(b.cdfCount - 1u, n);
  triangles = min(triangles, leafCapacity * n);
  const uint leaves = cdfCeilDiv(triangles, n);

  uint count = 0u;
  uint first = 0u;
  if (c < leaves) {
    first = c * n;
    count = min(n, triangles - first);
  }
  const uint groups = cdfCeilDiv(count, CDF_WAVE_SIZE);
  const uint base = c * CDF_SETUP_WORDS * 4u;
  uint levels = 0u;
  uint size = groups;
  uint offset = 0u;
  while (size > 0u && levels < 32u) {
    rawStore(b.setup, base + (CDF_SETUP_LEVEL_OFFSETS + levels) * 4u, offset);
    offset += size;
    ++levels;
    if (size == 1u) break;
    size = cdfCeilDiv(size, CDF_WAVE_SIZE);
  }
  for (uint k = levels; k < 32u; ++k) rawStore(b.setup, base + (CDF_SETUP_LEVEL_OFFSETS + k) * 4u, 0u);
  rawStore(b.setup, base + CDF_SETUP_COUNT * 4u, count);
  rawStore(b.setup, base + CDF_SETUP_TRIANGLE_OFFSET * 4u, first);
  rawStore(b.setup, base + CDF_SETUP_GROUPS * 4u, groups);
  rawStore(b.setup, base + CDF_SETUP_LEVELS * 4u, levels);

  rawStore(b.indirectArgs, c * 12u, groups);
  rawStore(b.indirectArgs, c * 12u + 4u, 1u);
  rawStore(b.indirectArgs, c * 12u + 8u, 1u);
  for (uint i = 0u; i < atomicWords; ++i) rawStore(b.atomics, (c * atomicWords + i) * 4u, 0u);
  rawStore(b.triangleOffsets, c * 4u, first);
  if (c == 0u) {
    rawStore(b.hierarchyConstants, 0u, n);
    rawStore(b.hierarchyConstants, 4u, triangles);
    rawStore(b.hierarchyConstants, 8u, leaves);
  }
}
