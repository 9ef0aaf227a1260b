#version 460
// A candidate on a non-opaque triangle, in the diffuse rays' hit groups,
// with GI_SHADOW_RAYS the shadow rays' of next-event estimation, with
// VALIDATION_RAYS the reservoirs' validation rays' and with CACHE_RAYS the
// irradiance cache's rays': the ray goes on through a cut-out
// texel. The payload counts the candidates tested; past
// kCutOutMaxTestedCandidates (ray_cut_out.glsl) a candidate is kept untested.
#extension GL_EXT_ray_tracing : require
#if defined(GI_SHADOW_RAYS)
#include "nee_rays.glsl"
#elif defined(VALIDATION_RAYS)
#include "validation_rays.glsl"
#elif defined(CACHE_RAYS)
#include "clipmap_rays.glsl"
#else
#include "diffuse_trace.glsl"
#endif
#include "ray_hit_payload.glsl"
#if defined(GI_SHADOW_RAYS) || defined(VALIDATION_RAYS)
layout(location = 0) rayPayloadInEXT ShadowRayPayload payload;
#else
layout(location = 0) rayPayloadInEXT RayHitPayload payload;
#endif
hitAttributeEXT vec2 attributes;
void main() {
  Bindings b = loadBindings();
  if (!cutOutTestLeft(payload.cutOutTested)) return;
  if (cutOutCandidatePasses(b, uint(gl_InstanceCustomIndexEXT), uint(gl_GeometryIndexEXT), uint(gl_PrimitiveID),
                            attributes)) {
    ignoreIntersectionEXT;
  }
}
