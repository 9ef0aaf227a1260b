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
  uint cutOutTested;  // candidates on non-opaque triangles tested so far (GI's any-hit shader counts them)
};

// What the hit group of a ray that only asks whether anything is in its way
// hands back (GI's shadow rays): the hit distance, negative for a miss, and
// the candidates tested so far.
struct ShadowRayPayload {
  float t;
  uint cutOutTested;
};
#endif  // RAY_HIT_PAYLOAD_GLSL
