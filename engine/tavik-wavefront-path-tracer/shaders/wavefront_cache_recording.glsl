// How the shading and shadow kernels hand their paths to the radiance caches
// the caller gives the tracer. Each cache's slots are either bound whole or
// empty; an empty group's handles are invalid and nothing is recorded.
//
// Hash-grid cache: every path that starts on a surface takes a path record
// (its index kept per pixel in "WFPT Radiance cache indices"); each hit adds
// a vertex (up to the record's four) with the throughput the path had on
// reaching it, kept in the path-length record's spare words 2-5. Light the
// path gathers later (emission, the sky on a miss, an unblocked sun ray),
// weighted by the throughput of its own vertex, is added to every recorded
// vertex divided by that vertex's throughput, so each vertex ends holding
// the radiance the rest of the path carried back to it.
//
// Neural radiance cache, training buffers: each hit below the vertex capacity
// writes a training vertex whose info chains it to the path's previous one
// (per pixel in "NRC pt collector state"), holds what the vertex adds itself
// (emission, the unblocked sun ray) and, once the path goes on, the weight
// towards the next vertex; the path's terminating info names its last
// vertex, and a miss adds the sky through that weight. A path still going at
// the hit of the last bounce ends there in a cache query: that hit becomes the
// path's terminating vertex and the info is flagged, so that training starts
// the walk from the cache's own answer there (self-training). Inference buffers:
// the hit of a path's last bounce writes a query and the pixel's vertex id,
// with the path's throughput on reaching it ("NRC pt inference throughput")
// and the radiance of the answer already counted ("NRC pt inference
// radiance"), for the apply pass that adds the answer to the pixel.
#ifndef WAVEFRONT_CACHE_RECORDING_GLSL
#define WAVEFRONT_CACHE_RECORDING_GLSL

#include "radiance_cache.glsl"
#include "nrc_vertex.glsl"

// `NeuralRadianceCache::bind_resources`: nine count words, nine buffers.
struct NrcFrameSlots {
  uint inferenceWidth;
  uint inferenceHeight;
  uint trainingWidth;
  uint trainingHeight;
  uint spp;
  uint inferenceVertexCount;
  uint trainingVertexCount;
  uint trainingPaths;
  uint maxTrainingBounces;
  RwRawBuffer inferenceVertices;
  RwRawBuffer inferenceCounter;
  RwRawBuffer inferenceIds;
  RwRawBuffer trainingVertices;
  RwRawBuffer trainingCounter;
  RwRawBuffer trainingInfos;
  RwRawBuffer terminatingCounter;
  RwRawBuffer terminatingVertices;
  RwRawBuffer terminatingInfos;
};

// The tracer's own NRC buffers: three words, seven buffers (absent ones empty).
struct NrcPathTracingSlots {
  uint flag;
  uint depthRequest;
  uint scalar;
  RwRawBuffer collectorState;
  RwRawBuffer shadowContribution;
  RwRawBuffer photonDensities;
  RwRawBuffer inferenceDepth;
  RwRawBuffer trainingDepth;
  RwRawBuffer inferenceRadiance;
  RwRawBuffer inferenceThroughput;
};

const uint kRcNoPath = 0xFFFFFFFFu;
// A pixel without a query (`kNoInferenceVertex`).
const uint kNrcNoInferenceVertex = 0x7fffffffu;

bool rcPresent(RadianceCacheBindings c) { return handleIsValid(c.pathData.handle); }
bool nrcTraining(NrcFrameSlots n, NrcPathTracingSlots pt) {
  return handleIsValid(n.trainingVertices.handle) && handleIsValid(pt.collectorState.handle) &&
         n.trainingVertexCount != 0u;
}
bool nrcInference(NrcFrameSlots n) { return handleIsValid(n.inferenceIds.handle) && n.inferenceVertexCount != 0u; }

uint rcLengthAt(uint path) { return 4u + path * kRcPathLengthBytes; }

uint rcStartPath(RadianceCacheBindings c) {
  const uint path = rawAtomicAdd(c.pathLengths, 0u, 1u);
  if (path >= c.pathCapacity) return kRcNoPath;
  rawStore(c.pathLengths, rcLengthAt(path), 0u);
  rawStore(c.pathLengths, rcLengthAt(path) + 4u, rcFrame(c));
  return path;
}

