// The records of the CDF hierarchy over emissive triangles, shared by its
// kernels, the sampling code that binds the hierarchy and the tests' CPU
// references (which re-derive every value from these layouts on their own).
//
// Per CDF c the GPU writes a 144-byte set-up record ("CDF Generation Constants
// Buffer"): word 0 the slots it covers, word 1 its first triangle, word 2 its
// 32-wide groups, word 3 its tree levels, words 4-35 the word offset of each
// level inside the CDF's tree. Level 0 holds one weight sum per group, each
// higher level one sum per 32 words below it, the last level the total.
//
// A leaf CDF holds the running sum of its triangles' weights (its last slot is
// the leaf's total, so sampling scales its random number by that slot); the
// top CDF, present with two leaves or more, sits in the slots of CDF u and is
// normalised to end at 1.
#ifndef TAVIK_CDF_HIERARCHY_GLSL
#define TAVIK_CDF_HIERARCHY_GLSL

#define CDF_WAVE_SIZE 32u
#define CDF_SETUP_WORDS 36u
#define CDF_LIGHT_WORDS 8u

// Offsets of the set-up record, in words.
#define CDF_SETUP_COUNT 0u
#define CDF_SETUP_TRIANGLE_OFFSET 1u
#define CDF_SETUP_GROUPS 2u
#define CDF_SETUP_LEVELS 3u
#define CDF_SETUP_LEVEL_OFFSETS 4u

// The 144-byte mesh-light CDF constants, in words: the light count, a reserved
// word, the 32-wide groups, the tree depth and 32 level offsets into the tree.
// The mesh-light tree and output hold triangle counts: the output's running
// counts are where each mesh light's triangles start in the hierarchy.
#define MESH_LIGHT_NUM_LIGHTS 0u
#define MESH_LIGHT_NUM_GROUPS 2u
#define MESH_LIGHT_TREE_DEPTH 3u
#define MESH_LIGHT_LEVEL_OFFSETS 4u

// The 32-byte emissive triangle: the first corner (three floats), the two
// edges from it as six halves (x,y | z,x | y,z), the emitted luminance (the
// sampling weight's) and the emitted radiance as its material record keeps it
// (rgb9e5): the light a sample of it brings, in colour.
struct CdfTriangleLight {
  vec3 v0;
  vec3 edge1;
  vec3 edge2;
  float luminance;
  vec3 radiance;
};

vec3 cdfUnpackRadiance(uint w) {
  const float scale = exp2(float(w >> 27) - 24.0);
  return vec3(float(w & 0x1FFu), float((w >> 9) & 0x1FFu), float((w >> 18) & 0x1FFu)) * scale;
}

CdfTriangleLight unpackCdfTriangleLight(uint w[CDF_LIGHT_WORDS]) {
  CdfTriangleLight light;
  light.v0 = vec3(uintBitsToFloat(w[0]), uintBitsToFloat(w[1]), uintBitsToFloat(w[2]));
  const vec2 a = unpackHalf2x16(w[3]);
  const vec2 b = unpackHalf2x16(w[4]);
  const vec2 c = unpackHalf2x16(w[5]);
  light.edge1 = vec3(a.x, a.y, b.x);
  light.edge2 = vec3(b.y, c.x, c.y);
  light.luminance = uintBitsToFloat(w[6]);
  light.radiance = cdfUnpackRadiance(w[7]);
  return light;
}

// The words of a triangle light with corner `p0`, edges `e1` and `e2` and
// emitted radiance `radiance` (rgb9e5; 0 emits nothing).
void packCdfTriangleLight(vec3 p0, vec3 e1, vec3 e2, uint radiance, out uint w[CDF_LIGHT_WORDS]) {
  w[0] = floatBitsToUint(p0.x);
  w[1] = floatBitsToUint(p0.y);
  w[2] = floatBitsToUint(p0.z);
  w[3] = packHalf2x16(e1.xy);
  w[4] = packHalf2x16(vec2(e1.z, e2.x));
  w[5] = packHalf2x16(e2.yz);
  w[6] = floatBitsToUint(dot(cdfUnpackRadiance(radiance), vec3(0.2126, 0.7152, 0.0722)));
  w[7] = radiance;
}

// Area times emitted luminance: the triangle's share of the emitted power.
float cdfTriangleWeight(CdfTriangleLight light) {
  return 0.5 * length(cross(light.edge1, light.edge2)) * max(light.luminance, 0.0);
}

// `CdfHierarchy::bind_to_pass`'s six slots, as a sampling pass's bindings hold them.
struct LightHierarchySlots {
  RawBuffer meshLightIndices;
  RawBuffer lightIndices;
  RawBuffer hierarchyConstants;
  RawBuffer cdf;
  RawBuffer maxWeight;
  RawBuffer lights;
};

uint cdfCeilDiv(uint x, uint y) { return (x + y - 1u) / y; }

// A triangle drawn through the hierarchy with its probability. The caller's
// bindings are those of `CdfHierarchy::bind_to_pass`; `light` is the slot's
// (mesh index, triangle index).
struct CdfHierarchySample {
  bool valid;
  uint cdfIndex;
  uint slot;
  uvec2 light;
  float pdf;
};

float cdfValue(RawBuffer cdf, uint element) { return uintBitsToFloat(rawLoad(cdf, element * 4u)); }

// The first of `count` slots from `first` whose running sum exceeds `value`,
// so a slot of weight 0 is never chosen; the last slot when rounding leaves none.
uint cdfUpperBound(RawBuffer cdf, uint first, uint count, float value) {
  uint low = 0u;
  uint high = count - 1u;
  while (low < high) {
    const uint middle = (low + high) / 2u;
    if (cdfValue(cdf, first + middle) > value) {
      high = middle;
    } else {
      low = middle + 1u;
    }
  }
  return low;
}

// `xi` in [0, 1)^2: x picks the leaf through the top CDF, y the slot in it.
CdfHierarchySample sampleCdfHierarchy(RawBuffer hierarchyConstants, RawBuffer cdf, RawBuffer lightIndices, vec2 xi) {
  CdfHierarchySample s;
  s.valid = false;
  s.cdfIndex = 0u;
  s.slot = 0u;
  s.light = uvec2(0u);
  s.pdf = 0.0;
  const uint n = rawLoad(hierarchyConstants, 0u);
  const uint triangles = rawLoad(hierarchyConstants, 4u);
  const uint leaves = rawLoad(hierarchyConstants, 8u);
  if (triangles == 0u) return s;
  float leafPdf = 1.0;
  if (leaves >= 2u) {
    const uint top = leaves * n;
    s.cdfIndex = cdfUpperBound(cdf, top, leaves, xi.x);
    const float below = s.cdfIndex > 0u ? cdfValue(cdf, top + s.cdfIndex - 1u) : 0.0;
    leafPdf = cdfValue(cdf, top + s.cdfIndex) - below;
  }
  const uint first = s.cdfIndex * n;
  const uint count = min(n, triangles - first);
  const float total = cdfValue(cdf, first + count - 1u);
  if (!(total > 0.0)) return s;
  s.slot = cdfUpperBound(cdf, first, count, xi.y * total);
  const float below = s.slot > 0u ? cdfValue(cdf, first + s.slot - 1u) : 0.0;
  s.pdf = leafPdf * (cdfValue(cdf, first + s.slot) - below) / total;
  s.light = rawLoad2(lightIndices, (first + s.slot) * 8u);
  s.valid = true;
  return s;
}

#endif  // TAVIK_CDF_HIERARCHY_GLSL
