#version 460
// A candidate on a non-opaque triangle, in the diffuse rays' hit groups,
// with GI_SHADOW_RAYS the shadow rays' of next-event estimation and with
// CACHE_RAYS the irradiance cache's rays': the ray goes on through a cut-out
// texel. The payload is left alone.
#extension GL_EXT_ray_tracing : require
#if defined(GI_SHADOW_RAYS)
#include "nee_rays.glsl"
#elif defined(CACHE_RAYS)
#include "clipmap_rays.glsl"
#else
#include "diffuse_trace.glsl"
#endif
hitAttributeEXT vec2 attributes;
void main() {
  Bindings b = loadBindings();
  if (cutOutCandidatePasses(b, uint(gl_InstanceCustomIndexEXT), uint(gl_GeometryIndexEXT), uint(gl_PrimitiveID),
                            attributes)) {
    ignoreIntersectionEXT;
  }
}