// `weighted`: light the path gathered, times the path's throughput where it was gathered.
void rcAddPathRadiance(RadianceCacheBindings c, uint path, vec3 weighted) {
  if (path == kRcNoPath || path >= c.pathCapacity) return;
  const uint vertices = min(rawLoad(c.pathLengths, rcLengthAt(path)), kRcMaxVertices);
  for (uint v = 0u; v < vertices; ++v) {
    const vec3 throughput = unpackRgb9e5(rawLoad(c.pathLengths, rcLengthAt(path) + 8u + v * 4u));
    const uint at = path * kRcPathBytes + v * kRcVertexBytes + 12u;
    for (uint k = 0u; k < 3u; ++k) {
      if (throughput[k] <= 0.0) continue;
      const float held = uintBitsToFloat(rawLoad(c.pathData, at + k * 4u));
      rawStore(c.pathData, at + k * 4u, floatBitsToUint(held + weighted[k] / throughput[k]));
    }
  }
}

void rcAddVertex(RadianceCacheBindings c, uint path, vec3 position, vec3 throughput) {
  if (path == kRcNoPath || path >= c.pathCapacity) return;
  const uint count = rawLoad(c.pathLengths, rcLengthAt(path));
  if (count >= kRcMaxVertices) return;
  const uint at = path * kRcPathBytes + count * kRcVertexBytes;
  for (uint k = 0u; k < 3u; ++k) {
    rawStore(c.pathData, at + k * 4u, floatBitsToUint(position[k]));
    rawStore(c.pathData, at + 12u + k * 4u, 0u);
  }
  rawStore(c.pathLengths, rcLengthAt(path) + 8u + count * 4u, packRgb9e5(throughput));
  rawStore(c.pathLengths, rcLengthAt(path), count + 1u);
}

uint nrcPackDirection(vec3 d) {
  vec2 p = d.xy / (abs(d.x) + abs(d.y) + abs(d.z));
  if (d.z < 0.0) p = (1.0 - abs(p.yx)) * vec2(p.x >= 0.0 ? 1.0 : -1.0, p.y >= 0.0 ? 1.0 : -1.0);
  return packSnorm2x16(p);
}

// The 28-byte vertex record at byte `at`: a Lambertian surface, roughness 1, no specular colour.
void nrcStoreVertex(RwRawBuffer vertices, uint at, vec3 position, vec3 direction, vec3 normal, vec3 albedo) {
  for (uint k = 0u; k < 3u; ++k) rawStore(vertices, at + k * 4u, floatBitsToUint(position[k]));
  rawStore(vertices, at + 12u, nrcPackDirection(direction));
  rawStore(vertices, at + 16u, nrcPackDirection(normal));
  rawStore(vertices, at + 20u, packUnorm4x8(vec4(clamp(albedo, vec3(0.0), vec3(1.0)), 1.0)));
  rawStore(vertices, at + 24u, 0u);
}

uint nrcInfoAt(uint vertex) { return vertex * NRC_INFO_WORDS * 4u; }

vec3 nrcInfoRadiance(RwRawBuffer infos, uint vertex) {
  const vec2 a = unpackHalf2x16(rawLoad(infos, nrcInfoAt(vertex)));
  const vec2 b = unpackHalf2x16(rawLoad(infos, nrcInfoAt(vertex) + 4u));
  return vec3(a, b.x);
}
vec3 nrcInfoThroughput(RwRawBuffer infos, uint vertex) {
  const vec2 b = unpackHalf2x16(rawLoad(infos, nrcInfoAt(vertex) + 4u));
  const vec2 c = unpackHalf2x16(rawLoad(infos, nrcInfoAt(vertex) + 8u));
  return vec3(b.y, c);
}
void nrcStoreInfo(RwRawBuffer infos, uint vertex, vec3 radiance, vec3 throughput) {
  rawStore(infos, nrcInfoAt(vertex), packHalf2x16(radiance.rg));
  rawStore(infos, nrcInfoAt(vertex) + 4u, packHalf2x16(vec2(radiance.b, throughput.r)));
  rawStore(infos, nrcInfoAt(vertex) + 8u, packHalf2x16(throughput.gb));
}
void nrcAddInfoRadiance(RwRawBuffer infos, uint vertex, vec3 radiance) {
  nrcStoreInfo(infos, vertex, nrcInfoRadiance(infos, vertex) + radiance, nrcInfoThroughput(infos, vertex));
}

// The pixel's last training vertex, or NRC_NO_VERTEX.
uint nrcPathVertex(NrcPathTracingSlots pt, uint pixel) { return rawLoad(pt.collectorState, pixel * 4u); }

