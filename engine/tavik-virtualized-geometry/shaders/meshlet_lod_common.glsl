// Shared by the level-of-detail passes (seed, select-lod, emit).
//
// Cluster hierarchy, per mesh handle: "world meshlet root groups" holds one
// word per mesh, its coarsest group record; "world meshlet cluster roots" the
// mesh records (meshlet_cluster_layout.glsl), whose cluster count bounds the
// children a descent may take. A group record ("world meshlet group
// records", 4 words) is: first child in "world meshlet group children", child
// count (at most 64), two zeros. A child is a cluster index within the mesh.
// Word 10 of a cluster's descriptor names the finer group that replaces it
// when its error shows on screen (0xFFFFFFFF at the finest level).
//
// Paging (the streaming flag set): a cluster is usable when its page (word 0
// of its descriptor) is mapped in the main pool's page table. A page the cut
// needs but finds unmapped is asked for once a frame: the per-page request
// stamp takes the frame's stamp, and the first to raise it appends
// priority << 24 | page to the request list (16384 entries; word 0 of the
// request count counts the entries, word 1 every page asked for). A mapped
// page the cut visits gets stamp << 1 in its physical page's use age, with
// bit 0 set when one of its clusters is drawn. With the debug-spheres flag
// the requesting cluster's world sphere goes to the same slot of the debug
// spheres (16 bytes an entry).
//
// The request count is the cut's counter block, 24 words that the cluster
// world reads back and checks (cluster_page_residency.hpp, `CutCounter`):
// every root the seed finds resident is written or refused, and every entry
// written to a descent queue (a root or a pushed child group) is popped by
// the next level.
//
// In the hierarchy a finer group may be named by several clusters (a group
// with more than one parent): the descent goes into it once per instance and
// frame. The select-lod passes claim each (instance, group) in "meshlet
// cluster select dedup" before pushing it, and a repeated descent is dropped
// and counted (dedupDropped), so every group pushed is still popped once.
//
// Queue entries are 8 bytes: instance, then a group record (descent queues)
// or a cluster within the mesh (emit queue, surviving and water lists). A queue's meta
// record is its entry count followed by the indirect dispatch arguments of the
// pass that consumes it (one 64-wide group per 64 entries). The per-instance
// level-of-detail bound is: largest axis scale of the node, node, first
// cluster descriptor, cluster count.
#ifndef MESHLET_LOD_COMMON_GLSL
#define MESHLET_LOD_COMMON_GLSL
#include "bindless.glsl"
#include "meshlet_cluster_layout.glsl"

#define MESHLET_NO_GROUP 0xFFFFFFFFu
// The words of "meshlet cluster selection frame", which the seed and the emit
// read: the paging stamp, the debug-spheres flag, the main pool's slice shift
// (with skinned instances present), whether water instances' clusters go to
// the water list, and whether skinned instances are present (the skinned
// pool's buffers are bound, not placeholders).
#define MESHLET_FRAME_PAGING_STAMP 0u
#define MESHLET_FRAME_DEBUG_SPHERES 1u
#define MESHLET_FRAME_SLICE_SHIFT 2u
#define MESHLET_FRAME_WATER 3u
#define MESHLET_FRAME_SKINNED 4u
#define MESHLET_MAX_GROUP_CHILDREN 64u
// The error, in pixels, below which a cluster is fine enough to draw.
#define MESHLET_PIXEL_ERROR 1.0

// The 180-byte constant block the select-lod and emit passes share.
#define MESHLET_SELECT_CONSTANTS \
  vec4 planes[6];                \
  vec3 cameraPosition;           \
  float projectionScale;         \
  float nearDistance;            \
  float errorScale;              \
  uint debugInstance;            \
  uint histogramFlag;            \
  uint worldParam;               \
  uint fixedScale;               \
  uint capacity;                 \
  uint cullLodFlag;              \
  uint streaming;                \
  float doubling;                \
  uint dedupMask;                \
  uint flagA;                    \
  uint flagB;                    \
  float sceneParam;              \
  uint seedLodFlag;              \
  uint pagingStamp;              \
  uint debugSpheres;

uint meshletAtomicMax(RwRawBuffer raw, uint byteOffset, uint value) {
  return atomicMax(tavik_rwRawBuffers[nonuniformEXT(handleIndex(raw.handle))].words[byteOffset >> 2], value);
}

