// What a reflection ray's hit group hands back to the ray generation.
#ifndef REFLECTION_PAYLOAD_GLSL
#define REFLECTION_PAYLOAD_GLSL
struct ReflectionPayload {
  float t;  // negative: a miss
  uint instance;
  uint geometry;  // within the hit instance's structure
  vec2 barycentrics;
};
#endif  // REFLECTION_PAYLOAD_GLSL
