#version 460
// Shadow rays by inline ray queries, one thread per traced pixel. A group of
// 8 x 8 pixels gathers its two mask texels in shared memory and writes them
// whole, so the mask needs no clearing first.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "shadow_trace.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

shared uint groupMask[2];

bool blockedInline(Bindings b, ShadowRay ray) {
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), shadowRayFlags(b), kSunVisibilityCullMask, ray.origin,
                        ray.tMin, ray.direction, kShadowRayMaxT);
  uint tested = 0u;
  while (rayQueryProceedEXT(query)) {
    if (rayQueryGetIntersectionTypeEXT(query, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
    if (tested < b.maxAnyHitInvocations) {
      ++tested;
      if (shadowCandidatePasses(b, RAY_CUT_OUT_CANDIDATE(query))) continue;
    }
    rayQueryConfirmIntersectionEXT(query);
  }
  return rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT;
}

void main() {
  Bindings b = loadBindings();
  uvec2 traced = gl_GlobalInvocationID.xy;
  uvec2 local = gl_LocalInvocationID.xy;
  if (gl_LocalInvocationIndex < 2u) groupMask[gl_LocalInvocationIndex] = 0u;
  barrier();
  if (all(lessThan(traced, tracedExtent(b)))) {
    ShadowRay ray = shadowRay(b, traced);
    bool blocked = ray.trace ? blockedInline(b, ray) : ray.blocked;
    if (blocked) atomicOr(groupMask[local.y / 4u], shadowMaskBit(traced));
  }
  barrier();
  if (gl_LocalInvocationIndex < 2u) {
    ivec2 texel = ivec2(gl_WorkGroupID.x, gl_WorkGroupID.y * 2u + gl_LocalInvocationIndex);
    if (texel.y < int(b.hitTextureRows)) {
      imageStore(SHADOW_MASK_IMAGE(b.hits), texel, uvec4(groupMask[gl_LocalInvocationIndex]));
    }
  }
}
