// The binding set of the transparent raster passes, as the recording binds
// it: the 528-byte view constants, the top-level acceleration structure, the
// scene set (material setting, four material slots and 34 virtual-texturing
// slots), the sky's six resources and the per-draw-instance records
// (vbuffer_draw_instance.glsl).
#ifndef TAVIK_VBUFFER_TRANSPARENT_SET_GLSL
#define TAVIK_VBUFFER_TRANSPARENT_SET_GLSL

#include "vbuffer_draw_instance.glsl"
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
  RawBuffer perDrawInstance;
};
TAVIK_DECLARE_BINDINGS()

#endif
