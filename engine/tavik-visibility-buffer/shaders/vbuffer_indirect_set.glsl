// The binding set of the GPU-driven path's opaque, water and decal passes, as
// the recording binds it: the 528-byte view constants, the scene's eight mesh
// slots (3: "MeshData pointers"), its three transform buffers (0: world), the
// scene set (material setting, four material slots and 34 virtual-texturing
// slots) and each culled bucket's per-draw data in its bucket slot.
#ifndef TAVIK_VBUFFER_INDIRECT_SET_GLSL
#define TAVIK_VBUFFER_INDIRECT_SET_GLSL

#include "vbuffer_indirect_entry.glsl"
#include "vbuffer_view_constants.glsl"

struct Bindings {
  ViewConstants view;
  RawBuffer meshSlots[8];
  RawBuffer transforms[3];
  uint materialSetting;
  RawBuffer conductorCoefficients;
  RawBuffer materialData;
  uint materialExtra[2];
  uint virtualTexturing[34];
  RawBuffer drawGroups[CULLING_BUCKET_SLOTS];
};
TAVIK_DECLARE_BINDINGS()

#endif
