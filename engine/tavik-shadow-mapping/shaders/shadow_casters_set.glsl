// The binding set of the culled casters' raster passes, as the cascades bind
// it: the cascade's light matrix, the scene's eight mesh slots (3: "MeshData
// pointers"), its three transform buffers (0: world), the scene set
// (material setting, four material slots and 34 virtual-texturing slots) and
// the per-draw data of the cascade's four buckets. Push word 0 is the draw's
// bucket (0-3), word 5 the material model of the world's records.
#ifndef TAVIK_SHADOW_CASTERS_SET_GLSL
#define TAVIK_SHADOW_CASTERS_SET_GLSL

#include "vbuffer_indirect_entry.glsl"

struct Bindings {
  RawBuffer worldToClip;  // one column-major 4 x 4 matrix
  RawBuffer meshSlots[8];
  RawBuffer transforms[3];
  uint materialSetting;
  RawBuffer conductorCoefficients;
  RawBuffer materialData;
  uint materialExtra[2];
  uint virtualTexturing[34];
  RawBuffer drawGroups[4];
};
TAVIK_DECLARE_BINDINGS()

#endif
