// The records of the light BVH, shared by its build kernels, the sampling
// code that binds it (`LightBvh::bind_to_pass`) and the tests' CPU
// references, which re-derive every value from these layouts on their own.
//
// Lights are the 32-byte emissive triangles of cdf_hierarchy.glsl. Each has a
// 60-byte bounds record (15 words): the box's minimum and maximum corners,
// the emission cone's axis, its spread and the falloff beyond it (angles in
// radians), the emitted power, then three reserved words. A triangle emits
// from both sides, as a path ray's hit reads it, so the normals its cone must
// hold are cross(edge1, edge2) and its opposite: a spread of pi about that
// normal, with a falloff of pi/2; its power is area times luminance, the
// weight the CDF hierarchy gives it.
//
// The hierarchy is a linear BVH over the lights sorted by Morton code (the
// box centre in the scene extent, 10 bits per axis, above the light index so
// every key is unique). With b lights it holds b + 1 nodes of 120 bytes (30
// words); node 0 is the root, nodes 0 to b - 2 are the inner nodes (one inner
// node with a single child when b = 1). Node k:
//   words 0-11   the bounds of child 0 (the first 12 words of a bounds record)
//   words 12-23  the bounds of child 1 (all zero when absent)
//   word 24, 25  child 0 and child 1: a node index, or LIGHT_BVH_LEAF_BIT
//                plus a leaf position (a rank in Morton order); no child is
//                LIGHT_BVH_NONE
//   word 26      the parent of node k (LIGHT_BVH_NONE for the root)
//   word 27      the node holding leaf k as a child
//   word 28      the refit's arrival counter of node k
//   word 29      the light index of leaf k
// Node b holds the bounds of the whole tree in words 0-11 once refitted.
//
// The hash table has 4 b slots of four words: the leaf position plus one (0
// marks a free slot), the stable id's low and high words, the light index.
// A stable id is placed at its hash and the slots after it, wrapping.
#ifndef TAVIK_LIGHT_BVH_GLSL
#define TAVIK_LIGHT_BVH_GLSL

#define LIGHT_BVH_BOUNDS_WORDS 15u
#define LIGHT_BVH_CHILD_WORDS 12u
#define LIGHT_BVH_NODE_WORDS 30u
#define LIGHT_BVH_CHILD0 24u
#define LIGHT_BVH_CHILD1 25u
#define LIGHT_BVH_PARENT 26u
#define LIGHT_BVH_LEAF_PARENT 27u
#define LIGHT_BVH_ARRIVALS 28u
#define LIGHT_BVH_LEAF_LIGHT 29u
#define LIGHT_BVH_LEAF_BIT 0x80000000u
#define LIGHT_BVH_NONE 0xFFFFFFFFu
#define LIGHT_BVH_HASH_WORDS 4u
#define LIGHT_BVH_MORTON_BITS 10u
#define LIGHT_BVH_PI 3.14159265358979

struct LightBvhBounds {
  vec3 lo;
  vec3 hi;
  vec3 axis;
  float spread;   // theta_o
  float falloff;  // theta_e
  float power;
};

LightBvhBounds lightBvhEmptyBounds() {
  LightBvhBounds b;
  b.lo = vec3(0.0);
  b.hi = vec3(0.0);
  b.axis = vec3(0.0, 0.0, 1.0);
  b.spread = 0.0;
  b.falloff = 0.0;
  b.power = 0.0;
  return b;
}

// The words of a bounds record (or of a node's child bounds) as stored.
LightBvhBounds lightBvhUnpackBounds(uint w[LIGHT_BVH_CHILD_WORDS]) {
  LightBvhBounds b;
  b.lo = uintBitsToFloat(uvec3(w[0], w[1], w[2]));
  b.hi = uintBitsToFloat(uvec3(w[3], w[4], w[5]));
  b.axis = uintBitsToFloat(uvec3(w[6], w[7], w[8]));
  b.spread = uintBitsToFloat(w[9]);
  b.falloff = uintBitsToFloat(w[10]);
  b.power = uintBitsToFloat(w[11]);
  return b;
}

void lightBvhPackBounds(LightBvhBounds b, out uint w[LIGHT_BVH_CHILD_WORDS]) {
  w[0] = floatBitsToUint(b.lo.x);
  w[1] = floatBitsToUint(b.lo.y);
  w[2] = floatBitsToUint(b.lo.z);
  w[3] = floatBitsToUint(b.hi.x);
  w[4] = floatBitsToUint(b.hi.y);
  w[5] = floatBitsToUint(b.hi.z);
  w[6] = floatBitsToUint(b.axis.x);
  w[7] = floatBitsToUint(b.axis.y);
  w[8] = floatBitsToUint(b.axis.z);
  w[9] = floatBitsToUint(b.spread);
  w[10] = floatBitsToUint(b.falloff);
  w[11] = floatBitsToUint(b.power);
}

