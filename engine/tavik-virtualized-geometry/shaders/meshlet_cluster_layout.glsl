// How the cluster passes read clusters and write the meshlet visibility buffer.
//
// Cluster descriptor ("world meshlet cluster descs"), 16 words per cluster,
// indexed by the instance's first cluster plus the cluster's place in its mesh:
//   0 virtual page of the cluster's data in the main pool
//   1 byte offset of that data inside the page
//   2 vertex count (bits 0-15), triangle count (bits 16-31)
//   3 level of detail (0 = finest)
//   4-7 bounding sphere (centre, radius) in the mesh's space
//   8 the cluster's error, 9 the error of the group above it (its parent)
//   10 the finer group that replaces the cluster (meshlet_lod_common.glsl),
//      0xFFFFFFFF at the finest level
//   11-15 zero
// Cluster data in a page: vertex positions (3 floats each), then one word per
// triangle holding its three vertex indices in bits 0-7, 8-15 and 16-23, then
// the vertex normals (one word each, octahedral, two signed normalised 16-bit
// halves, x low), then the vertex texture coordinates (2 floats each).
//
// Pages are found through the pool's page table (cluster_page_layout.h): one
// word per virtual page, the physical page or 0x80000000 while the page is not
// resident; physical page p lives in the slice whose render handle is word
// p >> sliceShift of the pool's slice-handle buffer, at byte
// (p & ((1 << sliceShift) - 1)) << 17.
//
// Instance descriptor ("meshlet instance descs", as the meshlet raster world
// writes it), 5 words: node (index of its object-to-world rows), mesh handle,
// flags (bit 0 skinned, bit 1 water), mesh-database value, first cluster
// descriptor (0xFFFFFFFF while the mesh has none). Flag bit 2 marks a cut-out
// instance: its material's alpha below the material's cutoff leaves no texel. A released slot holds mesh
// handle 0xFFFFFFFF and first cluster 0.
//
// Skinned root pages (one word per instance record index, the frame's
// parity): where a skinned instance's copy of its mesh's pages starts in the
// frame's skinned pool, 0xFFFFFFFF while it has none. A skinned instance
// (flag bit 0) with a copy reads its clusters from the copy: the page at its
// root page plus the cluster's page counted from the mesh's first page, found
// through the skinned pool's page table and slice handles (the same slice
// shift as the main pool's). The mesh's first page is the page of its first
// cluster: the pages are filled in cluster order. Every other instance reads
// the main pool.
//
// Mesh record ("world meshlet cluster roots"), 4 words per mesh handle, the
// head of the cluster world's mesh record: first cluster, skinned cluster
// count, cluster count, level count.
//
// Node transforms: the world's object-to-world matrix of each node index, 64
// bytes, column-major (row r of column c at byte c * 16 + r * 4).
//
// Drawable entry, 8 bytes: instance record index, cluster index within the
// instance's mesh.
//
// Visibility flags ("meshlet visibility flags", 2^N bits): one bit per slot
// (meshletVisibilitySlot), set by the mark pass for every cluster the final
// visibility buffer shows.
//
// Visibility-buffer texel (R16g16b16a16Uint): x, y the global cluster index
// plus one (0 marks an empty texel), z the instance bits 0-15, w the instance
// bits 16-23 and the triangle in bits 8-15.
#ifndef MESHLET_CLUSTER_LAYOUT_GLSL
#define MESHLET_CLUSTER_LAYOUT_GLSL
#include "cluster_page_layout.h"

#define MESHLET_CLUSTER_DESC_WORDS 16u
#define MESHLET_INSTANCE_DESC_WORDS 5u
#define MESHLET_INSTANCE_MESH 1u
#define MESHLET_INSTANCE_FLAGS 2u
#define MESHLET_INSTANCE_FLAG_SKINNED 1u
#define MESHLET_INSTANCE_FLAG_WATER 2u
#define MESHLET_NO_SKINNED_ROOT_PAGE 0xFFFFFFFFu
#define MESHLET_INSTANCE_FLAG_CUT_OUT 4u
#define MESHLET_INSTANCE_FIRST_CLUSTER 4u
#define MESHLET_MESH_RECORD_WORDS 4u
#define MESHLET_MESH_CLUSTER_COUNT 2u
#define MESHLET_MAX_VERTICES 64u
#define MESHLET_MAX_TRIANGLES 128u

