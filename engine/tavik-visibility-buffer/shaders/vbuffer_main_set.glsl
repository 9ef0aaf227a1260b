// The main binding set of the visibility buffer's raster passes, as the
// recording binds it: the 528-byte view constants (the engine camera's
// record), the scene's eight mesh slots, its three transform buffers, the
// scene set (material setting, four material slots and 34 virtual-texturing
// slots), the per-draw-instance records and the draw-instance-to-node table.
//
// A per-draw-instance record is 188 bytes: words 0-11 the world transform's
// three rows, 33 the node slot, 34-39 the node's "MeshData pointers" record
// (bindless handles: 0 the indices, 1 the positions, three floats a vertex).
#ifndef TAVIK_VBUFFER_MAIN_SET_GLSL
#define TAVIK_VBUFFER_MAIN_SET_GLSL

#include "vbuffer_view_constants.glsl"

struct Bindings {
  ViewConstants view;
  RawBuffer meshSlots[8];
  RawBuffer transforms[3];
  uint materialSetting;
  RawBuffer materialSlots[4];
  uint virtualTexturing[34];
  RawBuffer perDrawInstance;
  RawBuffer drawInstanceToNode;
};
TAVIK_DECLARE_BINDINGS()

#define PER_DRAW_INSTANCE_BYTES 188u
#define PER_DRAW_INSTANCE_NODE 33u
#define PER_DRAW_INSTANCE_MESH_DATA 34u

uint perDrawInstanceWord(Bindings b, uint instance, uint word) {
  return rawLoad(b.perDrawInstance, instance * PER_DRAW_INSTANCE_BYTES + word * 4u);
}

#endif
