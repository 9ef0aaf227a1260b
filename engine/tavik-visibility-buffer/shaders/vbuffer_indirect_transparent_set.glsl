// The binding set of the GPU-driven path's transparent pass, as the recording
// binds it: the 528-byte view constants, the top-level acceleration
// structure, the scene set (material setting, four material slots and 34
// virtual-texturing slots), the sky's six resources, the scene's eight mesh
// slots (3: "MeshData pointers"), its three transform buffers (0: world) and
// each culled bucket's per-draw data in its bucket slot.
#ifndef TAVIK_VBUFFER_INDIRECT_TRANSPARENT_SET_GLSL
#define TAVIK_VBUFFER_INDIRECT_TRANSPARENT_SET_GLSL

#include "vbuffer_indirect_entry.glsl"
#include "vbuffer_view_constants.glsl"

struct Bindings {
  ViewConstants view;
  Tlas tlas;
  uint materialSetting;
  RawBuffer conductorCoefficients;
  RawBuffer materialData;
  uint materialExtra[2];
  uint virtualTexturing[34];
  uint sky[6];
  RawBuffer meshSlots[8];
  RawBuffer transforms[3];
  RawBuffer drawGroups[CULLING_BUCKET_SLOTS];
};
TAVIK_DECLARE_BINDINGS()

#endif
