// The neural radiance cache's inference buffers as a lighting pass binds
// them (nine count words, then nine buffers; an absent cache binds eighteen
// empty slots), and how the pass asks the cache about a surface it reached:
// it takes the next inference vertex, writes the surface into it and stores
// the vertex's index at its own slot of the vertex ids (a ray index, or a
// pixel row-major over the inference width), where the cache's injection
// pass finds the answer. Slots without a query keep the "no vertex" id the
// cache clears them to. Used by the diffuse GI's ray trace and the
// reflections' hit shading.
#ifndef NRC_QUERIES_GLSL
#define NRC_QUERIES_GLSL

#include "bindless.glsl"
#include "nrc_vertex.glsl"

struct NrcQuerySlots {
  uint inferenceWidth;
  uint inferenceHeight;
  uint trainingWidth;
  uint trainingHeight;
  uint spp;
  uint inferenceVertexCount;
  uint trainingVertexCount;
  uint trainingPaths;
  uint maxTrainingBounces;
  RwRawBuffer vertices;
  RwRawBuffer counter;
  RwRawBuffer ids;
  RwRawBuffer trainingVertices;
  RwRawBuffer trainingCounter;
  RwRawBuffer trainingInfos;
  RwRawBuffer terminatingCounter;
  RwRawBuffer terminatingVertices;
  RwRawBuffer terminatingInfos;
};

// Bound, and made with room for queries.
bool nrcQueriesWanted(NrcQuerySlots n) {
  return handleIsValid(n.ids.handle) && handleIsValid(n.vertices.handle) && n.inferenceVertexCount != 0u;
}

// Two 16-bit signed normalised octahedral coordinates of a unit vector.
uint nrcQueryDirection(vec3 d) {
  d /= max(abs(d.x) + abs(d.y) + abs(d.z), 1e-20);
  vec2 e = d.z >= 0.0 ? d.xy : (1.0 - abs(d.yx)) * vec2(d.x >= 0.0 ? 1.0 : -1.0, d.y >= 0.0 ? 1.0 : -1.0);
  return packSnorm2x16(e);
}

// A query for the radiance leaving `position` towards `towardsViewer`, on a
// Lambertian surface of `albedo` and roughness 1. Slot `slot` past the
// inference extent, or a full vertex buffer, records nothing; the result
// says whether the query was written.
bool nrcWriteQuery(NrcQuerySlots n, uint slot, vec3 position, vec3 towardsViewer, vec3 normal, vec3 albedo) {
  if (!nrcQueriesWanted(n) || slot >= min(n.inferenceWidth * n.inferenceHeight, n.inferenceVertexCount)) return false;
  const uint vertex = rawAtomicAdd(n.counter, 0u, 1u);
  if (vertex >= n.inferenceVertexCount) return false;
  const uint at = vertex * NRC_VERTEX_WORDS * 4u;
  rawStore(n.vertices, at, floatBitsToUint(position.x));
  rawStore(n.vertices, at + 4u, floatBitsToUint(position.y));
  rawStore(n.vertices, at + 8u, floatBitsToUint(position.z));
  rawStore(n.vertices, at + 12u, nrcQueryDirection(towardsViewer));
  rawStore(n.vertices, at + 16u, nrcQueryDirection(normal));
  rawStore(n.vertices, at + 20u, packUnorm4x8(vec4(clamp(albedo, vec3(0.0), vec3(1.0)), 1.0)));
  rawStore(n.vertices, at + 24u, 0u);
  rawStore(n.ids, slot * 4u, vertex);
  return true;
}

#endif  // NRC_QUERIES_GLSL
