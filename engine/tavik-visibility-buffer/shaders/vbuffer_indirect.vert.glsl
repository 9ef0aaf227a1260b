#version 460
// The visibility buffer's raster vertex on the GPU-driven path: the culling
// built one indexed draw per draw slot, its instances one range of entries of
// the bucket's per-draw data (the first instance is the range's start, the
// vertex offset the mesh part's first vertex). Push word 0 is the bucket,
// the draw group's slot in the set's array. An entry names the node, whose
// world transform and "MeshData pointers" record give the position, and the
// global mesh part; node and part go flat to the fragment.
#include "bindless.glsl"
#include "culling_layout.glsl"
#include "vbuffer_view_constants.glsl"

struct Bindings {
  ViewConstants view;
  RawBuffer meshSlots[8];   // 3: "MeshData pointers", 24 bytes per node slot
  RawBuffer transforms[3];  // 0: world transforms, 64 bytes per node slot
  uint materialSetting;
  RawBuffer materialSlots[4];
  uint virtualTexturing[34];
  RawBuffer drawGroups[CULLING_BUCKET_SLOTS];
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) flat out uint outNode;
layout(location = 1) flat out uint outMeshPart;

void main() {
  Bindings b = loadBindings();
  const RawBuffer entries = b.drawGroups[userData0];
  const uint entry = uint(gl_InstanceIndex) * CULLING_ENTRY_BYTES;
  const uint node = rawLoad(entries, entry + CULLING_ENTRY_NODE * 4u);
  const RawBuffer positions = RawBuffer(rawLoad(b.meshSlots[3], node * 24u + 4u));
  const uint vertex = uint(gl_VertexIndex) * 12u;
  const vec4 local = vec4(uintBitsToFloat(rawLoad(positions, vertex)), uintBitsToFloat(rawLoad(positions, vertex + 4u)),
                          uintBitsToFloat(rawLoad(positions, vertex + 8u)), 1.0);
  // Row by row as the direct path's records hold the transform, so both
  // paths give the same bits.
  vec3 world;
  for (uint row = 0u; row < 3u; ++row) {
    const vec4 r = vec4(uintBitsToFloat(rawLoad(b.transforms[0], node * 64u + row * 4u)),
                        uintBitsToFloat(rawLoad(b.transforms[0], node * 64u + 16u + row * 4u)),
                        uintBitsToFloat(rawLoad(b.transforms[0], node * 64u + 32u + row * 4u)),
                        uintBitsToFloat(rawLoad(b.transforms[0], node * 64u + 48u + row * 4u)));
    world[row] = dot(r, local);
  }
  gl_Position = b.view.worldToClip * vec4(world, 1.0);
  outNode = node;
  outMeshPart = rawLoad(entries, entry + CULLING_ENTRY_MESH_PART * 4u);
}
