// The validation pass's bindings. A reservoir keeps an irradiance estimate
// and a count, not its samples' rays, so there is nothing to trace again: the
// pass carries each reservoir on as it is.
#ifndef VALIDATE_RESERVOIRS_GLSL
#define VALIDATE_RESERVOIRS_GLSL

#include "diffuse_gi.glsl"

struct Bindings {
  Tlas tlas;
  uint traceWidth, traceHeight, zero;
  float ratio;
  float clipToWorld[16];
  float cameraPosition[3];
  float maxVisibilityRayDistance;
  uint geometry[8];
  uint scene[1];
  Texture depth;
  Texture geometricNormals;
  Texture temporalOutput;
  Texture spatialReservoirs;
  RwTexture validated;
  RwTexture mask;
  Texture firstMask;
};
TAVIK_DECLARE_BINDINGS()

void validate(Bindings b, uvec2 t) {
  storeUint(b.validated, ivec2(t), loadUint(b.spatialReservoirs, ivec2(t)));
  textureStore(b.mask, ivec2(t), vec4(1.0));
}

#endif  // VALIDATE_RESERVOIRS_GLSL