// A cluster's bytes in its page, and where its normals and texture coordinates start.
uint meshletClusterBytes(uint vertexCount, uint triangleCount) { return vertexCount * 24u + triangleCount * 4u; }
uint meshletClusterNormals(uint vertexCount, uint triangleCount) { return vertexCount * 12u + triangleCount * 4u; }
uint meshletClusterTexCoords(uint vertexCount, uint triangleCount) { return vertexCount * 16u + triangleCount * 4u; }

vec3 meshletDecodeNormal(uint word) {
  const vec2 e = max(vec2(float(int(word << 16) >> 16), float(int(word) >> 16)) / 32767.0, vec2(-1.0));
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
  return normalize(n);
}

// The visibility flag of a drawn (instance, global cluster) pair: bit
// `slot & 31` of word `slot >> 5`, the slot hashed from both and masked with
// the flags' 2^N - 1. Pairs that share a slot only draw in phase 1 together.
uint meshletVisibilitySlot(uint instance, uint cluster, uint mask) {
  uint h = cluster * 0x9E3779B1u + instance * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h & mask;
}

uvec4 meshlet_vbuffer_encode(uint cluster, uint instance, uint triangle) {
  const uint stored = cluster + 1u;
  return uvec4(stored & 0xFFFFu, stored >> 16, instance & 0xFFFFu, ((instance >> 16) & 0xFFu) | (triangle << 8));
}

// Row `row` (0 to 2) of the node's object-to-world matrix. Callers include
// bindless.glsl first.
vec4 meshletNodeRow(RawBuffer nodeTransforms, uint node, uint row) {
  const uint at = node * 64u + row * 4u;
  return uintBitsToFloat(uvec4(rawLoad(nodeTransforms, at), rawLoad(nodeTransforms, at + 16u),
                               rawLoad(nodeTransforms, at + 32u), rawLoad(nodeTransforms, at + 48u)));
}

// The word count of a buffer whose handle is the same in every lane.
uint meshletWordCount(RawBuffer raw) {
  return uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length());
}

// The page-table entry of the page holding `virtualPage` (a cluster
// descriptor's word 0) for instance record `instance`; `skinnedCopy` tells
// whose slice handles the physical page indexes: the skinned pool's when set,
// the main pool's otherwise. Entries past a table read as unmapped. Callers
// include bindless.glsl first.
uint meshletClusterPageEntry(RawBuffer instanceDescs, RawBuffer clusterDescs, RawBuffer pageTable,
                             RawBuffer skinnedRootPages, RawBuffer skinnedPoolPageTable, uint instance,
                             uint virtualPage, out bool skinnedCopy) {
  skinnedCopy = false;
  const uint descAt = instance * MESHLET_INSTANCE_DESC_WORDS * 4u;
  const uint flags = rawLoad(instanceDescs, descAt + MESHLET_INSTANCE_FLAGS * 4u);
  const uint root = (flags & MESHLET_INSTANCE_FLAG_SKINNED) != 0u && instance < meshletWordCount(skinnedRootPages)
                        ? rawLoad(skinnedRootPages, instance * 4u)
                        : MESHLET_NO_SKINNED_ROOT_PAGE;
  const uint firstCluster = rawLoad(instanceDescs, descAt + MESHLET_INSTANCE_FIRST_CLUSTER * 4u);
  if (root != MESHLET_NO_SKINNED_ROOT_PAGE &&
      firstCluster < meshletWordCount(clusterDescs) / MESHLET_CLUSTER_DESC_WORDS) {
    const uint meshFirstPage = rawLoad(clusterDescs, firstCluster * MESHLET_CLUSTER_DESC_WORDS * 4u);
    skinnedCopy = true;
    const uint page = root + (virtualPage - meshFirstPage);
    return virtualPage >= meshFirstPage && page < meshletWordCount(skinnedPoolPageTable)
               ? rawLoad(skinnedPoolPageTable, page * 4u)
               : kClusterPageUnmapped;
  }
  return virtualPage < meshletWordCount(pageTable) ? rawLoad(pageTable, virtualPage * 4u) : kClusterPageUnmapped;
}


