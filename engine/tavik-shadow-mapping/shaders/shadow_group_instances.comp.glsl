#version 460
// One thread per instance: for every view its decision keeps, each record
// takes the next entry of its compact draw's range (the prefix word is the
// cursor) and writes node, mesh part and instance there.
#include "bindless.glsl"
#include "shadow_culling.glsl"
#include "culling_box.glsl"

struct Bindings {
  uint instanceCount;
  uint meshPartCount;
  uint viewCount;
  RawBuffer meshSlots[8];
  RawBuffer drawSlots;
  RawBuffer nodesWithMesh;
  RawBuffer partPrefixSum;
  RawBuffer drawParts;
  RawBuffer decisions;
  RwRawBuffer prefixSum[CULLING_BUCKET_SLOTS];
  RawBuffer meshPartToCompact[CULLING_BUCKET_SLOTS];
  RwRawBuffer perDrawData[CULLING_BUCKET_SLOTS];
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint instance = gl_GlobalInvocationID.x;
  if (instance >= b.instanceCount || instance >= cullingWordCount(b.nodesWithMesh)) return;
  if (instance >= b.meshPartCount || instance >= cullingWordCount(b.partPrefixSum)) return;
  if (instance >= cullingWordCount(b.decisions)) return;
  const uint keep = rawLoad(b.decisions, instance * 4u);
  if (keep == 0u) return;
  const uint node = rawLoad(b.nodesWithMesh, instance * 4u);
  const uvec2 range = cullingInstanceRecords(b.partPrefixSum, b.drawParts, instance, b.meshPartCount);
  for (uint r = range.x; r < range.y; ++r) {
    const uint record = rawLoad(b.drawParts, r * 4u);
    const uint slot = cullingDesignatedSlot(record, b.meshSlots[2], b.meshSlots[1], node);
    for (uint v = 0u; v < min(b.viewCount, 16u); ++v) {
      if ((keep & (1u << v)) == 0u) continue;
      const uint bucket = shadowBucket(record, v);
      if (bucket >= CULLING_BUCKET_SLOTS || !handleIsValid(b.meshPartToCompact[bucket].handle)) continue;
      // The buffers are picked by each lane's bucket: their lengths are asked per lane.
      if (!rawHasWord(b.meshPartToCompact[bucket], slot * 4u)) continue;
      const uint compact = rawLoad(b.meshPartToCompact[bucket], slot * 4u);
      const RwRawBuffer cursor = b.prefixSum[bucket];
      if (!rwRawHasWord(cursor, compact * 4u)) continue;
      const uint entry = rawAtomicAdd(cursor, compact * 4u, 1u);
      const RwRawBuffer data = b.perDrawData[bucket];
      if (!rwRawHasWord(data, entry * CULLING_ENTRY_BYTES + 8u)) continue;
      cullingWriteEntry(data, entry, node, cullingSlotMeshPart(b.drawSlots, slot), instance);
    }
  }
}
