#version 460
// The target radiance of every training vertex, one thread per training
// path: from the path's last vertex back to its first, L = radiance +
// throughput × L, starting from the cache's own prediction at the query
// that ends the path (self-training; dropped for a `dropout` share of the
// paths) or from 0. A walk never takes more steps than the bounce limit and
// never follows an index past the written vertices.
#include "nn.glsl"
#include "nrc_vertex.glsl"

struct Bindings {
  RawBuffer terminatingInfos;
  TensorShape predictionShape;
  RawBuffer prediction;
  RawBuffer predictionGradient;
  RawBuffer vertexInfos;
  RawBuffer vertexCounter;
  TensorShape measuredShape;
  RwRawBuffer measured;
  RwRawBuffer measuredGradient;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  const uint paths = userData0;
  const uint random = userData1;
  const float dropout = uintBitsToFloat(userData2);
  const uint bounces = userData3;
  const uint path = gl_WorkGroupID.x * 64u + gl_LocalInvocationID.x;
  if (path >= paths) return;
  const uint written = min(rawLoad(bindings.vertexCounter, 0u), bindings.measuredShape.w);
  const uint info = rawLoad(bindings.terminatingInfos, path * 4u);
  if (info == NRC_NO_VERTEX) return;
  vec3 radiance = vec3(0.0);
  const float draw = float(nrcHash(random ^ nrcHash(path)) >> 8) / 16777216.0;
  if ((info & NRC_ENDS_AT_QUERY) != 0u && draw >= dropout) {
    for (uint k = 0u; k < 3u; ++k) radiance[k] = max(loadHalf(bindings.prediction, path * 4u + k), 0.0);
  }
  uint vertex = info & ~NRC_ENDS_AT_QUERY;
  for (uint step = 0u; step < bounces && vertex < written; ++step) {
    const uint base = vertex * NRC_INFO_WORDS * 4u;
    const vec2 a = unpackHalf2x16(rawLoad(bindings.vertexInfos, base));
    const vec2 b = unpackHalf2x16(rawLoad(bindings.vertexInfos, base + 4u));
    const vec2 c = unpackHalf2x16(rawLoad(bindings.vertexInfos, base + 8u));
    radiance = vec3(a, b.x) + vec3(b.y, c) * radiance;
    for (uint k = 0u; k < 3u; ++k) storeHalf(bindings.measured, vertex * 4u + k, radiance[k]);
    storeHalf(bindings.measured, vertex * 4u + 3u, 1.0);
    vertex = rawLoad(bindings.vertexInfos, base + 12u);
  }
}
