#version 460
// One thread per instance (an entry of the nodes-with-mesh list). Per view,
// the instance survives when its node's box, moved by the node's world
// transform into the cascade's shadow clip space, is not wholly beyond one of
// its six planes, so nothing the cascade's map would show is dropped; a node
// without a box is kept. The decision bits go to "Shadow Instance
// Decisions". Every record of a surviving instance adds one to its draw
// slot's instance counter in its shadow bucket; the slot's first instance
// appends the slot to the bucket's compact list (the count buffer's word 0).
//
// The receiver mask is bound for a test against the receivers' depths; the
// maps are drawn whole, so it rejects nothing here.
#include "bindless.glsl"
#include "shadow_culling.glsl"
#include "culling_box.glsl"

struct Bindings {
  RawBuffer viewData;  // per view a column-major world-to-shadow matrix
  uint instanceCount;
  uint meshPartCount;
  uint viewCount;
  uint maskCascades;
  float maskGrid;
  RawBuffer transforms[3];  // world (64 bytes per node slot), inverse transpose, previous
  RawBuffer meshSlots[8];   // 5: the nodes' local boxes
  uint materialSetting;
  RawBuffer materialSlots[4];
  uint virtualTexturing[34];
  RawBuffer nodesWithMesh;
  RawBuffer partPrefixSum;
  RawBuffer drawParts;
  RawBuffer receiverMask;
  RwRawBuffer drawCounts[CULLING_BUCKET_SLOTS];
  RwRawBuffer instanceCounters[CULLING_BUCKET_SLOTS];
  RwRawBuffer compactMeshParts[CULLING_BUCKET_SLOTS];
  RwRawBuffer meshPartToCompact[CULLING_BUCKET_SLOTS];
  RwRawBuffer decisions;
};
TAVIK_DECLARE_BINDINGS()

// Bit v set for each view v that keeps the node.
uint viewsKeeping(Bindings b, uint node) {
  const uint views = min(b.viewCount, 16u);
  const uint all = views == 32u ? 0xFFFFFFFFu : (1u << views) - 1u;
  vec3 lo, hi;
  if (!cullingNodeBox(b.meshSlots[5], node, lo, hi)) return all;
  if (any(greaterThan(lo, hi))) return 0u;  // the empty box of a node without a mesh
  const mat4 world = cullingLoadMatrix(b.transforms[0], node * 64u);
  uint keep = 0u;
  for (uint v = 0u; v < views; ++v) {
    if ((v + 1u) * 16u > cullingWordCount(b.viewData)) break;
    if (cullingBoxOutside(cullingLoadMatrix(b.viewData, v * 64u) * world, lo, hi) == 0u) keep |= 1u << v;
  }
  return keep;
}

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint instance = gl_GlobalInvocationID.x;
  if (instance >= b.instanceCount || instance >= cullingWordCount(b.nodesWithMesh)) return;
  if (instance >= b.meshPartCount || instance >= cullingWordCount(b.partPrefixSum)) return;
  const uint node = rawLoad(b.nodesWithMesh, instance * 4u);
  const uint keep = viewsKeeping(b, node);
  if (tavikRwWordInBounds(b.decisions, instance * 4u)) rawStore(b.decisions, instance * 4u, keep);
  if (keep == 0u) return;
  const uvec2 range = cullingInstanceRecords(b.partPrefixSum, b.drawParts, instance, b.meshPartCount);
  for (uint r = range.x; r < range.y; ++r) {
    const uint record = rawLoad(b.drawParts, r * 4u);
    const uint slot = cullingDesignatedSlot(record, b.meshSlots[2], b.meshSlots[1], node);
    for (uint v = 0u; v < 16u; ++v) {
      if ((keep & (1u << v)) == 0u) continue;
      const uint bucket = shadowBucket(record, v);
      if (bucket >= CULLING_BUCKET_SLOTS) continue;
      const RwRawBuffer counters = b.instanceCounters[bucket];
      // Separate tests, so that an empty slot's length is never read.
      if (!handleIsValid(counters.handle)) continue;
      if (!tavikRwWordInBounds(counters, slot * 4u)) continue;
      if (rawAtomicAdd(counters, slot * 4u, 1u) != 0u) continue;
      const uint compact = rawAtomicAdd(b.drawCounts[bucket], 0u, 1u);
      if (tavikRwWordInBounds(b.compactMeshParts[bucket], compact * 4u)) {
        rawStore(b.compactMeshParts[bucket], compact * 4u, slot);
      }
      if (tavikRwWordInBounds(b.meshPartToCompact[bucket], slot * 4u)) {
        rawStore(b.meshPartToCompact[bucket], slot * 4u, compact);
      }
    }
  }
}
