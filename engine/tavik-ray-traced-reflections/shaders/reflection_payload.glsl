// What a reflection ray's hit group hands back to the ray generation.
#ifndef REFLECTION_PAYLOAD_GLSL
#define REFLECTION_PAYLOAD_GLSL
struct ReflectionPayload {
  float t;  // negative: a miss
  uint instance;
  uint geometry;   // within the hit instance's structure
  uint primitive;  // within the hit geometry
  vec2 barycentrics;
  mat4x3 toWorld;  // the hit instance's object-to-world
};
#endif  // REFLECTION_PAYLOAD_GLSL
