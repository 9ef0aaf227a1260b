// The main binding set of the visibility buffer's raster passes, as the
// recording binds it: the 528-byte view constants (the engine camera's
// record), the scene's eight mesh slots, its three transform buffers, the
// scene set (material setting, four material slots and 34 virtual-texturing
// slots), the per-draw-instance records and the draw-instance-to-node table.
//
// The per-draw-instance records are those of vbuffer_draw_instance.glsl.
#ifndef TAVIK_VBUFFER_MAIN_SET_GLSL
#define TAVIK_VBUFFER_MAIN_SET_GLSL

#include "vbuffer_draw_instance.glsl"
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
  RawBuffer perDrawInstance;
  RawBuffer drawInstanceToNode;
};
TAVIK_DECLARE_BINDINGS()

uint perDrawInstanceWord(Bindings b, uint instance, uint word) {
  return drawInstanceWord(b.perDrawInstance, instance, word);
}

#endif