// Overflow counters: refused seed, descend, surviving, then the three peaks.
// Appends `entry` to a queue of `capacity` entries and keeps its dispatch
// arguments covering it; a full queue refuses the entry and counts it.
bool meshletQueuePush(RwRawBuffer queue, RwRawBuffer meta, RwRawBuffer overflow, uint stage, uint capacity,
                      uvec2 entry) {
  const uint slot = rawAtomicAdd(meta, 0u, 1u);
  if (slot >= capacity) {
    rawAtomicAdd(overflow, stage * 4u, 1u);
    meshletAtomicMax(overflow, (stage + 3u) * 4u, capacity);
    return false;
  }
  rawStore(queue, slot * 8u, entry.x);
  rawStore(queue, slot * 8u + 4u, entry.y);
  meshletAtomicMax(meta, 4u, slot / 64u + 1u);
  meshletAtomicMax(meta, 8u, 1u);
  meshletAtomicMax(meta, 12u, 1u);
  meshletAtomicMax(overflow, (stage + 3u) * 4u, slot + 1u);
  return true;
}

// The dedup table: 8-byte slots of instance + 1, then group + 1, each word
// written once (zero is an empty word); `mask` is the slot count - 1, a
// power of two. Linear probing, at most MESHLET_DEDUP_PROBES slots.
#define MESHLET_DEDUP_PROBES 32u

