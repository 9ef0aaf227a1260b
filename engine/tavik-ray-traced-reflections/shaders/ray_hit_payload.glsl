// What the hit group of a ray that shades its hit hands back to the ray
// generation (reflection and diffuse GI rays).
#ifndef RAY_HIT_PAYLOAD_GLSL
#define RAY_HIT_PAYLOAD_GLSL
struct RayHitPayload {
  float t;  // negative: a miss
  uint instance;
  uint geometry;   // within the hit instance's structure
  uint primitive;  // within the hit geometry
  vec2 barycentrics;
  mat4x3 toWorld;  // the hit instance's object-to-world
};
#endif  // RAY_HIT_PAYLOAD_GLSL
