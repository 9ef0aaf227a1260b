#version 460
// One thread per draw instance: the 188-byte record the raster passes read
// instead of the node's transforms. Words 0-11 the world transform's three
// rows (x, y, z, translation each), 12-23 the previous frame's, 24-32 the
// inverse transpose's 3x3 (column-major), 33 the node slot, 34-39 the node's
// "MeshData pointers" record, 40-46 zero.
#include "bindless.glsl"
#include "hierarchy_common.glsl"

struct Bindings {
  RawBuffer constants;  // u32 draw-instance count
  RawBuffer drawInstanceToNode;
  RawBuffer previousWorldTransforms;  // 64 bytes per node slot
  RawBuffer worldTransforms;
  RawBuffer inverseTransposes;  // 36 bytes per node slot
  RawBuffer meshData;           // 24 bytes per node slot
  RwRawBuffer perDrawInstance;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

const uint kRecordBytes = 188u;

void storeRows(RwRawBuffer target, uint byteOffset, mat4 m) {
  for (uint r = 0u; r < 3u; ++r) {
    for (uint c = 0u; c < 4u; ++c) rawStore(target, byteOffset + (r * 4u + c) * 4u, floatBitsToUint(m[c][r]));
  }
}

void main() {
  Bindings bindings = loadBindings();
  uint instance = gl_GlobalInvocationID.x;
  if (instance >= rawLoad(bindings.constants, 0u)) return;
  uint node = rawLoad(bindings.drawInstanceToNode, instance * 4u);
  uint record = instance * kRecordBytes;
  storeRows(bindings.perDrawInstance, record, loadMatrix(bindings.worldTransforms, node * 64u));
  storeRows(bindings.perDrawInstance, record + 48u, loadMatrix(bindings.previousWorldTransforms, node * 64u));
  for (uint w = 0u; w < 9u; ++w) {
    rawStore(bindings.perDrawInstance, record + 96u + w * 4u, rawLoad(bindings.inverseTransposes, node * 36u + w * 4u));
  }
  rawStore(bindings.perDrawInstance, record + 132u, node);
  for (uint w = 0u; w < 6u; ++w) {
    rawStore(bindings.perDrawInstance, record + 136u + w * 4u, rawLoad(bindings.meshData, node * 24u + w * 4u));
  }
  for (uint w = 40u; w < 47u; ++w) rawStore(bindings.perDrawInstance, record + w * 4u, 0u);
}