// The seven cluster bindings as fields of a pass's bindings, in the order
// the cluster passes bind them.
#define MESHLET_CLUSTER_BINDINGS \
  RawBuffer instanceDescs;       \
  RawBuffer clusterDescs;        \
  RawBuffer pageTable;           \
  RawBuffer pageDataHandles;     \
  RawBuffer skinnedRootPages;    \
  RawBuffer skinnedPageTable;    \
  RawBuffer skinnedPoolPageTable;

// The triangle a visibility-buffer texel names, read from its cluster's page
// as the draw read it, in the mesh's space: the corners' positions, decoded
// vertex normals and texture coordinates, and the instance's node. False for
// an empty texel and for one whose indices do not check out against the
// buffers or whose page is not mapped: a stale or foreign texel must not read
// past a buffer. Callers include bindless.glsl first.
struct MeshletTexelTriangle {
  uint instance;
  uint node;
  vec3 positions[3];
  vec3 normals[3];
  vec2 texCoords[3];
};

bool meshletTexelTriangle(uvec4 texel, RawBuffer instanceDescs, RawBuffer clusterDescs, RawBuffer pageTable,
                          RawBuffer pageDataHandles, RawBuffer skinnedRootPages, RawBuffer skinnedPageTable,
                          RawBuffer skinnedPoolPageTable, uint sliceShift, out MeshletTexelTriangle t) {
  t.instance = (texel.z & 0xFFFFu) | ((texel.w & 0xFFu) << 16);
  t.node = 0u;
  const uint stored = (texel.x & 0xFFFFu) | ((texel.y & 0xFFFFu) << 16);
  if (stored == 0u) return false;
  const uint cluster = stored - 1u;
  const uint triangle = (texel.w >> 8) & 0xFFu;
  if (t.instance >= meshletWordCount(instanceDescs) / MESHLET_INSTANCE_DESC_WORDS) return false;
  if (cluster >= meshletWordCount(clusterDescs) / MESHLET_CLUSTER_DESC_WORDS) return false;
  t.node = rawLoad(instanceDescs, t.instance * MESHLET_INSTANCE_DESC_WORDS * 4u);
  const uvec4 desc = rawLoad4(clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u);
  bool skinnedCopy = false;
  const uint physical = meshletClusterPageEntry(instanceDescs, clusterDescs, pageTable, skinnedRootPages,
                                                skinnedPoolPageTable, t.instance, desc.x, skinnedCopy);
  if (!clusterPageIsMapped(physical)) return false;
  const uint vertexCount = min(desc.z & 0xFFFFu, MESHLET_MAX_VERTICES);
  const uint triangleCount = min(desc.z >> 16, MESHLET_MAX_TRIANGLES);
  if (vertexCount == 0u || triangle >= triangleCount || desc.y > kClusterPageSize ||
      meshletClusterBytes(vertexCount, triangleCount) > kClusterPageSize - desc.y) {
    return false;
  }
  const RawBuffer sliceHandles = skinnedCopy ? skinnedPageTable : pageDataHandles;
  const RawBuffer slice = RawBuffer(rawLoad(sliceHandles, clusterPageSlice(physical, sliceShift) * 4u));
  const uint base = clusterPageByteOffset(physical, sliceShift) + desc.y;
  const uint packed = rawLoad(slice, base + vertexCount * 12u + triangle * 4u);
  const uvec3 corner =
      min(uvec3(packed & 0xFFu, (packed >> 8) & 0xFFu, (packed >> 16) & 0xFFu), uvec3(vertexCount - 1u));
  const uint normals = base + meshletClusterNormals(vertexCount, triangleCount);
  const uint texCoords = base + meshletClusterTexCoords(vertexCount, triangleCount);
  for (uint i = 0u; i < 3u; ++i) {
    const uint at = base + corner[i] * 12u;
    t.positions[i] = uintBitsToFloat(uvec3(rawLoad(slice, at), rawLoad(slice, at + 4u), rawLoad(slice, at + 8u)));
    t.normals[i] = meshletDecodeNormal(rawLoad(slice, normals + corner[i] * 4u));
    const uint uv = texCoords + corner[i] * 8u;
    t.texCoords[i] = uintBitsToFloat(uvec2(rawLoad(slice, uv), rawLoad(slice, uv + 4u)));
  }
  return true;
}

#endif
