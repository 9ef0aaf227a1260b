#version 460
// Gathers a mesh's tier references: for every i below the slot count, the
// CLAS address in destination slot (first slot + slot i) becomes reference
// (base + i). The CPU reference is `gather_clas_refs` (tier_gather.hpp).
// userData0: slots; userData1: the mesh's first destination slot; userData2: base.
#include "bindless.glsl"

struct Bindings {
  RawBuffer slots;         // u32 slot indices, the tiers' cuts one after another
  RawBuffer dstAddresses;  // u64 per destination slot of the batch
  RwRawBuffer refs;        // u64 references
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  const uint i = gl_GlobalInvocationID.x;
  if (i >= userData0) return;
  const uint slot = userData1 + rawLoad(b.slots, i * 4u);
  // A slot past the batch's addresses gives a null reference.
  uvec2 address = uvec2(0u);
  if (slot < rawWordCount(b.dstAddresses) / 2u) address = rawLoad2(b.dstAddresses, slot * 8u);
  const uint at = (userData2 + i) * 8u;
  if (!rwRawHasWord(b.refs, at + 4u)) return;
  rawStore(b.refs, at, address.x);
  rawStore(b.refs, at + 4u, address.y);
}
