#version 460
// "trace_rays": the nearest hit of every ray of the input queue, as a 16-byte
// hit record in the ray's slot: its distance, mesh part, normal and texture
// coordinates (packHitTexCoord), where the shading pass reads the material's
// maps. A top-level instance's custom index is its
// node, whose first mesh part (of the detail level it shows) the node part
// offsets hold, and its geometries are its parts; the hit triangle's corners
// come from the part's index range and the node's mesh buffers, and its normal
// is turned to face the ray. A node without a part offset hits no part. No neural material is recognised
// here: the neural-material slots stay untouched. With alpha testing in the
// settings flags the ray passes through cut-out texels (cutOutHit). Push
// constants: the bounce, then the model of the scene's material records.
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
  const NearestHit nearest =
      traceNearest(b.tlas, b.geometry, RawBuffer(b.scene[0]), userData1, origin, direction, kRayMaxDistance,
                   alphaTestedRay(b.c.w[kWordSettingsFlags], userData0), 0xFFu);
  uvec4 record = uvec4(floatBitsToUint(kMissDistance), 0u, 0u, 0u);
  if (nearest.hit) {
    const uint part = tracedPart(b.geometry, nearest.node, nearest.geometry);
    vec3 normal = triangleNormal(b.geometry, part, nearest.node, nearest.primitive, nearest.toWorld);
    // Without its triangle's geometry the hit faces the ray head on.
    if (normal == vec3(0.0)) normal = -direction;
    if (dot(normal, direction) > 0.0) normal = -normal;
    const HitTexCoord texCoord = hitTexCoord(b.geometry, part, nearest.node, nearest.primitive, nearest.barycentrics);
    record = uvec4(floatBitsToUint(nearest.t), part, packDirection(normal), packHitTexCoord(texCoord));
  }
  for (uint i = 0u; i < 4u; ++i) rawStore(b.hits, slot * kHitBytes + i * 4u, record[i]);
}
