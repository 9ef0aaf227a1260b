// What a diffuse ray's hit group hands back to the ray generation.
#ifndef DIFFUSE_PAYLOAD_GLSL
#define DIFFUSE_PAYLOAD_GLSL
struct DiffuseHit {
  float t;  // negative: a miss
  uint customIndex;
  uint geometry;   // within the hit instance's structure
  uint primitive;  // within the hit geometry
  vec2 barycentrics;
  mat4x3 toWorld;  // the hit instance's object-to-world
};
#endif  // DIFFUSE_PAYLOAD_GLSL
