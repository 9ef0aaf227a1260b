#version 460
// The partitioned TLAS's operations of one frame, in four passes that share
// these bindings (the pass mode is word 0 of the pass's constants):
//   2 dirty slots: a dirty slot below the write cursor is written again, one
//     at or past the instance count is written with BLAS address 0 (which
//     takes it out of the structure); other dirty slots are left to the
//     cursor. Entries of binding 8 past the dirty count are instances that
//     may move, visited as in pass 0 (the CPU lists them when pass 3 runs).
//   0 every instance: slots from the write cursor to the write end are
//     written; a written slot whose transform differs from the held one is
//     written again as long as the write arguments have room; a written
//     slot whose BLAS address differs from the held one (and that was not
//     written again) gets an update operation.
//   3 the selected ranges: as 0 for the 256 instances of each range listed in
//     binding 9, one group per range (every instance has been written).
//   1 finalize (one group): the two indirect build commands, write then
//     update, with the operation counts clamped to the argument buffers.
// The held BLAS array keeps the address last written for each slot, the held
// transforms array the 3x4 rows: an update carries no transform, so a moved
// instance reaches the structure only through a write. The new instances of
// the frame take the first write records, one per slot in cursor order; the
// other writes follow them in the order of the write counter, which the
// dirty pass, run first, fills with the dirty slots before any instance is
// written again. A write or update that finds no room is not made and is
// retried on a later frame.
// The CPU reference is in the library's tests; the two must stay equal.
#include "bindless.glsl"

