// The cluster world as the emissive-cluster resolve reads it, shared by the
// resolve kernel and the tests' CPU references (which build their worlds
// from these layouts on their own).
//
// The seven cluster-world buffers, in binding order:
//   0 instance descriptors: five words per instance: node index, mesh index,
//     flags (bit 0 skinned), first global mesh part of the mesh, first cluster
//   1 "world meshlet cluster descs" (88 bytes per mesh; not read here: the work
//     list's cluster references are already global)
//   2 the main pool's page table: one word per global page, the physical page
//     holding it or CLUSTER_PAGE_NOT_RESIDENT
//   3 the main pool's page data: physical page p at byte p * CLUSTER_PAGE_BYTES
//   4-6 the skinned root pages and the skinned pool's two page tables (not read:
//     emissive clusters resolve from the main pool)
//
// A page starts with its cluster count, then one word per cluster: the byte
// offset of the cluster's record within the page. A cluster record is three
// words (vertex count, triangle count, the mesh part relative to the
// instance's first part), the vertex positions (three floats each, in the
// mesh's space) and one word per triangle (three 8-bit vertex indices, the
// first in the low byte).
//
// A work-list entry is four words: instance index, global cluster reference
// (bits 0-7 the cluster within its page, bits 8-31 the page), the first light
// slot of the cluster and its emissive triangle count.
//
// Per resolved light the resolve writes, at its slot: the 28-byte triangle
// light (cdf_hierarchy.glsl), a stable id of two words (the cluster reference;
// the instance above the triangle's 8 bits), three words of metadata
// (instance, cluster reference, triangle), the slot as light index and the
// 60-byte bounds record (light_bvh.glsl).
#ifndef TAVIK_CLUSTER_WORLD_GLSL
#define TAVIK_CLUSTER_WORLD_GLSL

#define CLUSTER_INSTANCE_WORDS 5u
#define CLUSTER_INSTANCE_NODE 0u
#define CLUSTER_INSTANCE_FIRST_PART 3u
#define CLUSTER_PAGE_BYTES 131072u
#define CLUSTER_PAGE_NOT_RESIDENT 0xFFFFFFFFu
#define CLUSTER_RECORD_HEADER_WORDS 3u
#define CLUSTER_WORK_ITEM_BYTES 16u
#define CLUSTER_METADATA_WORDS 3u

uint clusterWordCount(RawBuffer raw) {
  return uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length());
}

uvec2 clusterLightStableId(uint instance, uint clusterRef, uint triangle) {
  return uvec2(clusterRef, (instance << 8u) | (triangle & 0xFFu));
}

// A cluster of the page pool; `valid` is false for a reference whose page is
// not resident or whose record does not fit its page.
struct PooledCluster {
  bool valid;
  uint vertices;
  uint triangles;
  uint part;
  uint positions;  // byte offset in the page data
  uint indices;    // byte offset in the page data
};

PooledCluster loadPooledCluster(RawBuffer pageTable, RawBuffer pageData, uint clusterRef) {
  PooledCluster c;
  c.valid = false;
  c.vertices = 0u;
  c.triangles = 0u;
  c.part = 0u;
  c.positions = 0u;
  c.indices = 0u;
  const uint page = clusterRef >> 8u;
  const uint index = clusterRef & 0xFFu;
  if (page >= clusterWordCount(pageTable)) return c;
  const uint physical = rawLoad(pageTable, page * 4u);
  const uint pageWords = CLUSTER_PAGE_BYTES / 4u;
  if (physical == CLUSTER_PAGE_NOT_RESIDENT || physical >= clusterWordCount(pageData) / pageWords) return c;
  const uint base = physical * CLUSTER_PAGE_BYTES;
  const uint count = rawLoad(pageData, base);
  if (index >= count || index + 1u >= pageWords) return c;
  const uint offset = rawLoad(pageData, base + (1u + index) * 4u);
  if (offset % 4u != 0u || offset >= CLUSTER_PAGE_BYTES - CLUSTER_RECORD_HEADER_WORDS * 4u) return c;
  c.vertices = rawLoad(pageData, base + offset);
  c.triangles = rawLoad(pageData, base + offset + 4u);
  c.part = rawLoad(pageData, base + offset + 8u);
  // Counts past a page's size are corrupt; checked before any product can wrap.
  const uint room = (CLUSTER_PAGE_BYTES - offset) / 4u - CLUSTER_RECORD_HEADER_WORDS;
  if (c.vertices > room || c.triangles > room || 3u * c.vertices + c.triangles > room) return c;
  c.positions = base + offset + CLUSTER_RECORD_HEADER_WORDS * 4u;
  c.indices = c.positions + 12u * c.vertices;
  c.valid = true;
  return c;
}

vec3 pooledPosition(RawBuffer pageData, PooledCluster c, uint vertex) {
  const uint at = c.positions + 12u * vertex;
  return uintBitsToFloat(uvec3(rawLoad(pageData, at), rawLoad(pageData, at + 4u), rawLoad(pageData, at + 8u)));
}

// The mesh-space corners of triangle `t`; false when the cluster has no such
// triangle or it names a vertex the cluster does not hold.
bool pooledTriangle(RawBuffer pageData, PooledCluster c, uint t, out vec3 p0, out vec3 p1, out vec3 p2) {
  p0 = vec3(0.0);
  p1 = vec3(0.0);
  p2 = vec3(0.0);
  if (!c.valid || t >= c.triangles) return false;
  const uint packed = rawLoad(pageData, c.indices + 4u * t);
  const uvec3 v = uvec3(packed & 0xFFu, (packed >> 8u) & 0xFFu, (packed >> 16u) & 0xFFu);
  if (any(greaterThanEqual(v, uvec3(c.vertices)))) return false;
  p0 = pooledPosition(pageData, c, v.x);
  p1 = pooledPosition(pageData, c, v.y);
  p2 = pooledPosition(pageData, c, v.z);
  return true;
}

#endif  // TAVIK_CLUSTER_WORLD_GLSL