uint meshletDedupHash(uint instance, uint group) {
  uint h = instance * 0x9E3779B1u ^ (group + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  return h;
}

uint meshletAtomicCompSwap(RwRawBuffer raw, uint byteOffset, uint compare, uint value) {
  return atomicCompSwap(tavik_rwRawBuffers[nonuniformEXT(handleIndex(raw.handle))].words[byteOffset >> 2], compare,
                        value);
}

// True when this call is the frame's first descent of `instance` into
// `group`. A slot whose first word holds another instance, or whose second
// word another group, belongs to another pair: the probe moves on. Two
// threads with the same pair both see the first word as theirs; the one whose
// swap fills the second word is first. A neighbourhood without room lets the
// descent through (never a lost group).
bool meshletClaimDescent(RwRawBuffer table, uint mask, uint instance, uint group) {
  const uvec2 key = uvec2(instance + 1u, group + 1u);
  const uint words = rwRawWordCount(table);
  uint slot = meshletDedupHash(instance, group) & mask;
  for (uint probe = 0u; probe < MESHLET_DEDUP_PROBES; ++probe) {
    if (slot * 2u + 1u >= words) return true;
    const uint first = meshletAtomicCompSwap(table, slot * 8u, 0u, key.x);
    if (first == 0u || first == key.x) {
      const uint second = meshletAtomicCompSwap(table, slot * 8u + 4u, 0u, key.y);
      if (second == 0u) return true;
      if (second == key.y) return false;
    }
    slot = (slot + 1u) & mask;
  }
  return true;
}

#define MESHLET_PAGE_REQUEST_ENTRIES 16384u

// The physical page of a virtual page, or kClusterPageUnmapped.
uint meshletPhysicalPage(RawBuffer pageTable, uint page) {
  return page < rawWordCount(pageTable) ? rawLoad(pageTable, page * 4u) : kClusterPageUnmapped;
}

#define MESHLET_COUNT_REQUESTED 0u
#define MESHLET_COUNT_DEMANDED 1u
#define MESHLET_COUNT_ROOTS_CONSIDERED 2u
#define MESHLET_COUNT_ROOTS_RESIDENT 3u
#define MESHLET_COUNT_ROOTS_WRITTEN 4u
#define MESHLET_COUNT_ROOTS_REFUSED 5u
#define MESHLET_COUNT_POPS 6u
#define MESHLET_COUNT_DEDUP_DROPPED 7u
#define MESHLET_COUNT_OWN_PAGE_MISSING 8u
#define MESHLET_COUNT_EMITTED 9u
#define MESHLET_COUNT_DESCENDED 10u
#define MESHLET_COUNT_CHILDREN 11u
#define MESHLET_COUNT_INSTANCES 12u
#define MESHLET_COUNT_INSTANCES_INVISIBLE 13u
#define MESHLET_COUNT_OFFSCREEN 14u
#define MESHLET_COUNT_BACKFACING 15u
#define MESHLET_COUNT_FRONTIER_DRAWN 16u
#define MESHLET_COUNT_DRAWN 17u
// Prefetch: descents held back by missing pages, pages asked for such a
// descent, pages asked for a cluster's own data.
#define MESHLET_COUNT_PREFETCH 18u
// Walk: child clusters examined, of them skipped for their unmapped page, of
// them at the finest level.
#define MESHLET_COUNT_WALK 21u
#define MESHLET_COUNTER_WORDS 24u

void meshletCount(RwRawBuffer counters, uint word, uint n) {
  if (n != 0u && word < rwRawWordCount(counters)) rawAtomicAdd(counters, word * 4u, n);
}

bool meshletSphereInFrustum(vec4 planes[6], vec4 sphere) {
  for (uint i = 0u; i < 6u; ++i) {
    if (dot(planes[i].xyz, sphere.xyz) + planes[i].w < -sphere.w) return false;
  }
  return true;
}

// Asks for `page` once a frame; true when this call was the frame's first.
// The first request of a page counts where its cluster lies: outside the
// frustum (offscreen), of those wholly behind the camera along the view
// direction, the sum of the left and right planes' normals (backfacing).
bool meshletRequestPage(RwRawBuffer requests, RwRawBuffer requestCount, RwRawBuffer stamps, RwRawBuffer spheres,
                        uint page, uint priority, uint stamp, bool debugSpheres, vec4 planes[6], vec3 camera,
                        vec4 sphere) {
  if (page > 0xFFFFFFu || page >= rwRawWordCount(stamps)) return false;
  if (meshletAtomicMax(stamps, page * 4u, stamp) >= stamp) return false;
  rawAtomicAdd(requestCount, 4u, 1u);
  const uint slot = rawAtomicAdd(requestCount, 0u, 1u);
  if (slot < MESHLET_PAGE_REQUEST_ENTRIES && slot < rwRawWordCount(requests)) {
    rawStore(requests, slot * 4u, (priority << 24) | page);
    if (debugSpheres && slot * 4u + 3u < rwRawWordCount(spheres)) {
      for (uint i = 0u; i < 4u; ++i) rawStore(spheres, slot * 16u + i * 4u, floatBitsToUint(sphere[i]));
    }
  }
  if (!meshletSphereInFrustum(planes, sphere)) {
    meshletCount(requestCount, MESHLET_COUNT_OFFSCREEN, 1u);
    const vec3 forward = planes[0].xyz + planes[1].xyz;
    if (dot(sphere.xyz - camera, forward) < -sphere.w * length(forward)) {
      meshletCount(requestCount, MESHLET_COUNT_BACKFACING, 1u);
    }
  }
  return true;
}

void meshletTouchPage(RwRawBuffer useAges, uint physical, uint stamp, bool drawn) {
  if (physical < rwRawWordCount(useAges)) meshletAtomicMax(useAges, physical * 4u, (stamp << 1) | (drawn ? 1u : 0u));
}

uint meshletQueueEntry() { return gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * gl_NumWorkGroups.x * 64u; }

vec3 meshletToWorld(RawBuffer nodeTransforms, uint node, vec3 p) {
  const vec4 h = vec4(p, 1.0);
  return vec3(dot(meshletNodeRow(nodeTransforms, node, 0u), h), dot(meshletNodeRow(nodeTransforms, node, 1u), h),
              dot(meshletNodeRow(nodeTransforms, node, 2u), h));
}

// The largest axis scale of the node's object-to-world rows (the columns' lengths).
float meshletNodeScale(RawBuffer nodeTransforms, uint node) {
  const vec3 r0 = meshletNodeRow(nodeTransforms, node, 0u).xyz;
  const vec3 r1 = meshletNodeRow(nodeTransforms, node, 1u).xyz;
  const vec3 r2 = meshletNodeRow(nodeTransforms, node, 2u).xyz;
  const vec3 columns = sqrt(r0 * r0 + r1 * r1 + r2 * r2);
  return max(columns.x, max(columns.y, columns.z));
}

// The cluster's bounding sphere in world space.
vec4 meshletClusterSphere(RawBuffer clusterDescs, RawBuffer nodeTransforms, uvec4 bound, uint cluster) {
  const vec4 sphere = uintBitsToFloat(rawLoad4(clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u + 16u));
  return vec4(meshletToWorld(nodeTransforms, bound.y, sphere.xyz), sphere.w * uintBitsToFloat(bound.x));
}

// The cluster's error projected to pixels: its world error over the distance
// of the sphere's nearest point, never nearer than the near plane.
float meshletProjectedError(float error, vec4 sphere, vec3 camera, float projectionScale, float nearDistance) {
  const float distance = max(length(sphere.xyz - camera) - sphere.w, nearDistance);
  return error * projectionScale / distance;
}

// Whether the cluster's error shows on screen: its projected error exceeds
// the tolerance of MESHLET_PIXEL_ERROR pixels times the error scale, so a
// larger scale (the cluster world raises it while its pool is short of pages)
// keeps the cut coarser (lod_selection.hpp, `cluster_error_shows`).
bool meshletErrorShows(float projectedError, float errorScale) {
  return projectedError > MESHLET_PIXEL_ERROR * max(errorScale, 0.0);
}

#endif
