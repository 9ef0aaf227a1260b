// The water's transmittance record as both path tracers take it: the light
// a path loses over its length inside the water, and over a light ray's
// length under it.
#ifndef PATH_TRACING_WATER_GLSL
#define PATH_TRACING_WATER_GLSL

// The share of light water passes over a path of length `t` inside it:
// per channel, the water's transmittance colour `water.rgb` raised to the
// path's length over the distance `water.a` at which that colour holds.
vec3 ptWaterPassed(vec4 water, float t) {
  return pow(max(water.rgb, vec3(0.0)), vec3(max(t, 0.0) / max(water.a, 1e-4)));
}

// What the water passes of light reaching a point under water along a
// light ray (the ray skips the water for its visibility): over the ray's
// length up to where it meets the water's surface, `surfaceT` along it
// (negative: it meets none), or to its light at `reach` when that is nearer.
// The surface's Fresnel share is not taken.
vec3 ptWaterPassedToLight(vec4 water, float surfaceT, float reach) {
  return ptWaterPassed(water, surfaceT < 0.0 ? reach : min(surfaceT, reach));
}

// The four words of a pass's water constants as that record.
vec4 ptWaterRecord(uint water[4]) {
  return vec4(uintBitsToFloat(water[0]), uintBitsToFloat(water[1]), uintBitsToFloat(water[2]),
              uintBitsToFloat(water[3]));
}

#endif  // PATH_TRACING_WATER_GLSL
