#version 460
// A candidate on a non-opaque triangle: the ray goes on through a cut-out
// texel. Past the toggle's number of tested candidates (counted in the
// payload above bit 0), a candidate blocks untested.
#extension GL_EXT_ray_tracing : require
#include "shadow_trace.glsl"
layout(location = 0) rayPayloadInEXT uint blockedPayload;
hitAttributeEXT vec2 attributes;
void main() {
  Bindings b = loadBindings();
  if ((blockedPayload >> 1) >= b.maxAnyHitInvocations) return;
  blockedPayload += 2u;
  if (shadowCandidatePasses(b, uint(gl_InstanceCustomIndexEXT), uint(gl_GeometryIndexEXT), uint(gl_PrimitiveID),
                            attributes)) {
    ignoreIntersectionEXT;
  }
}
