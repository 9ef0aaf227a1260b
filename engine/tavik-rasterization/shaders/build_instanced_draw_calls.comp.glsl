#version 460
// One thread per draw slot of each bucket (ceil(slots / 64) groups per
// bucket, bucket-major): a slot that instances reached takes the next command
// of its bucket (the count buffer's cursor word) and writes it: the slot, then
// the indexed draw of its mesh part with one instance per counted instance,
// starting at the slot's first per-draw entry.
#include "bindless.glsl"
#include "culling_layout.glsl"

struct Bindings {
  uint slotCount;
  RawBuffer drawSlots;
  RawBuffer instanceCounters[CULLING_BUCKET_SLOTS];
  RawBuffer prefixSum[CULLING_BUCKET_SLOTS];
  RwRawBuffer drawCounts[CULLING_BUCKET_SLOTS];
  RwRawBuffer commands[CULLING_BUCKET_SLOTS];
  RwRawBuffer perDrawData[CULLING_BUCKET_SLOTS];
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint groupsPerBucket = max((b.slotCount + 63u) / 64u, 1u);
  const uint bucket = gl_WorkGroupID.x / groupsPerBucket;
  const uint slot = (gl_WorkGroupID.x % groupsPerBucket) * 64u + gl_LocalInvocationIndex;
  if (bucket >= CULLING_BUCKET_SLOTS || slot >= b.slotCount) return;
  if (!handleIsValid(b.instanceCounters[bucket].handle)) return;
  const uint instances = rawLoad(b.instanceCounters[bucket], slot * 4u);
  if (instances == 0u) return;
  const uint tableWords = uint(tavik_rawBuffers[nonuniformEXT(handleIndex(b.drawSlots.handle))].words.length());
  if ((slot + 1u) * 4u > tableWords) return;
  const uint command = rawAtomicAdd(b.drawCounts[bucket], 4u, 1u);
  const RwRawBuffer commands = b.commands[bucket];
  const uint at = command * CULLING_COMMAND_BYTES;
  if (!tavikRwWordInBounds(commands, at + CULLING_COMMAND_BYTES - 4u)) return;
  const uint record = slot * CULLING_DRAW_SLOT_BYTES;
  rawStore(commands, at, slot);
  rawStore(commands, at + 4u, rawLoad(b.drawSlots, record + 4u));   // index count
  rawStore(commands, at + 8u, instances);                           // instance count
  rawStore(commands, at + 12u, rawLoad(b.drawSlots, record));       // first index
  rawStore(commands, at + 16u, rawLoad(b.drawSlots, record + 8u));  // vertex offset
  rawStore(commands, at + 20u, rawLoad(b.prefixSum[bucket], slot * 4u));
}
