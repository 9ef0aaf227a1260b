#version 460
// One thread per compact entry of each bucket (a row of groups per bucket,
// from the scan arguments): command k draws compact slot k's mesh part, one
// instance per counted instance, from the entry's prefix on.
#include "bindless.glsl"
#include "shadow_culling.glsl"

struct Bindings {
  RawBuffer params;
  RawBuffer drawSlots;
  RawBuffer counters[CULLING_BUCKET_SLOTS];
  RawBuffer compactMeshParts[CULLING_BUCKET_SLOTS];
  RawBuffer prefixSum[CULLING_BUCKET_SLOTS];
  RwRawBuffer drawCounts[CULLING_BUCKET_SLOTS];
  RwRawBuffer commands[CULLING_BUCKET_SLOTS];
  RwRawBuffer perDrawData[CULLING_BUCKET_SLOTS];
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint bucket = gl_WorkGroupID.y;
  const uint k = gl_GlobalInvocationID.x;
  if (bucket >= CULLING_BUCKET_SLOTS || !handleIsValid(b.counters[bucket].handle)) return;
  if (k >= rawLoad(b.params, (SHADOW_SCAN_COUNTS + bucket) * 4u)) return;
  const uint slot = rawLoad(b.compactMeshParts[bucket], k * 4u);
  if ((slot + 1u) * 4u > shadowWordCount(b.drawSlots.handle)) return;
  const RwRawBuffer commands = b.commands[bucket];
  const uint at = k * CULLING_COMMAND_BYTES;
  if (!tavikRwWordInBounds(commands, at + CULLING_COMMAND_BYTES - 4u)) return;
  const uint record = slot * CULLING_DRAW_SLOT_BYTES;
  rawStore(commands, at, slot);
  rawStore(commands, at + 4u, rawLoad(b.drawSlots, record + 4u));                // index count
  rawStore(commands, at + 8u, rawLoad(b.counters[bucket], slot * 4u));           // instance count
  rawStore(commands, at + 12u, rawLoad(b.drawSlots, record));                    // first index
  rawStore(commands, at + 16u, rawLoad(b.drawSlots, record + 8u));               // vertex offset
  rawStore(commands, at + 20u, rawLoad(b.prefixSum[bucket], k * 4u));            // first instance
}
