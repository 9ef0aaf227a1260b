#version 460
// One thread per leaf position i (Morton order): records leaf i's light and,
// for i < b - 1, builds inner node i the way linear BVHs split sorted keys
// (the node's range runs from i towards the neighbour sharing the longer key
// prefix; it splits where the prefix with i's key shortens), copying the
// bounds of leaf children and naming itself as each child's parent. With one
// light, node 0 holds it as its only child. Also places every light's stable
// id in the hash table (open addressing; 4 b slots leave room for all).
// Inline constants: b and the hash capacity. The leaf input is the light
// list, whose lights' stable ids are their list indices, or, with push word 0
// set, the cluster metadata, whose lights' stable ids follow from it
// (cluster_world.glsl).
#include "bindless.glsl"
#include "light_bvh.glsl"
#include "cluster_world.glsl"

struct Bindings {
  uint numLights;
  uint hashCapacity;
  RawBuffer leafInput;
  RawBuffer bounds;
  RawBuffer sortedKeys;
  RawBuffer sortedLights;
  RwRawBuffer nodes;
  RwRawBuffer hashTable;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

uvec2 keyAt(RawBuffer keys, uint i) { return rawLoad2(keys, i * 8u); }

// The length of the common prefix of keys i and j; -1 outside the leaves.
int prefix(RawBuffer keys, uint count, int i, int j) {
  if (j < 0 || j >= int(count)) return -1;
  const uvec2 x = keyAt(keys, uint(i)) ^ keyAt(keys, uint(j));
  if (x.y != 0u) return 31 - findMSB(x.y);
  if (x.x != 0u) return 63 - findMSB(x.x);
  return 64;
}

void storeNode(RwRawBuffer nodes, uint node, uint word, uint value) {
  rawStore(nodes, (node * LIGHT_BVH_NODE_WORDS + word) * 4u, value);
}

void storeChild(Bindings b, uint node, uint which, uint child) {
  storeNode(b.nodes, node, which == 0u ? LIGHT_BVH_CHILD0 : LIGHT_BVH_CHILD1, child);
  if ((child & LIGHT_BVH_LEAF_BIT) != 0u) {
    const uint leaf = child & ~LIGHT_BVH_LEAF_BIT;
    const uint light = rawLoad(b.sortedLights, leaf * 4u);
    for (uint k = 0u; k < LIGHT_BVH_CHILD_WORDS; ++k) {
      storeNode(b.nodes, node, which * LIGHT_BVH_CHILD_WORDS + k,
                rawLoad(b.bounds, (light * LIGHT_BVH_BOUNDS_WORDS + k) * 4u));
    }
    storeNode(b.nodes, leaf, LIGHT_BVH_LEAF_PARENT, node);
  } else {
    // Filled in by the refit.
    for (uint k = 0u; k < LIGHT_BVH_CHILD_WORDS; ++k) storeNode(b.nodes, node, which * LIGHT_BVH_CHILD_WORDS + k, 0u);
    storeNode(b.nodes, child, LIGHT_BVH_PARENT, node);
  }
}

uvec2 stableIdOf(Bindings b, uint light) {
  if (userData0 == 0u) return uvec2(light, 0u);
  const uint at = light * CLUSTER_METADATA_WORDS * 4u;
  return clusterLightStableId(rawLoad(b.leafInput, at), rawLoad(b.leafInput, at + 4u), rawLoad(b.leafInput, at + 8u));
}

void insertStableId(Bindings b, uint leaf, uint light) {
  const uvec2 id = stableIdOf(b, light);
  uint slot = lightBvhHash(id, b.hashCapacity);
  const uint handle = handleIndex(b.hashTable.handle);
  for (uint probe = 0u; probe < b.hashCapacity; ++probe) {
    const uint word = slot * LIGHT_BVH_HASH_WORDS;
    if (atomicCompSwap(tavik_rwRawBuffers[nonuniformEXT(handle)].words[word], 0u, leaf + 1u) == 0u) {
      rawStore(b.hashTable, (word + 1u) * 4u, id.x);
      rawStore(b.hashTable, (word + 2u) * 4u, id.y);
      rawStore(b.hashTable, (word + 3u) * 4u, light);
      return;
    }
    slot = slot + 1u == b.hashCapacity ? 0u : slot + 1u;
  }
}

void main() {
  Bindings b = loadBindings();
  const uint count = b.numLights;
  const uint i = gl_GlobalInvocationID.x;
  if (i >= count) return;
  const uint light = rawLoad(b.sortedLights, i * 4u);
  storeNode(b.nodes, i, LIGHT_BVH_LEAF_LIGHT, light);
  insertStableId(b, i, light);
  if (count == 1u) {
    storeNode(b.nodes, 0u, LIGHT_BVH_PARENT, LIGHT_BVH_NONE);
    storeNode(b.nodes, 0u, LIGHT_BVH_ARRIVALS, 0u);
    storeChild(b, 0u, 0u, LIGHT_BVH_LEAF_BIT);
    storeNode(b.nodes, 0u, LIGHT_BVH_CHILD1, LIGHT_BVH_NONE);
    for (uint k = 0u; k < LIGHT_BVH_CHILD_WORDS; ++k) storeNode(b.nodes, 0u, LIGHT_BVH_CHILD_WORDS + k, 0u);
    return;
  }
  if (i + 1u >= count) return;

  const int n = int(i);
  const int d = prefix(b.sortedKeys, count, n, n + 1) > prefix(b.sortedKeys, count, n, n - 1) ? 1 : -1;
  const int shortest = prefix(b.sortedKeys, count, n, n - d);
  int reach = 2;
  while (prefix(b.sortedKeys, count, n, n + reach * d) > shortest) reach *= 2;
  int length = 0;
  for (int step = reach / 2; step >= 1; step /= 2) {
    if (prefix(b.sortedKeys, count, n, n + (length + step) * d) > shortest) length += step;
  }
  const int j = n + length * d;
  const int shared_prefix = prefix(b.sortedKeys, count, n, j);
  int split = 0;
  for (int divisor = 2;; divisor *= 2) {
    const int step = (length + divisor - 1) / divisor;
    if (prefix(b.sortedKeys, count, n, n + (split + step) * d) > shared_prefix) split += step;
    if (step <= 1) break;
  }
  const int gamma = n + split * d + min(d, 0);
  const uint left = min(n, j) == gamma ? LIGHT_BVH_LEAF_BIT | uint(gamma) : uint(gamma);
  const uint right = max(n, j) == gamma + 1 ? LIGHT_BVH_LEAF_BIT | uint(gamma + 1) : uint(gamma + 1);
  if (i == 0u) storeNode(b.nodes, 0u, LIGHT_BVH_PARENT, LIGHT_BVH_NONE);
  storeNode(b.nodes, i, LIGHT_BVH_ARRIVALS, 0u);
  storeChild(b, i, 0u, left);
  storeChild(b, i, 1u, right);
}
