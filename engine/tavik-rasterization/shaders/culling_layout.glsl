// The data the instance culling shares with the indirect raster shaders.
//
// Indirect bindings (the world fills buffers 1-4):
// - buffer 1, the draw-slot table: 16 bytes per draw slot d (one mesh part of
//   the monolith): first index in the monolith index buffer, index count,
//   vertex offset (i32), global mesh-part index;
// - buffer 2, the instances' draw parts: one word per record, the draw slot
//   of the part in the mesh's first LOD in bits 0-23, the bucket (stage x 3 +
//   raster category) in bits 24-28 and, in bits 29-31, the mesh's parts per
//   LOD when every LOD of the mesh has the same parts (0 when the record
//   always draws the first LOD): the part of LOD l is then the slot plus l
//   times that stride, l the node's designated LOD;
// - buffer 3, one word per instance: its node slot;
// - buffer 4, one word per instance: its number of draw-part records, which
//   follow those of the instance before it in buffer 2.
//
// Per bucket: the count buffer holds the draw count (word 0, read by the
// indirect draw) and the draw builder's cursor (word 1); the per-draw data
// holds CULLING_ENTRY_BYTES per drawn instance, the draw's instances in one
// range that starts at the command's first instance.
#ifndef TAVIK_CULLING_LAYOUT_GLSL
#define TAVIK_CULLING_LAYOUT_GLSL

// The binding arrays' slot count; the shadow kernels declare 64 before including.
#ifndef CULLING_BUCKET_SLOTS
#define CULLING_BUCKET_SLOTS 18
#endif
#define CULLING_DRAW_SLOT_BYTES 16u
#define CULLING_COMMAND_BYTES 24u
// Entry words: 0 the node slot, 1 the global mesh-part index, 2 the instance.
#define CULLING_ENTRY_BYTES 12u
#define CULLING_ENTRY_NODE 0u
#define CULLING_ENTRY_MESH_PART 1u

uint cullingRecordBucket(uint record) { return (record >> 24u) & 0x1Fu; }
uint cullingRecordSlot(uint record) { return record & 0xFFFFFFu; }

uint cullingNodeWord(RawBuffer perNode, uint node) {
  if (!handleIsValid(perNode.handle)) return ~0u;
  if (node >= uint(tavik_rawBuffers[nonuniformEXT(handleIndex(perNode.handle))].words.length())) return ~0u;
  return rawLoad(perNode, node * 4u);
}

// The draw slot `record` draws for `node` at the LOD this frame's designation
// chose: "Node Selected LOD Buffer" (mesh slot 2) gives the LOD, "Node
// MeshPart Offsets" (mesh slot 1) the global first part of that LOD of the
// node's mesh. A designated slot outside that LOD's parts (a node the
// designation did not reach this frame, or words left from another mesh)
// would draw another mesh's part: the record draws its first LOD instead.
uint cullingDesignatedSlot(uint record, RawBuffer selectedLods, RawBuffer lodFirstParts, uint node) {
  const uint stride = record >> 29u;
  const uint slot = cullingRecordSlot(record);
  if (stride == 0u) return slot;
  const uint lod = cullingNodeWord(selectedLods, node);
  const uint first = cullingNodeWord(lodFirstParts, node);
  if (lod == ~0u || first == ~0u) return slot;
  const uint designated = slot + lod * stride;
  return designated >= first && designated - first < stride ? designated : slot;
}

#endif
