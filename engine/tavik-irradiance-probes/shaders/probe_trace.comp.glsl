#version 460
// Probe rays traced with inline ray queries, one thread per ray.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "probe_trace.glsl"

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  ProbeRay r = probeRay(b, gl_GlobalInvocationID.x);
  if (!r.valid) return;
  float t = -1.0;
  bool frontFace = false;
  if (r.traced) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, r.origin, 0.0, r.direction,
                          kRayMaxT);
    while (rayQueryProceedEXT(query)) {
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
      t = rayQueryGetIntersectionTEXT(query, true);
      frontFace = rayQueryGetIntersectionFrontFaceEXT(query, true);
    }
  }
  storeRay(b, r, t, frontFace);
}
