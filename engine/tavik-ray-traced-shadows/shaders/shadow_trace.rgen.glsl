#version 460
// Shadow rays by the ray-tracing pipeline, one launch cell per traced pixel;
// a blocked ray sets its bit in the cleared mask. The payload's bit 0 says
// blocked (the miss clears it); the bits above count the candidates the
// any-hit shader tested. A hit has nothing to add to the payload, so the
// rays skip the closest-hit shader.
#extension GL_EXT_ray_tracing : require
#include "shadow_trace.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    shadowTlases[];

layout(location = 0) rayPayloadEXT uint blockedPayload;

void main() {
  Bindings b = loadBindings();
  uvec2 traced = gl_LaunchIDEXT.xy;
  if (any(greaterThanEqual(traced, tracedExtent(b)))) return;
  ShadowRay ray = shadowRay(b, traced);
  bool blocked = ray.blocked;
  if (ray.trace) {
    blockedPayload = 1u;
    traceRayEXT(shadowTlases[nonuniformEXT(handleIndex(b.tlas.handle))],
                shadowRayFlags(b) | gl_RayFlagsSkipClosestHitShaderEXT,
                kSunVisibilityCullMask, 0, 0, 0, ray.origin, ray.tMin, ray.direction, kShadowRayMaxT, 0);
    blocked = (blockedPayload & 1u) != 0u;
  }
  if (blocked) imageAtomicOr(SHADOW_MASK_IMAGE(b.hits), shadowMaskTexel(traced), shadowMaskBit(traced));
}
