// What the range selection and the instance patch share: the 32-word LOD
// constants, the range record's layout, and the tier rule of the CPU's
// `select_instance_tier` (include/tavik_meshlet_rt_world/instance_tier.hpp),
// which these functions must keep equal.
#ifndef MESHLET_RT_LOD_GLSL
#define MESHLET_RT_LOD_GLSL

#define INSTANCES_PER_RANGE 256u
#define PATCH_FULL 1u
#define PATCH_FRUSTUM_CHANGED 4u
#define NO_TIER 0x7FFFFFFFu
#define SKINNED_PATCH_BIT 0x80000000u
#define RANGE_HOLDS_SKINNED 1u
#define RANGE_HOLDS_TIERS 2u
#define RANGE_DEMAND_OVERFLOW 4u
#define RANGE_DEMAND_PAIRS 7u

struct LodConstants {
  vec3 camera;
  float tierScale;        // the tier-scale toggle over the view's LOD scale
  float offscreenFactor;  // at least 1 with a view, 0 without
  uint revisit;
  uint flags;
  vec4 planes[6];
  bool hasView;
};

LodConstants loadLodConstants(RawBuffer constants) {
  LodConstants k;
  for (uint w = 0u; w < 3u; ++w) k.camera[w] = uintBitsToFloat(rawLoad(constants, w * 4u));
  k.tierScale = uintBitsToFloat(rawLoad(constants, 12u));
  k.offscreenFactor = uintBitsToFloat(rawLoad(constants, 16u));
  k.revisit = rawLoad(constants, 24u);
  k.flags = rawLoad(constants, 28u);
  for (uint p = 0u; p < 6u; ++p) {
    for (uint c = 0u; c < 4u; ++c) k.planes[p][c] = uintBitsToFloat(rawLoad(constants, (8u + p * 4u + c) * 4u));
  }
  // The off-screen factor is at least 1 whenever the constants carry a view.
  k.hasView = k.offscreenFactor != 0.0;
  return k;
}

// The largest axis length of the transform (a NaN length is ignored), at least 1e-8.
float instanceScale(mat4 m) {
  float scale = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const vec3 c = m[axis].xyz;
    const float len = sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    if (!isnan(len)) scale = max(scale, len);
  }
  return max(scale, 1e-8);
}

bool sphereOffscreen(LodConstants k, vec3 center, float radius) {
  for (uint p = 0u; p < 6u; ++p) {
    const vec4 plane = k.planes[p];
    if (plane.x * center.x + plane.y * center.y + plane.z * center.z + plane.w < -radius) return true;
  }
  return false;
}

// Distance from the camera to the sphere's surface, at least 0.001.
float tierDistance(LodConstants k, vec3 center, float radius) {
  const vec3 d = k.camera - center;
  return max(sqrt(d.x * d.x + d.y * d.y + d.z * d.z) - radius, 0.001);
}

// floor(log2(K)) taken exactly from the exponent; NaN gives 0, infinity 0x7FFFFFFF.
int tierOf(float measure) {
  if (isnan(measure)) return 0;
  if (isinf(measure)) return 0x7FFFFFFF;
  int exponent;
  frexp(max(measure, 1e-30), exponent);
  return exponent - 1;
}

float bandLow(int tier) { return ldexp(1.0, tier) / 1.1; }
float bandHigh(int tier) { return ldexp(1.0, tier + 1) * 1.1; }

// An instance leaves its previous tier only when K is more than 10 % outside its band.
int tierNumber(float measure, bool hasPrevious, int previous) {
  const int tier = tierOf(measure);
  if (hasPrevious && tier != previous && bandLow(previous) <= measure && measure < bandHigh(previous)) return previous;
  return tier;
}

uint tierIndex(int tier, int baseTier, uint tierCount) {
  const uint last = tierCount == 0u ? 0u : tierCount - 1u;
  const int rel = tier - baseTier;
  return rel < 0 ? 0u : min(uint(rel), last);
}

// How far K may move before the instance leaves `tier`.
float tierMargin(float measure, int tier) {
  return max(min(measure - bandLow(tier), bandHigh(tier) - measure), 0.0);
}

#endif