// The camera ray's start: no vertex yet, no unblocked sun ray. Paths past
// the training extent are not training paths.
void nrcStartTrainingPath(NrcFrameSlots n, NrcPathTracingSlots pt, uint pixel) {
  rawStore(pt.collectorState, pixel * 4u, NRC_NO_VERTEX);
  rawStore(pt.shadowContribution, pixel * 4u, 0u);
  if (pixel >= n.trainingPaths) return;
  rawAtomicAdd(n.terminatingCounter, 0u, 1u);
  rawStore(n.terminatingInfos, pixel * 4u, NRC_NO_VERTEX);
}

// A hit of the pixel's path: the next training vertex, holding `emitted`;
// NRC_NO_VERTEX once the vertices run out (the path then records no more).
uint nrcAddTrainingVertex(NrcFrameSlots n, NrcPathTracingSlots pt, uint pixel, vec3 position, vec3 direction,
                          vec3 normal, vec3 albedo, vec3 emitted) {
  if (pixel >= n.trainingPaths) return NRC_NO_VERTEX;
  const uint previous = nrcPathVertex(pt, pixel);
  const uint vertex = rawAtomicAdd(n.trainingCounter, 0u, 1u);
  if (vertex >= n.trainingVertexCount) {
    rawStore(pt.collectorState, pixel * 4u, NRC_NO_VERTEX);
    return NRC_NO_VERTEX;
  }
  nrcStoreVertex(n.trainingVertices, vertex * NRC_VERTEX_WORDS * 4u, position, -direction, normal, albedo);
  nrcStoreInfo(n.trainingInfos, vertex, emitted, vec3(0.0));
  rawStore(n.trainingInfos, nrcInfoAt(vertex) + 12u, previous);
  rawStore(pt.collectorState, pixel * 4u, vertex);
  rawStore(n.terminatingInfos, pixel * 4u, vertex);
  nrcStoreVertex(n.terminatingVertices, pixel * NRC_VERTEX_WORDS * 4u, position, -direction, normal, albedo);
  return vertex;
}

// Whether bounce `bounce` of `bounces` ends the paths in the neural cache.
bool nrcPathEnd(NrcFrameSlots n, NrcPathTracingSlots pt, uint bounce, uint bounces) {
  return nrcInference(n) && handleIsValid(pt.inferenceThroughput.handle) &&
         handleIsValid(pt.inferenceRadiance.handle) && bounce + 1u == bounces;
}

// The pixel's query at its path's last hit; false when the pixel lies outside
// the inference extent or the queries ran out (the hit is then shaded as usual).
bool nrcRecordPathEnd(NrcFrameSlots n, NrcPathTracingSlots pt, uint pixel, vec3 position, vec3 direction,
                      vec3 normal, vec3 albedo, vec3 throughput, vec3 counted) {
  if (pixel >= n.inferenceWidth * n.inferenceHeight) return false;
  const uint query = rawAtomicAdd(n.inferenceCounter, 0u, 1u);
  if (query >= n.inferenceVertexCount) return false;
  nrcStoreVertex(n.inferenceVertices, query * NRC_VERTEX_WORDS * 4u, position, -direction, normal, albedo);
  rawStore(n.inferenceIds, pixel * 4u, query);
  rawStore(pt.inferenceThroughput, pixel * 4u, packRgb9e5(throughput));
  for (uint k = 0u; k < 3u; ++k) rawStore(pt.inferenceRadiance, pixel * 12u + k * 4u, floatBitsToUint(counted[k]));
  return true;
}

// Whether the pixel's path ended in the cache this sample (its shadow rays then add nothing).
bool nrcEndedInCache(NrcFrameSlots n, NrcPathTracingSlots pt, uint pixel, uint bounce, uint bounces) {
  return nrcPathEnd(n, pt, bounce, bounces) && pixel < n.inferenceWidth * n.inferenceHeight &&
         rawLoad(n.inferenceIds, pixel * 4u) != kNrcNoInferenceVertex;
}

// The hit of the pixel's last bounce: the training path ends in a query
// there, after the vertex before it. The path records no more.
void nrcEndTrainingPathAtQuery(NrcFrameSlots n, NrcPathTracingSlots pt, uint pixel, vec3 position, vec3 direction,
                               vec3 normal, vec3 albedo) {
  if (pixel >= n.trainingPaths) return;
  const uint previous = nrcPathVertex(pt, pixel);
  rawStore(pt.collectorState, pixel * 4u, NRC_NO_VERTEX);
  if (previous == NRC_NO_VERTEX) return;
  nrcStoreVertex(n.terminatingVertices, pixel * NRC_VERTEX_WORDS * 4u, position, -direction, normal, albedo);
  rawStore(n.terminatingInfos, pixel * 4u, previous | NRC_ENDS_AT_QUERY);
}

#endif  // WAVEFRONT_CACHE_RECORDING_GLSL
