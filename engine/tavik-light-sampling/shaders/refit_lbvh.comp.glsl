#version 460
// One thread per leaf: climbs from the leaf's parent towards the root. At
// each inner node the first of its children's paths to arrive stops (seen
// through the node's arrival counter); the second merges the node's two
// child bounds and writes them into the node's slot in its parent, or, at the
// root, into node b. A node with one child (one light) has one path only.
#include "bindless.glsl"
#include "light_bvh.glsl"

struct Bindings {
  uint numLights;
  RwRawBuffer nodes;
};
TAVIK_DECLARE_BINDINGS()

// The nodes seen without caches between groups: bounds written along one
// path are read by the path that arrives second.
layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) coherent buffer LightBvhCoherentWords {
  uint words[];
} lbvh_coherentBuffers[];

layout(local_size_x = 64) in;

uint nodesHandle;

uint word(uint node, uint w) { return lbvh_coherentBuffers[nonuniformEXT(nodesHandle)].words[node * LIGHT_BVH_NODE_WORDS + w]; }

LightBvhBounds childBounds(uint node, uint child) {
  uint w[LIGHT_BVH_CHILD_WORDS];
  for (uint k = 0u; k < LIGHT_BVH_CHILD_WORDS; ++k) w[k] = word(node, child * LIGHT_BVH_CHILD_WORDS + k);
  return lightBvhUnpackBounds(w);
}

void main() {
  Bindings b = loadBindings();
  nodesHandle = handleIndex(b.nodes.handle);
  const uint count = b.numLights;
  const uint leaf = gl_GlobalInvocationID.x;
  if (leaf >= count) return;
  uint node = word(leaf, LIGHT_BVH_LEAF_PARENT);
  for (uint depth = 0u; depth < 64u; ++depth) {
    const bool twoChildren = word(node, LIGHT_BVH_CHILD1) != LIGHT_BVH_NONE;
    const uint arrived =
        atomicAdd(lbvh_coherentBuffers[nonuniformEXT(nodesHandle)].words[node * LIGHT_BVH_NODE_WORDS + LIGHT_BVH_ARRIVALS], 1u);
    memoryBarrierBuffer();
    if (twoChildren && arrived == 0u) return;
    const LightBvhBounds merged = lightBvhUnion(childBounds(node, 0u), childBounds(node, 1u));
    uint w[LIGHT_BVH_CHILD_WORDS];
    lightBvhPackBounds(merged, w);
    const uint parent = word(node, LIGHT_BVH_PARENT);
    uint target;
    if (parent == LIGHT_BVH_NONE) {
      target = count * LIGHT_BVH_NODE_WORDS;
    } else {
      target = parent * LIGHT_BVH_NODE_WORDS + (word(parent, LIGHT_BVH_CHILD0) == node ? 0u : LIGHT_BVH_CHILD_WORDS);
    }
    for (uint k = 0u; k < LIGHT_BVH_CHILD_WORDS; ++k) lbvh_coherentBuffers[nonuniformEXT(nodesHandle)].words[target + k] = w[k];
    memoryBarrierBuffer();
    if (parent == LIGHT_BVH_NONE) return;
    node = parent;
  }
}
