// Next-event estimation toward the scene's emissive triangles for the path
// tracers: one triangle drawn through the light sampler the frame binds (the
// cumulative-distribution hierarchy or the light BVH, as
// `LightSamplingBindings` binds them), one point drawn uniformly on it, and
// the weight that turns the point's emitted radiance into an estimate of the
// light reaching the surface. Random dimensions: lightDimension(b) to
// lightDimension(b) + 3 at bounce b (two for the draw, two for the point).
//
// Emission is two-sided, as a path ray's hit reads it, so the cosine at the
// light is taken in absolute value. With lights present the tracer adds the
// emission of a surface its path rays hit only for camera rays: from a bounce
// on, these lights reach the path through this estimate alone.
#ifndef PATH_TRACING_LIGHTS_GLSL
#define PATH_TRACING_LIGHTS_GLSL

#include "path_tracing.glsl"
#include "cdf_hierarchy.glsl"
#include "light_bvh.glsl"

uint lightDimension(uint bounce) { return 256u + 4u * bounce; }

// Whether the chosen sampler is bound and holds at least one light.
bool emissiveLightsPresent(LightHierarchySlots cdf, LightBvhSlots bvh, bool useBvh) {
  if (useBvh) {
    if (!handleIsValid(bvh.nodes.handle) || !handleIsValid(bvh.lights.handle)) return false;
    return bvh.hashCapacity != 0u && bvh.hashCapacity != TAVIK_INVALID_HANDLE;
  }
  if (!handleIsValid(cdf.hierarchyConstants.handle) || !handleIsValid(cdf.cdf.handle) ||
      !handleIsValid(cdf.lightIndices.handle) || !handleIsValid(cdf.lights.handle)) {
    return false;
  }
  return rawLoad(cdf.hierarchyConstants, 4u) != 0u;
}

struct EmissiveLightSample {
  bool valid;
  vec3 direction;  // from the surface towards the point on the light
  float distance;
  // |cos| at the light over the point's probability per solid angle: the
  // point's radiance times this and the surface's cosine term is the estimate.
  float weight;
};

// A point on one emissive triangle for the surface point `p` of normal
// `normal`; invalid without lights, for a draw of zero probability, or when
// the point lies behind the surface.
EmissiveLightSample sampleEmissiveLight(LightHierarchySlots cdf, LightBvhSlots bvh, bool useBvh, vec3 p,
                                        vec3 normal, uint pixel, uint stream, uint bounce) {
  EmissiveLightSample s;
  s.valid = false;
  s.direction = vec3(0.0);
  s.distance = 0.0;
  s.weight = 0.0;
  const uint dimension = lightDimension(bounce);
  const vec2 xi = vec2(pcgRandom(pixel, stream, dimension), pcgRandom(pixel, stream, dimension + 1u));
  float pdf = 0.0;
  uint index = 0u;
  RawBuffer lights;
  if (useBvh) {
    const LightBvhSample drawn = sampleLightBvh(bvh.nodes, bvh.hashCapacity, p, xi.x);
    if (!drawn.valid) return s;
    pdf = drawn.pdf;
    index = drawn.light;
    lights = bvh.lights;
  } else {
    const CdfHierarchySample drawn = sampleCdfHierarchy(cdf.hierarchyConstants, cdf.cdf, cdf.lightIndices, xi);
    if (!drawn.valid) return s;
    pdf = drawn.pdf;
    index = drawn.light.y;
    lights = cdf.lights;
  }
  if (!(pdf > 0.0) || !ptHasWord(lights, (index * CDF_LIGHT_WORDS + CDF_LIGHT_WORDS - 1u) * 4u)) return s;
  uint w[CDF_LIGHT_WORDS];
  for (uint i = 0u; i < CDF_LIGHT_WORDS; ++i) w[i] = rawLoad(lights, (index * CDF_LIGHT_WORDS + i) * 4u);
  const CdfTriangleLight light = unpackCdfTriangleLight(w);
  const vec3 n = cross(light.edge1, light.edge2);
  const float area = 0.5 * length(n);
  if (!(area > 0.0)) return s;
  const float su = sqrt(pcgRandom(pixel, stream, dimension + 2u));
  const float v = pcgRandom(pixel, stream, dimension + 3u);
  const vec3 point = light.v0 + light.edge1 * (su * (1.0 - v)) + light.edge2 * (su * v);
  const vec3 toLight = point - p;
  const float distance2 = dot(toLight, toLight);
  if (!(distance2 > 0.0)) return s;
  s.distance = sqrt(distance2);
  s.direction = toLight / s.distance;
  const float cosLight = abs(dot(n, s.direction)) / (2.0 * area);
  if (dot(normal, s.direction) <= 0.0 || !(cosLight > 0.0)) return s;
  s.weight = cosLight * area / (pdf * distance2);
  s.valid = s.weight > 0.0;
  return s;
}

// Whether a ray towards a light sample that hit at distance `t` met the
// sampled point and not something before it. The light's edges are stored
// as halves, so the point may lie a little off the triangle's surface.
bool emissiveSampleSeen(EmissiveLightSample s, float t) {
  return t >= 0.0 && abs(t - s.distance) <= 1.0e-2 * s.distance + 2.0e-3;
}

#endif  // PATH_TRACING_LIGHTS_GLSL
