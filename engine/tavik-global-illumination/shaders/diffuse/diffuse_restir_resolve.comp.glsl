#version 460
// Each full-extent pixel takes the irradiance (shared-exponent RGB) of the
// reservoirs of the trace pixels around it whose rays left its own surface.
// A trace pixel's ray leaves the full-extent pixel it stands for; below full
// trace resolution most pixels are not such a pixel, and the one a pixel falls
// in may stand for another surface, or for the sky and hold no sample at all.
// The pixel a trace pixel stands for takes that reservoir; any other averages
// the sampled reservoirs of the 3 x 3 trace pixels around the one it falls in
// whose pixels lie on its surface: their geometric normal within about 25
// degrees of its own and their point within a small share of the view depth
// of its tangent plane, as the spatial reuse tests it. Where none does, it
// takes the sampled one whose depth is nearest its own; without any, none.
// It also takes its validity: 1 on a surface whose history goes on, 0 off
// the surfaces and where the validation found a stale sample in the trace
// pixel's 3 × 3 (its mask 0), which restarts the temporal filter there and,
// next frame, the temporal reservoirs.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint width, height, seed;
  float ratio;
  mat4 worldToView, clipToWorld;
  Texture depth;
  Texture geometricNormals;
  Texture shadingNormals;
  Texture reservoirs;
  Texture temporalOutput;
  Texture reservoirsB;
  Texture mask;
  Texture reprojection;
  Texture previousResolveValidity;
  Texture previousDepth;
  RwTexture resolveOutput;
  RwTexture resolveValidity;
};
TAVIK_DECLARE_BINDINGS()

// Cosine of the largest angle between the normals of one surface.
const float kNormalSimilarity = 0.9;
// A point farther than this share of the view depth off the pixel's tangent plane is another surface.
const float kPlaneTolerance = 0.005;

// The irradiance of full-extent pixel `p` at reversed depth `depth` > 0 from
// the reservoirs around trace pixel `t`.
vec3 surfaceIrradiance(Bindings b, uvec2 p, float depth, uvec2 t, uvec2 traceExtent) {
  uvec2 extent = uvec2(b.width, b.height);
  if (all(equal(min(uvec2(vec2(t) * b.ratio), extent - 1u), p))) {
    return reservoirIrradiance(loadUint(b.reservoirs, ivec2(t)).xy);
  }
  mat4 clipToWorld = b.clipToWorld;
  vec3 position = worldPosition(clipToWorld, p, extent, depth);
  vec3 normal = octDecode(textureLoad(b.geometricNormals, ivec2(p), 0).xy);
  float viewDepth = abs((b.worldToView * vec4(position, 1.0)).z);
  vec3 sum = vec3(0.0);
  float same = 0.0;
  vec3 nearest = vec3(0.0);
  float nearestGap = 1.0 / 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      ivec2 q = ivec2(t) + ivec2(x, y);
      if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, ivec2(traceExtent)))) continue;
      uvec2 stored = loadUint(b.reservoirs, q).xy;
      if (!(reservoirCount(stored) > 0.0)) continue;
      uvec2 from = min(uvec2(vec2(q) * b.ratio), extent - 1u);
      float fromDepth = textureLoad(b.depth, ivec2(from), 0).r;
      if (!(fromDepth > 0.0)) continue;
      vec3 sampled = reservoirIrradiance(stored);
      if (abs(fromDepth - depth) < nearestGap) {
        nearestGap = abs(fromDepth - depth);
        nearest = sampled;
      }
      vec3 fromNormal = octDecode(textureLoad(b.geometricNormals, ivec2(from), 0).xy);
      if (!(dot(normal, fromNormal) >= kNormalSimilarity)) continue;
      vec3 fromPosition = worldPosition(clipToWorld, from, extent, fromDepth);
      if (!(abs(dot(normal, fromPosition - position)) <= kPlaneTolerance * viewDepth)) continue;
      sum += sampled;
      same += 1.0;
    }
  }
  return same > 0.0 ? sum / same : nearest;
}

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, uvec2(b.width, b.height)))) return;
  uvec2 traceExtent = uvec2(textureSize(b.reservoirs, 0));
  uvec2 t = min(p * traceExtent / uvec2(b.width, b.height), traceExtent - 1u);
  float depth = textureLoad(b.depth, ivec2(p), 0).r;
  bool surface = depth > 0.0;
  vec3 irradiance = surface ? surfaceIrradiance(b, p, depth, t, traceExtent) : vec3(0.0);
  bool stale = false;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      ivec2 q = clamp(ivec2(t) + ivec2(x, y), ivec2(0), ivec2(traceExtent) - 1);
      stale = stale || textureLoad(b.mask, q, 0).r < 0.5;
    }
  }
  storeUint(b.resolveOutput, ivec2(p), uvec4(packRgb9e5(max(irradiance, vec3(0.0))), 0u, 0u, 0u));
  textureStore(b.resolveValidity, ivec2(p), vec4(surface && !stale ? 1.0 : 0.0));
}
