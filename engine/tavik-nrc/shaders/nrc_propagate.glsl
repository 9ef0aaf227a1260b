// The walk both propagation kernels share. A training path's infos chain its
// vertices from the last one back to the first; each holds the radiance the
// vertex adds (rgb) and its throughput towards the next vertex (rgb), so the
// target radiance is L = radiance + throughput × L from the end backwards,
// starting from the cache's own prediction at the query that ends the path
// (self-training; dropped for a `dropout` share of the paths) or from 0.
#ifndef TAVIK_NRC_PROPAGATE_GLSL
#define TAVIK_NRC_PROPAGATE_GLSL

#include "nn.glsl"
#include "nrc_vertex.glsl"

struct NrcPathVertex {
  vec3 radiance;
  vec3 throughput;
  uint previous;
};

NrcPathVertex nrcLoadPathVertex(RawBuffer infos, uint vertex) {
  const uint base = vertex * NRC_INFO_WORDS * 4u;
  const vec2 a = unpackHalf2x16(rawLoad(infos, base));
  const vec2 b = unpackHalf2x16(rawLoad(infos, base + 4u));
  const vec2 c = unpackHalf2x16(rawLoad(infos, base + 8u));
  return NrcPathVertex(vec3(a, b.x), vec3(b.y, c), rawLoad(infos, base + 12u));
}

vec3 nrcPathStartRadiance(uint info, RawBuffer prediction, uint path, uint random, float dropout) {
  vec3 radiance = vec3(0.0);
  const float draw = float(nrcHash(random ^ nrcHash(path)) >> 8) / 16777216.0;
  if ((info & NRC_ENDS_AT_QUERY) != 0u && draw >= dropout) {
    for (uint k = 0u; k < 3u; ++k) radiance[k] = max(loadHalf(prediction, path * 4u + k), 0.0);
  }
  return radiance;
}

#endif  // TAVIK_NRC_PROPAGATE_GLSL