struct Bindings {
  RawBuffer constants;    // PtlasEmitConstants, 17 words
  RawBuffer instances;    // 64-byte TLAS instance records
  RwRawBuffer heldBlas;   // u64 per instance slot
  RwRawBuffer writeArgs;  // 104-byte write-instance records
  RwRawBuffer updateArgs; // 16-byte update-instance records
  RwRawBuffer counters;   // write operations, update operations
  RwRawBuffer opList;     // two 24-byte indirect build commands
  RawBuffer instanceLod;  // 24-byte InstanceLodRecords
  RawBuffer dirtySlots;
  RawBuffer rangeList;    // selected 256-instance ranges (mode 3)
  RwRawBuffer heldTransforms; // 3x4 rows (12 words) per instance slot
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;

#define MODE_EMIT_ALL 0u
#define MODE_FINALIZE 1u
#define MODE_DIRTY 2u
#define MODE_EMIT_RANGES 3u

#define INSTANCE_BYTES 64u
#define LOD_BYTES 24u
#define WRITE_BYTES 104u
#define UPDATE_BYTES 16u
#define TRANSFORM_BYTES 48u
#define OP_WRITE_INSTANCE 0u
#define OP_UPDATE_INSTANCE 1u
// The geometry-instance flags (cull disable, flip facing, force opaque, force
// no opaque) are the low four partitioned-instance flags.
#define INSTANCE_FLAG_MASK 0xFu

struct Constants {
  uint mode;
  uint n;
  uint cursor;
  uint writeEnd;
  uint writeOps;
  uint updateCapacity;
  uint grid;
  float cellSize;
  uvec2 writeArgs;
  uvec2 updateArgs;
  vec2 origin;
  uint dirtyCount;
};

Constants loadConstants(RawBuffer c) {
  Constants k;
  k.mode = rawLoad(c, 0u);
  k.n = rawLoad(c, 4u);
  k.cursor = rawLoad(c, 8u);
  k.writeEnd = rawLoad(c, 12u);
  k.writeOps = rawLoad(c, 16u);
  k.updateCapacity = rawLoad(c, 20u);
  k.grid = max(rawLoad(c, 24u), 1u);
  k.cellSize = uintBitsToFloat(rawLoad(c, 28u));
  k.writeArgs = rawLoad2(c, 32u);
  k.updateArgs = rawLoad2(c, 40u);
  k.origin = vec2(uintBitsToFloat(rawLoad(c, 48u)), uintBitsToFloat(rawLoad(c, 52u)));
  k.dirtyCount = rawLoad(c, 64u);
  return k;
}

uvec2 heldBlas(Bindings b, uint slot) {
  return uvec2(rawLoad(b.heldBlas, slot * 8u), rawLoad(b.heldBlas, slot * 8u + 4u));
}

void holdBlas(Bindings b, uint slot, uvec2 blas) {
  rawStore(b.heldBlas, slot * 8u, blas.x);
  rawStore(b.heldBlas, slot * 8u + 4u, blas.y);
}

bool transformMoved(Bindings b, uint slot) {
  const uint record = slot * INSTANCE_BYTES;
  const uint held = slot * TRANSFORM_BYTES;
  // Bit patterns, not values: a NaN row would otherwise never match itself.
  for (uint w = 0u; w < 12u; ++w) {
    if (rawLoad(b.instances, record + w * 4u) != rawLoad(b.heldTransforms, held + w * 4u)) return true;
  }
  return false;
}

uint gridCell(float coordinate, float origin, Constants k) {
  const float cell = floor((coordinate - origin) / k.cellSize);
  if (!(cell > 0.0)) return 0u;  // below the grid, or NaN
  return min(uint(min(cell, float(k.grid - 1u))), k.grid - 1u);
}

// The g x g grid over the x-z plane; instances outside it go to its edge cells.
uint partitionOf(Bindings b, uint slot, Constants k) {
  const uint record = slot * INSTANCE_BYTES;
  const vec4 row0 = uintBitsToFloat(rawLoad4(b.instances, record));
  const vec4 row2 = uintBitsToFloat(rawLoad4(b.instances, record + 32u));
  vec3 centre = vec3(0.0);
  if (rawHasWord(b.instanceLod, slot * LOD_BYTES + 16u)) {
    const uint lod = slot * LOD_BYTES;
    centre = vec3(uintBitsToFloat(rawLoad(b.instanceLod, lod + 8u)), uintBitsToFloat(rawLoad(b.instanceLod, lod + 12u)),
                  uintBitsToFloat(rawLoad(b.instanceLod, lod + 16u)));
  }
  const float x = dot(row0.xyz, centre) + row0.w;
  const float z = dot(row2.xyz, centre) + row2.w;
  return gridCell(z, k.origin.y, k) * k.grid + gridCell(x, k.origin.x, k);
}

// Write records of the new instances, which come first.
uint freshWrites(Constants k) { return k.writeEnd - min(k.cursor, k.writeEnd); }

// `present` false writes the slot empty: BLAS address 0. False when record
// `at` lies past the write arguments.
bool writeInstanceAt(Bindings b, uint at, uint slot, bool present, Constants k) {
  if (at >= k.writeOps) return false;
  uint words[26];
  for (uint w = 0u; w < 26u; ++w) words[w] = 0u;
  words[22] = slot;
  if (present) {
    const uint record = slot * INSTANCE_BYTES;
    for (uint w = 0u; w < 12u; ++w) words[w] = rawLoad(b.instances, record + w * 4u);
    const uint idMask = rawLoad(b.instances, record + 48u);
    const uint offsetFlags = rawLoad(b.instances, record + 52u);
    words[18] = idMask & 0xFFFFFFu;
    words[19] = idMask >> 24;
    words[20] = offsetFlags & 0xFFFFFFu;
    words[21] = (offsetFlags >> 24) & INSTANCE_FLAG_MASK;
    words[23] = partitionOf(b, slot, k);
    words[24] = rawLoad(b.instances, record + 56u);
    words[25] = rawLoad(b.instances, record + 60u);
  }
  for (uint w = 0u; w < 26u; ++w) rawStore(b.writeArgs, at * WRITE_BYTES + w * 4u, words[w]);
  holdBlas(b, slot, uvec2(words[24], words[25]));
  for (uint w = 0u; w < 12u; ++w) rawStore(b.heldTransforms, slot * TRANSFORM_BYTES + w * 4u, words[w]);
  return true;
}

// A write other than a new instance's: the next record after the new ones.
bool writeInstance(Bindings b, uint slot, bool present, Constants k) {
  return writeInstanceAt(b, freshWrites(k) + rawAtomicAdd(b.counters, 0u, 1u), slot, present, k);
}

void updateIfChanged(Bindings b, uint slot, Constants k) {
  const uint record = slot * INSTANCE_BYTES;
  const uvec2 blas = rawLoad2(b.instances, record + 56u);
  if (blas == heldBlas(b, slot)) return;
  const uint at = rawAtomicAdd(b.counters, 4u, 1u);
  if (at >= k.updateCapacity) return;
  const uint base = at * UPDATE_BYTES;
  rawStore(b.updateArgs, base, slot);
  rawStore(b.updateArgs, base + 4u, rawLoad(b.instances, record + 52u) & 0xFFFFFFu);
  rawStore(b.updateArgs, base + 8u, blas.x);
  rawStore(b.updateArgs, base + 12u, blas.y);
  holdBlas(b, slot, blas);
}

void emit(Bindings b, uint slot, Constants k) {
  if (slot >= k.n) return;
  if (slot >= k.cursor && slot < k.writeEnd) {
    writeInstanceAt(b, slot - k.cursor, slot, true, k);
  } else if (slot < k.cursor) {
    if (transformMoved(b, slot) && writeInstance(b, slot, true, k)) return;
    updateIfChanged(b, slot, k);
  }
}

void storeCommand(Bindings b, uint index, uint type, uint count, uvec2 address, uint stride) {
  const uint base = index * 24u;
  rawStore(b.opList, base, type);
  rawStore(b.opList, base + 4u, count);
  rawStore(b.opList, base + 8u, address.x);
  rawStore(b.opList, base + 12u, address.y);
  rawStore(b.opList, base + 16u, stride);
  rawStore(b.opList, base + 20u, 0u);
}

void main() {
  Bindings b = loadBindings();
  const Constants k = loadConstants(b.constants);
  const uint i = gl_GlobalInvocationID.x;
  if (k.mode == MODE_FINALIZE) {
    if (i != 0u) return;
    const uint writes = min(freshWrites(k) + rawLoad(b.counters, 0u), k.writeOps);
    const uint updates = min(rawLoad(b.counters, 4u), k.updateCapacity);
    storeCommand(b, 0u, OP_WRITE_INSTANCE, writes, k.writeArgs, WRITE_BYTES);
    storeCommand(b, 1u, OP_UPDATE_INSTANCE, updates, k.updateArgs, UPDATE_BYTES);
  } else if (k.mode == MODE_DIRTY) {
    if (!rawHasWord(b.dirtySlots, i * 4u)) return;
    const uint slot = rawLoad(b.dirtySlots, i * 4u);
    if (i >= k.dirtyCount) {
      emit(b, slot, k);
      return;
    }
    if (!rwRawHasWord(b.heldBlas, slot * 8u + 4u)) return;
    if (slot >= k.n) {
      writeInstance(b, slot, false, k);
    } else if (slot < k.cursor) {
      writeInstance(b, slot, true, k);
    }
  } else if (k.mode == MODE_EMIT_RANGES) {
    const uint group = gl_WorkGroupID.x;
    if (!rawHasWord(b.rangeList, group * 4u)) return;
    emit(b, rawLoad(b.rangeList, group * 4u) * gl_WorkGroupSize.x + gl_LocalInvocationID.x, k);
  } else {
    emit(b, i, k);
  }
}
