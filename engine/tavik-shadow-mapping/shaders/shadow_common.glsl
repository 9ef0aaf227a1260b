// What the shadow kernels share: the camera record, the order-preserving float
// encoding of the bounds words, the cascade splits, the sun's basis and the
// layout of "Cascade GPU Data (SDSM)".
//
// Bounds words (pairs of unsigned minimum, maximum): pair 0 the visible view
// distances; pairs 1 + 2c and 2 + 2c the light-space x and y of cascade c's
// receivers. Cascade data (76 words): four column-major world-to-shadow
// matrices (shadow clip x, y in [-1, 1], depth 1 nearest the sun), the far
// view distance of each cascade, the world size of one texel of each cascade,
// the direction towards the sun, and the world depth the maps span.
#ifndef TAVIK_SHADOW_COMMON_GLSL
#define TAVIK_SHADOW_COMMON_GLSL

#define CASCADE_COUNT 4u
#define CASCADE_SPLITS_WORD 64u
#define CASCADE_TEXEL_WORD 68u
#define CASCADE_SUN_WORD 72u
#define CASCADE_DEPTH_RANGE_WORD 75u

struct CameraRecord {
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

// Unsigned order equals float order, so atomicMin/atomicMax work on floats;
// the bounds buffer's starting words are the largest and smallest codes.
uint orderedBits(float value) {
  uint bits = floatBitsToUint(value);
  return (bits & 0x80000000u) != 0u ? ~bits : bits | 0x80000000u;
}
float fromOrderedBits(uint code) {
  return uintBitsToFloat((code & 0x80000000u) != 0u ? code & 0x7FFFFFFFu : ~code);
}

// Row 0 is the top of the image (y up in clip space).
vec3 worldPosition(mat4 clipToWorld, uvec2 pixel, uvec2 size, float depth) {
  vec2 ndc = vec2((float(pixel.x) + 0.5) / float(size.x) * 2.0 - 1.0, 1.0 - (float(pixel.y) + 0.5) / float(size.y) * 2.0);
  vec4 world = clipToWorld * vec4(ndc, depth, 1.0);
  return world.xyz / world.w;
}

// Split distances 0..4 between the nearest visible distance (not before the
// near plane) and the farthest (not beyond `maxDistance`): `blend` of the
// logarithmic split and the rest of the even one.
float cascadeSplit(uint index, float nearest, float farthest, float nearPlane, float maxDistance, float blend) {
  float n = max(nearest, nearPlane);
  float f = max(min(farthest, maxDistance), n * 1.001 + 1e-4);
  float t = float(index) / float(CASCADE_COUNT);
  return mix(n + (f - n) * t, n * pow(f / n, t), blend);
}

// Rows: right, up, towards the sun.
mat3 sunBasis(vec3 towardsSun) {
  vec3 forward = normalize(towardsSun);
  vec3 helper = abs(forward.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
  vec3 right = normalize(cross(helper, forward));
  vec3 up = cross(forward, right);
  return transpose(mat3(right, up, forward));
}

mat4 loadMatrix(RawBuffer source, uint firstWord) {
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = uintBitsToFloat(rawLoad(source, (firstWord + c * 4u + r) * 4u));
  }
  return m;
}
float loadFloat(RawBuffer source, uint word) { return uintBitsToFloat(rawLoad(source, word * 4u)); }
vec3 loadVec3(RawBuffer source, uint word) {
  return vec3(loadFloat(source, word), loadFloat(source, word + 1u), loadFloat(source, word + 2u));
}

// The cascade whose range holds `viewDistance`, or CASCADE_COUNT beyond the last.
uint cascadeOf(RawBuffer cascades, float viewDistance) {
  for (uint c = 0u; c < CASCADE_COUNT; ++c) {
    if (viewDistance <= loadFloat(cascades, CASCADE_SPLITS_WORD + c)) return c;
  }
  return CASCADE_COUNT;
}

// Shadow-map texture coordinates (row 0 at clip y = 1) and depth.
vec3 shadowCoordinates(mat4 worldToShadow, vec3 world) {
  vec4 clip = worldToShadow * vec4(world, 1.0);
  return vec3(clip.x * 0.5 + 0.5, 0.5 - clip.y * 0.5, clip.z);
}

#endif
