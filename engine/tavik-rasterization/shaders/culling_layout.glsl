// The data the instance culling shares with the indirect raster shaders.
//
// Indirect bindings (the world fills buffers 1-4):
// - buffer 1, the draw-slot table: 16 bytes per draw slot d (one mesh part of
//   the monolith): first index in the monolith index buffer, index count,
//   vertex offset (i32), global mesh-part index;
// - buffer 2, the instances' draw parts: one word per record, the bucket
//   (stage x 3 + raster category) in bits 24-31 and the draw slot in bits 0-23;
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

uint cullingRecordBucket(uint record) { return record >> 24u; }
uint cullingRecordSlot(uint record) { return record & 0xFFFFFFu; }

#endif
