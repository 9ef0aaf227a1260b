#version 460
// "trace_rays": the nearest hit of every ray of the input queue, as a 16-byte
// hit record in the ray's slot. A top-level instance's custom index is its
// node, whose first mesh part (of the detail level it shows) the node part
// offsets hold, and its geometries are its parts; the hit triangle's corners
// come from the part's index range and the node's mesh buffers, and its normal
// is turned to face the ray. A node without a part offset hits no part. No neural material is recognised
// here: the neural-material slots stay untouched. Push constant: the bounce.
#define TAVIK_BINDLESS_RAY_QUERY
#include "wavefront_common.glsl"
#include "path_tracing_geometry.glsl"

struct Bindings {
  Tlas tlas;
  WorldGeometry geometry;
  uint scene[PATH_TRACING_SCENE_SLOTS];
  Constants c;
  Queue rays;
  uint neuralLookup;
  RwRawBuffer hits;
  RwRawBuffer neuralShadingData;
  RwRawBuffer neuralBucketCounters;
  uint isNeuralHit;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint slot = threadIndex();
  if (slot >= rawLoad(b.rays.counter, 0u)) return;
  const vec3 origin = loadVec3(b.rays.positions, slot * 12u);
  const vec3 direction = queueDirection(b.rays, slot);
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction,
                        kRayMaxDistance);
  while (rayQueryProceedEXT(query)) {
  }
  uvec4 record = uvec4(floatBitsToUint(kMissDistance), 0u, 0u, 0u);
  if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
    const uint node = uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true));
    const uint part = ptHasWord(b.geometry.nodeMeshPartOffsets, node * 4u)
                          ? rawLoad(b.geometry.nodeMeshPartOffsets, node * 4u) +
                                uint(rayQueryGetIntersectionGeometryIndexEXT(query, true))
                          : kNoPart;
    const uint primitive = uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true));
    const mat4x3 toWorld = rayQueryGetIntersectionObjectToWorldEXT(query, true);
    vec3 normal = triangleNormal(b.geometry, part, node, primitive, toWorld);
    // Without its triangle's geometry the hit faces the ray head on.
    if (normal == vec3(0.0)) normal = -direction;
    if (dot(normal, direction) > 0.0) normal = -normal;
    record = uvec4(floatBitsToUint(rayQueryGetIntersectionTEXT(query, true)), part, packDirection(normal), primitive);
  }
  for (uint i = 0u; i < 4u; ++i) rawStore(b.hits, slot * kHitBytes + i * 4u, record[i]);
}