// Any unit vector at right angles to `v`.
vec3 lightBvhPerpendicular(vec3 v) {
  const vec3 other = abs(v.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
  return normalize(cross(v, other));
}

// The smallest cone about a rotated axis that holds both cones; powerless
// bounds take no part, so an absent child leaves its sibling's bounds as
// they are.
LightBvhBounds lightBvhUnion(LightBvhBounds a, LightBvhBounds b) {
  if (!(b.power > 0.0)) return a.power > 0.0 ? a : b;
  if (!(a.power > 0.0)) return b;
  LightBvhBounds u;
  u.lo = min(a.lo, b.lo);
  u.hi = max(a.hi, b.hi);
  u.power = a.power + b.power;
  u.falloff = max(a.falloff, b.falloff);
  // a holds the wider cone.
  if (b.spread > a.spread) {
    const LightBvhBounds t = a;
    a = b;
    b = t;
  }
  const float between = acos(clamp(dot(a.axis, b.axis), -1.0, 1.0));
  u.axis = a.axis;
  u.spread = a.spread;
  if (min(between + b.spread, LIGHT_BVH_PI) > a.spread) {
    const float spread = (a.spread + between + b.spread) * 0.5;
    if (spread >= LIGHT_BVH_PI) {
      u.spread = LIGHT_BVH_PI;
    } else {
      const float turn = spread - a.spread;
      const vec3 across = b.axis - a.axis * dot(a.axis, b.axis);
      const float length2 = dot(across, across);
      const vec3 towards = length2 > 1e-12 ? across * inversesqrt(length2) : lightBvhPerpendicular(a.axis);
      u.axis = normalize(a.axis * cos(turn) + towards * sin(turn));
      u.spread = spread;
    }
  }
  return u;
}

// How much the lights inside `b` may light the point `p`: their power over
// the squared distance (never below the box's half diagonal squared), times
// the cosine of the angle by which `p` lies outside the emission cone
// widened by the box as seen from `p`; 0 when `p` lies beyond the falloff.
float lightBvhImportance(vec3 p, LightBvhBounds b) {
  if (!(b.power > 0.0)) return 0.0;
  const vec3 centre = (b.lo + b.hi) * 0.5;
  const vec3 half_extent = b.hi - centre;
  const float radius2 = dot(half_extent, half_extent);
  const vec3 d = p - centre;
  const float d2 = dot(d, d);
  float outside = 0.0;
  if (d2 > radius2) {
    const float distance = sqrt(d2);
    const float theta = acos(clamp(dot(b.axis, d) / distance, -1.0, 1.0));
    const float widening = asin(clamp(sqrt(radius2 / d2), 0.0, 1.0));
    outside = max(theta - b.spread - widening, 0.0);
  }
  if (outside >= b.falloff) return 0.0;
  return b.power * cos(outside) / max(d2, max(radius2, 1e-8));
}

uint lightBvhNodeWord(RawBuffer nodes, uint node, uint word) {
  return rawLoad(nodes, (node * LIGHT_BVH_NODE_WORDS + word) * 4u);
}

LightBvhBounds lightBvhChildBounds(RawBuffer nodes, uint node, uint child) {
  uint w[LIGHT_BVH_CHILD_WORDS];
  for (uint k = 0u; k < LIGHT_BVH_CHILD_WORDS; ++k) w[k] = lightBvhNodeWord(nodes, node, child * LIGHT_BVH_CHILD_WORDS + k);
  return lightBvhUnpackBounds(w);
}

// The chance of stepping from `node` into its child 0 when lighting `p`: by
// importance, by power where neither child has any or when the draw knows
// no point (`byPower`), and -1 when the node holds no power at all.
float lightBvhChild0Probability(RawBuffer nodes, uint node, vec3 p, bool byPower) {
  const LightBvhBounds c0 = lightBvhChildBounds(nodes, node, 0u);
  const LightBvhBounds c1 = lightBvhChildBounds(nodes, node, 1u);
  float w0 = byPower ? 0.0 : lightBvhImportance(p, c0);
  float w1 = byPower ? 0.0 : lightBvhImportance(p, c1);
  if (!(w0 + w1 > 0.0)) {
    w0 = max(c0.power, 0.0);
    w1 = max(c1.power, 0.0);
  }
  if (!(w0 + w1 > 0.0)) return -1.0;
  return w0 / (w0 + w1);
}

// `LightBvh::bind_to_pass`'s five slots, as a sampling pass's bindings hold them.
struct LightBvhSlots {
  RawBuffer lights;
  RawBuffer stableIds;
  RawBuffer nodes;
  RawBuffer hashTable;
  uint hashCapacity;
};

struct LightBvhSample {
  bool valid;
  uint light;  // index into the BVH's lights
  uint leaf;   // position in Morton order
  float pdf;
};

// The walk from the root to one leaf, each step chosen by `xi` rescaled.
LightBvhSample lightBvhDescend(RawBuffer nodes, uint hashCapacity, vec3 p, bool byPower, float xi) {
  LightBvhSample s;
  s.valid = false;
  s.light = 0u;
  s.leaf = 0u;
  s.pdf = 0.0;
  if (hashCapacity == 0u) return s;
  uint node = 0u;
  float pdf = 1.0;
  float u = xi;
  for (uint depth = 0u; depth < 64u; ++depth) {
    const float p0 = lightBvhChild0Probability(nodes, node, p, byPower);
    if (p0 < 0.0) return s;
    uint child;
    if (u < p0) {
      child = lightBvhNodeWord(nodes, node, LIGHT_BVH_CHILD0);
      pdf *= p0;
      u = min(u / p0, 0.99999994);
    } else {
      child = lightBvhNodeWord(nodes, node, LIGHT_BVH_CHILD1);
      pdf *= 1.0 - p0;
      u = min((u - p0) / (1.0 - p0), 0.99999994);
    }
    if (child == LIGHT_BVH_NONE) return s;
    if ((child & LIGHT_BVH_LEAF_BIT) != 0u) {
      s.leaf = child & ~LIGHT_BVH_LEAF_BIT;
      s.light = lightBvhNodeWord(nodes, s.leaf, LIGHT_BVH_LEAF_LIGHT);
      s.pdf = pdf;
      s.valid = pdf > 0.0;
      return s;
    }
    node = child;
  }
  return s;
}

// The product of the steps from the leaf's parent up to the root.
float lightBvhLeafChance(RawBuffer nodes, uint hashCapacity, uint leaf, vec3 p, bool byPower) {
  if (hashCapacity == 0u) return 0.0;
  uint child = LIGHT_BVH_LEAF_BIT | leaf;
  uint node = lightBvhNodeWord(nodes, leaf, LIGHT_BVH_LEAF_PARENT);
  float pdf = 1.0;
  for (uint depth = 0u; depth < 64u && node != LIGHT_BVH_NONE; ++depth) {
    const float p0 = lightBvhChild0Probability(nodes, node, p, byPower);
    if (p0 < 0.0) return 0.0;
    pdf *= lightBvhNodeWord(nodes, node, LIGHT_BVH_CHILD0) == child ? p0 : 1.0 - p0;
    child = node;
    node = lightBvhNodeWord(nodes, node, LIGHT_BVH_PARENT);
  }
  return pdf;
}

// One light drawn for the point `p` with `xi` in [0, 1); invalid when the
// BVH was not built or holds no power.
LightBvhSample sampleLightBvh(RawBuffer nodes, uint hashCapacity, vec3 p, float xi) {
  return lightBvhDescend(nodes, hashCapacity, p, false, xi);
}

// One light drawn by its share of the emitted power alone, for draws made
// before any shading point is known (light bags): the chance of a light is
// its power over the whole tree's, as the CDF hierarchy weighs it.
LightBvhSample sampleLightBvhByPower(RawBuffer nodes, uint hashCapacity, float xi) {
  return lightBvhDescend(nodes, hashCapacity, vec3(0.0), true, xi);
}

// The chance that `sampleLightBvh` draws the leaf at `leaf` for `p`.
float lightBvhLeafPdf(RawBuffer nodes, uint hashCapacity, uint leaf, vec3 p) {
  return lightBvhLeafChance(nodes, hashCapacity, leaf, p, false);
}

// The chance that `sampleLightBvhByPower` draws the leaf at `leaf`.
float lightBvhLeafPdfByPower(RawBuffer nodes, uint hashCapacity, uint leaf) {
  return lightBvhLeafChance(nodes, hashCapacity, leaf, vec3(0.0), true);
}

uint lightBvhMix(uint v) {
  v ^= v >> 16u;
  v *= 0x7FEB352Du;
  v ^= v >> 15u;
  v *= 0x846CA68Bu;
  v ^= v >> 16u;
  return v;
}

uint lightBvhHash(uvec2 stableId, uint capacity) { return lightBvhMix(stableId.x ^ lightBvhMix(stableId.y)) % capacity; }

// The leaf position of the light with `stableId`, or LIGHT_BVH_NONE.
uint lightBvhFindLeaf(RawBuffer hashTable, uint capacity, uvec2 stableId) {
  if (capacity == 0u) return LIGHT_BVH_NONE;
  uint slot = lightBvhHash(stableId, capacity);
  for (uint probe = 0u; probe < capacity; ++probe) {
    const uvec4 entry = rawLoad4(hashTable, slot * LIGHT_BVH_HASH_WORDS * 4u);
    if (entry.x == 0u) return LIGHT_BVH_NONE;
    if (entry.yz == stableId) return entry.x - 1u;
    slot = slot + 1u == capacity ? 0u : slot + 1u;
  }
  return LIGHT_BVH_NONE;
}

// The order-preserving unsigned form of a float, as the scene extent holds it.
uint lightBvhOrderedWord(float value) {
  const uint bits = floatBitsToUint(value);
  return (bits & 0x80000000u) != 0u ? ~bits : bits | 0x80000000u;
}

float lightBvhOrderedValue(uint word) {
  return uintBitsToFloat((word & 0x80000000u) != 0u ? word & 0x7FFFFFFFu : ~word);
}

uint lightBvhSpreadBits(uint v) {
  v &= 0x3FFu;
  v = (v | (v << 16u)) & 0x030000FFu;
  v = (v | (v << 8u)) & 0x0300F00Fu;
  v = (v | (v << 4u)) & 0x030C30C3u;
  v = (v | (v << 2u)) & 0x09249249u;
  return v;
}

// The 30-bit Morton code of a box centre inside the scene extent.
uint lightBvhMorton(vec3 centre, vec3 lo, vec3 hi) {
  const vec3 size = hi - lo;
  uvec3 q = uvec3(0u);
  for (int k = 0; k < 3; ++k) {
    const float t = size[k] > 0.0 ? (centre[k] - lo[k]) / size[k] : 0.0;
    q[k] = uint(clamp(t * 1024.0, 0.0, 1023.0));
  }
  return (lightBvhSpreadBits(q.x) << 2u) | (lightBvhSpreadBits(q.y) << 1u) | lightBvhSpreadBits(q.z);
}

#ifdef TAVIK_CDF_HIERARCHY_GLSL
// The leaf of a triangle light: its box, its cone (both sides of
// cross(edge1, edge2): every direction) and its power, the weight the CDF
// hierarchy gives it.
LightBvhBounds lightBvhTriangleBounds(CdfTriangleLight light) {
  const vec3 v1 = light.v0 + light.edge1;
  const vec3 v2 = light.v0 + light.edge2;
  LightBvhBounds bd;
  bd.lo = min(light.v0, min(v1, v2));
  bd.hi = max(light.v0, max(v1, v2));
  const vec3 normal = cross(light.edge1, light.edge2);
  const float length2 = dot(normal, normal);
  bd.axis = length2 > 0.0 ? normal * inversesqrt(length2) : vec3(0.0, 0.0, 1.0);
  bd.spread = LIGHT_BVH_PI;
  bd.falloff = LIGHT_BVH_PI * 0.5;
  bd.power = cdfTriangleWeight(light);
  return bd;
}

// Writes bounds record `i` (its reserved words zero) and, when `grow`, grows
// the scene extent by its box with atomic minimum and maximum.
void lightBvhStoreLeaf(RwRawBuffer bounds, RwRawBuffer extent, uint i, LightBvhBounds bd, bool grow) {
  uint words[LIGHT_BVH_CHILD_WORDS];
  lightBvhPackBounds(bd, words);
  for (uint k = 0u; k < LIGHT_BVH_CHILD_WORDS; ++k) rawStore(bounds, (i * LIGHT_BVH_BOUNDS_WORDS + k) * 4u, words[k]);
  for (uint k = LIGHT_BVH_CHILD_WORDS; k < LIGHT_BVH_BOUNDS_WORDS; ++k) {
    rawStore(bounds, (i * LIGHT_BVH_BOUNDS_WORDS + k) * 4u, 0u);
  }
  if (!grow) return;
  const uint handle = handleIndex(extent.handle);
  for (uint k = 0u; k < 3u; ++k) {
    atomicMin(tavik_rwRawBuffers[nonuniformEXT(handle)].words[k], lightBvhOrderedWord(bd.lo[k]));
    atomicMax(tavik_rwRawBuffers[nonuniformEXT(handle)].words[3u + k], lightBvhOrderedWord(bd.hi[k]));
  }
}
#endif  // TAVIK_CDF_HIERARCHY_GLSL

#endif  // TAVIK_LIGHT_BVH_GLSL
