#version 460
// One thread per entry: which of 32 fixed directions (a spherical Fibonacci
// set) are blocked within a short distance of the entry's origin, one bit each.
// Water blocks none of them, as it blocks no sun-shadow ray.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "clipmap.glsl"
#include "ray_masks.glsl"

struct SkySlots {
  uint slots[6];
};

struct Bindings {
  Tlas tlas;
  uint entries;
  uint option;
  ClipmapConstants k;
  ClipmapBuffers cache;
  SkySlots sky;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;

const float kMaskDistance = 8.0;

void main() {
  Bindings b = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  if (entry >= b.entries || !entryTraced(b.cache, entry)) return;
  vec3 origin = entryOrigin(b.cache, entry).xyz;
  uint mask = 0u;
  for (uint i = 0u; i < 32u; ++i) {
    float z = 1.0 - (float(i) + 0.5) / 16.0;
    float phi = 2.399963 * float(i);
    float r = sqrt(max(1.0 - z * z, 0.0));
    vec3 direction = vec3(r * cos(phi), r * sin(phi), z);
    rayQueryEXT query;
    rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT,
                          kSunVisibilityCullMask, origin, 0.0, direction, kMaskDistance);
    while (rayQueryProceedEXT(query)) {
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) mask |= 1u << i;
  }
  storeWord(b.cache.shadowMask, entry, mask);
}
