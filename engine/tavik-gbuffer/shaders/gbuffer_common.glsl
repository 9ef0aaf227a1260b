// What the G-buffer and the passes reading it agree on: the camera record at
// the head of the constant blocks, and the encodings of the targets.
#ifndef TAVIK_GBUFFER_COMMON_GLSL
#define TAVIK_GBUFFER_COMMON_GLSL

// The camera's 528-byte record: eight matrices (column-major), the camera's
// world position and a zero word. Matrix 0 maps world to clip space, matrix 1
// clip to world; the others are not read by these passes.
struct CameraConstants {
  mat4 clipFromWorld;
  mat4 worldFromClip;
  mat4 matrices[6];
  vec3 position;
  uint zero;
};

// The world-space ray through the centre of `pixel` of a `size` image.
void cameraRay(CameraConstants camera, uvec2 pixel, uvec2 size, out vec3 origin, out vec3 direction) {
  // Row 0 is the top of the image (y up in clip space).
  const vec2 ndc = vec2((float(pixel.x) + 0.5) / float(size.x) * 2.0 - 1.0, 1.0 - (float(pixel.y) + 0.5) / float(size.y) * 2.0);
  const vec4 far = camera.worldFromClip * vec4(ndc, 1.0, 1.0);
  origin = camera.position;
  direction = normalize(far.xyz / far.w - origin);
}

// Unit normals as two components on the octahedron folded into [-1, 1]^2.
vec2 signNotZero(vec2 v) { return vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }
vec2 encodeNormal(vec3 n) {
  const vec2 p = n.xy / (abs(n.x) + abs(n.y) + abs(n.z));
  return n.z >= 0.0 ? p : (1.0 - abs(p.yx)) * signNotZero(p);
}
vec3 decodeNormal(vec2 e) {
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * signNotZero(n.xy);
  return normalize(n);
}

#endif  // TAVIK_GBUFFER_COMMON_GLSL
