// The records the emissive-cluster resolve shares with the light BVH, and
// the part of the cluster world the resolve reads beyond the cluster layout
// of the cluster passes (meshlet_cluster_layout.glsl).
//
// The resolve binds the seven cluster buffers in the cluster passes' order:
// instance descriptors, cluster descriptors, the main pool's page table and
// slice handles, the skinned root pages, the skinned pool's slice handles
// and its page table.
//
// A work-list entry is four words: instance index, global cluster reference
// (bits 0-7 the cluster within its page, bits 8-31 the virtual page), the
// first light slot of the cluster and its emissive triangle count. A page
// holds its clusters in descriptor order, so the cluster a reference names
// is found among the instance's mesh's descriptors, which start at the
// instance's first cluster and run through the mesh's pages in rising order:
// the reference's cluster index counts the descriptors before it in its page.
//
// Per resolved light the resolve writes, at its slot: the 32-byte triangle
// light (cdf_hierarchy.glsl), a stable id of two words (the cluster reference;
// the instance above the triangle's 8 bits), three words of metadata
// (instance, cluster reference, triangle), the slot as light index and the
// 60-byte bounds record (light_bvh.glsl).
#ifndef TAVIK_CLUSTER_WORLD_GLSL
#define TAVIK_CLUSTER_WORLD_GLSL

#define CLUSTER_WORK_ITEM_BYTES 16u
#define CLUSTER_METADATA_WORDS 3u

uvec2 clusterLightStableId(uint instance, uint clusterRef, uint triangle) {
  return uvec2(clusterRef, (instance << 8u) | (triangle & 0xFFu));
}

#endif  // TAVIK_CLUSTER_WORLD_GLSL
