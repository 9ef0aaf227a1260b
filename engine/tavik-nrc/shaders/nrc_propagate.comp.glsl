#version 460
// The target radiance of every training vertex, one thread per training
// path (the walk of nrc_propagate.glsl). A walk never takes more steps than
// the bounce limit and never follows an index past the written vertices.
#include "nrc_propagate.glsl"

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
  vec3 radiance = nrcPathStartRadiance(info, bindings.prediction, path, random, dropout);
  uint vertex = info & ~NRC_ENDS_AT_QUERY;
  for (uint step = 0u; step < bounces && vertex < written; ++step) {
    const NrcPathVertex v = nrcLoadPathVertex(bindings.vertexInfos, vertex);
    radiance = v.radiance + v.throughput * radiance;
    for (uint k = 0u; k < 3u; ++k) storeHalf(bindings.measured, vertex * 4u + k, radiance[k]);
    storeHalf(bindings.measured, vertex * 4u + 3u, 1.0);
    vertex = v.previous;
  }
}
