// What the G-buffer and the passes reading it agree on: the camera record at
// the head of the constant blocks, and the encodings of the targets.
#ifndef TAVIK_GBUFFER_COMMON_GLSL
#define TAVIK_GBUFFER_COMMON_GLSL

// The reference frame's 528-byte camera record: matrix 0 maps world to clip
// space, matrix 1 clip to world, then the camera's world position at byte 512.
struct CameraConstants {
  mat4 clipFromWorld;
  mat4 worldFromClip;
  mat4 matrices[6];
  vec3 position;
  uint zero;
};

// The engine camera's 528-byte record (`CameraGpuConstants`), the one the
// scene's passes receive: eight column-major matrices, then the position.
struct CameraGpuConstants {
  mat4 clipToView;
  mat4 viewToClip;
  mat4 worldToView;
  mat4 viewToWorld;
  mat4 worldToClip;
  mat4 clipToWorld;
  mat4 clipToViewNoJitter;
  mat4 viewToClipNoJitter;
  vec3 position;
  float zero;
};

// The world-space ray from `eye` through the centre of `pixel` of a `size` image.
// It points at the pixel's farthest point (depth 0 of the reversed projections),
// taken without its division: at infinity, where w is 0, that is the direction
// itself. The pixel's point on the near plane lies a centimetre from the eye, and
// its coordinates, hundreds of metres from the origin, carry too few digits for
// that difference: the ray went up to a pixel beside the point the raster drew,
// off the triangle it found there.
void rayThroughPixel(mat4 worldFromClip, vec3 eye, uvec2 pixel, uvec2 size, out vec3 origin, out vec3 direction) {
  // Row 0 is the top of the image (y up in clip space).
  const vec2 ndc =
      vec2((float(pixel.x) + 0.5) / float(size.x) * 2.0 - 1.0, 1.0 - (float(pixel.y) + 0.5) / float(size.y) * 2.0);
  const vec4 far = worldFromClip * vec4(ndc, 0.0, 1.0);
  origin = eye;
  direction = normalize(far.xyz - eye * far.w);
}

void cameraRay(CameraConstants camera, uvec2 pixel, uvec2 size, out vec3 origin, out vec3 direction) {
  rayThroughPixel(camera.worldFromClip, camera.position, pixel, size, origin, direction);
}

// Barycentrics of corners 1 and 2 where the ray meets the plane of the
// triangle (p0, p0 + e1, p0 + e2), Moeller-Trumbore; a grazing ray keeps the
// triangle's centre instead of dividing by zero.
vec2 rayBarycentrics(vec3 origin, vec3 direction, vec3 p0, vec3 e1, vec3 e2) {
  const vec3 q = cross(direction, e2);
  const float det = dot(e1, q);
  if (abs(det) <= 1e-12) return vec2(1.0 / 3.0);
  const vec3 s = origin - p0;
  return vec2(dot(s, q), dot(direction, cross(s, e1))) / det;
}

// The unit normal of the face with edges `e1` and `e2` on the side the camera
// ray `direction` comes from: a face seen from behind (a two-sided leaf, a
// mesh wound the other way) is lit on the side seen, and every pass offsetting
// or aiming its rays along the normal leaves from that side. A degenerate face
// faces the ray.
vec3 faceNormalTowards(vec3 e1, vec3 e2, vec3 direction) {
  const vec3 face = cross(e1, e2);
  const vec3 unit = dot(face, face) > 0.0 ? normalize(face) : -direction;
  return dot(unit, direction) > 0.0 ? -unit : unit;
}

// The vertex normal `shading`, normalised, on the side of the face normal
// `geometric`: a face seen from behind is shaded on the side seen. A zero
// normal takes the face's.
vec3 shadingNormalBeside(vec3 shading, vec3 geometric) {
  const vec3 unit = dot(shading, shading) > 0.0 ? normalize(shading) : geometric;
  return dot(unit, geometric) < 0.0 ? -unit : unit;
}

// Element `index` of a buffer of three floats per element.
vec3 loadVec3(RawBuffer data, uint index) {
  return vec3(uintBitsToFloat(rawLoad(data, index * 12u)), uintBitsToFloat(rawLoad(data, index * 12u + 4u)),
              uintBitsToFloat(rawLoad(data, index * 12u + 8u)));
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

// The binding blocks the scene kernels share, in their binding order: the
// 544-byte constants (the engine camera's record first), then, after each
// kernel's own textures, the five targets written, the scene's eight mesh
// slots and its three transforms.
#define GBUFFER_SCENE_CONSTANTS \
  CameraGpuConstants camera;    \
  uint flag;                    \
  uint frameSeed;               \
  uint width;                   \
  uint height;
#define GBUFFER_TARGETS      \
  RwTexture texCoords;       \
  RwTexture shadingNormal;   \
  RwTexture geometricNormal; \
  RwTexture velocityAndMip;  \
  RwTexture stencil;
#define GBUFFER_SCENE_MESH_SLOTS_AND_TRANSFORMS \
  RawBuffer meshParts;                          \
  RawBuffer nodeMeshPartOffsets;                \
  RawBuffer nodeSelectedLod;                    \
  RawBuffer meshData;                           \
  RawBuffer previousMeshData;                   \
  RawBuffer nodeAabbs;                          \
  RawBuffer particleSystemProperties;           \
  RawBuffer meshAabbs;                          \
  RawBuffer worldTransforms;                    \
  RawBuffer inverseTransposes;                  \
  RawBuffer previousTransforms;

#endif  // TAVIK_GBUFFER_COMMON_GLSL
