#version 460
// Each full-extent pixel takes the irradiance of the reservoir of the trace
// pixel it falls in (shared-exponent RGB), and its validity.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint width, height, seed;
  float ratio;
  mat4 worldToView, clipToWorld;
  Texture depth;
  Texture geometricNormals;
  Texture shadingNormals;
  Texture reservoirs;
  Texture temporalOutput;
  Texture reservoirsB;
  Texture mask;
  Texture reprojection;
  Texture previousResolveValidity;
  Texture previousDepth;
  RwTexture resolveOutput;
  RwTexture resolveValidity;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, uvec2(b.width, b.height)))) return;
  uvec2 traceExtent = uvec2(textureSize(b.reservoirs, 0));
  uvec2 t = min(p * traceExtent / uvec2(b.width, b.height), traceExtent - 1u);
  bool surface = textureLoad(b.depth, ivec2(p), 0).r > 0.0;
  vec3 irradiance = surface ? reservoirIrradiance(loadUint(b.reservoirs, ivec2(t)).xy) : vec3(0.0);
  storeUint(b.resolveOutput, ivec2(p), uvec4(packRgb9e5(irradiance), 0u, 0u, 0u));
  textureStore(b.resolveValidity, ivec2(p), vec4(surface ? 1.0 : 0.0));
}
