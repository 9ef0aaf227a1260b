#version 460
// "trace_rays": the nearest hit of every ray of the input queue, as a 20-byte
// hit record in the ray's slot: its distance, mesh part, normals
// (packHitNormals), texture coordinates (packHitTexCoord), where the
// shading pass reads the material's maps, and the triangle's
// texture-coordinate scale (triangleTexCoordScale), which picks the level a
// camera's hit reads of a virtual map. A top-level instance's custom index
// is its node, whose first mesh part (of the detail level it shows) the node
// part offsets hold, and its geometries are its parts; the hit triangle's
// corners come from the part's index range and the node's mesh buffers, its
// face normal is turned to face the ray and its interpolated vertex normal to
// the face normal's side (triangleShadingNormal). A node without a part
// offset hits no part.
// With neural materials (a lookup of each mesh part's material, a counter
// per material) a hit on one is counted in its material's bucket, its
// shading record (wavefront_neubtf.glsl) written there and its slot marked
// in "is neubtf hit"; every other slot is marked 0. With alpha testing in the
// settings flags the ray passes through cut-out texels (cutOutHit). Push
// constants: the bounce, the model of the scene's material records, the
// number of neural materials and the ray slots of a bucket.
#define TAVIK_BINDLESS_RAY_QUERY
#include "wavefront_common.glsl"
#include "path_tracing_geometry.glsl"
#include "wavefront_neubtf.glsl"

struct Bindings {
  Tlas tlas;
  WorldGeometry geometry;
  uint scene[PATH_TRACING_SCENE_SLOTS];
  Constants c;
  Queue rays;
  RawBuffer neuralLookup;  // absent without neural materials
  RwRawBuffer hits;
  RwRawBuffer neuralShadingData;
  RwRawBuffer neuralBucketCounters;
  RwRawBuffer isNeuralHit;  // absent without neural materials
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
  float scale = 0.0;
  uint neural = 0u;
  if (nearest.hit) {
    const uint part = tracedPart(b.geometry, nearest.node, nearest.geometry);
    vec3 normal = triangleNormal(b.geometry, part, nearest.node, nearest.primitive, nearest.toWorld);
    // Without its triangle's geometry the hit faces the ray head on.
    if (normal == vec3(0.0)) normal = -direction;
    if (dot(normal, direction) > 0.0) normal = -normal;
    const vec3 shading = triangleShadingNormal(b.geometry, part, nearest.node, nearest.primitive,
                                               nearest.barycentrics, nearest.toWorld, normal);
    const HitTexCoord texCoord = hitTexCoord(b.geometry, part, nearest.node, nearest.primitive, nearest.barycentrics);
    record = uvec4(floatBitsToUint(nearest.t), part, packHitNormals(shading, normal), packHitTexCoord(texCoord));
    scale = triangleTexCoordScale(b.geometry, part, nearest.node, nearest.primitive, nearest.toWorld);
    const uint material = wfNeuralMaterialOf(b.neuralLookup, userData2, part);
    if (material != kWfNoNeuralMaterial) {
      const uint entry = rawAtomicAdd(b.neuralBucketCounters, material * 4u, 1u);
      const uint at = wfNeuralRecordAt(material, entry, userData3);
      rawStore(b.neuralShadingData, at, queuePixel(b.rays, slot));
      storeVec3(b.neuralShadingData, at + 4u, origin + direction * nearest.t);
      rawStore(b.neuralShadingData, at + 16u, packDirection(direction));
      rawStore(b.neuralShadingData, at + 20u, packDirection(normal));
      rawStore(b.neuralShadingData, at + 24u, record.w);
      neural = 1u;
    }
  }
  if (handleIsValid(b.isNeuralHit.handle)) rawStore(b.isNeuralHit, slot * 4u, neural);
  for (uint i = 0u; i < 4u; ++i) rawStore(b.hits, slot * kHitBytes + i * 4u, record[i]);
  rawStore(b.hits, slot * kHitBytes + 16u, floatBitsToUint(scale));
}
