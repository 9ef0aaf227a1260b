// The renderer's 528-byte view constants as the raster passes bind them (the
// engine camera's record).
#ifndef TAVIK_VBUFFER_VIEW_CONSTANTS_GLSL
#define TAVIK_VBUFFER_VIEW_CONSTANTS_GLSL

struct ViewConstants {
  mat4 clipToView;
  mat4 viewToClip;
  mat4 worldToView;
  mat4 viewToWorld;
  mat4 worldToClip;
  mat4 clipToWorld;
  mat4 clipToViewNoJitter;
  mat4 viewToClipNoJitter;
  vec3 position;
  float zero;
};

#endif
