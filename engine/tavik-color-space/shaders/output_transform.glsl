// The colour-space transforms of the post chain, the interface and the export
// conversion: ACEScg into ACEScct (the input of the output transforms and the
// looks) and back, and the chains themselves through `applyClf`.
#ifndef TAVIK_OUTPUT_TRANSFORM_GLSL
#define TAVIK_OUTPUT_TRANSFORM_GLSL

#include "clf.glsl"
#include "export_color.glsl"

vec3 acesCgToAcesCct(vec3 c) { return vec3(linearToAcesCct(c.r), linearToAcesCct(c.g), linearToAcesCct(c.b)); }

// ACES S-2016-001, inverse; values from 65504's code up stay at 65504.
float acesCctToLinear(float v) {
  if (v <= 0.155251141552511) return (v - 0.0729055341958355) / 10.5402377416545;
  if (v < 1.4679963120447153) return exp2(v * 17.52 - 9.72);
  return 65504.0;
}
vec3 acesCctToAcesCg(vec3 c) { return vec3(acesCctToLinear(c.r), acesCctToLinear(c.g), acesCctToLinear(c.b)); }

// A look applied to linear ACEScg, giving linear ACEScg.
vec3 applyLmt(RawBuffer lmt, vec3 acesCg) { return acesCctToAcesCg(applyClf(lmt, acesCgToAcesCct(acesCg))); }

// Linear ACEScg to the display's encoded values.
vec3 applyOutputTransform(RawBuffer transform, vec3 acesCg) { return applyClf(transform, acesCgToAcesCct(acesCg)); }

#endif  // TAVIK_OUTPUT_TRANSFORM_GLSL
