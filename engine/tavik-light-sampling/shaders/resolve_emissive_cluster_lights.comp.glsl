#version 460
// One group per entry of the emissive cluster work list: its threads expand
// the cluster's emissive triangles into the slots from the entry's first
// slot on, each with its triangle light in world space (placed by the
// instance's node transform; emitted radiance from the material record of
// the node's first mesh part, the material the cluster passes shade the
// instance with), stable id, metadata, light index and bounds record, and
// grow the scene extent by every triangle they find (cluster_world.glsl,
// meshlet_cluster_layout.glsl, light_bvh.glsl).
//
// The group first finds the cluster's descriptor among the instance's
// mesh's descriptors (cluster_world.glsl), then reads its triangles from its
// page as the cluster passes do: through the page table and the slice
// handles, a skinned instance's from its posed copy in the frame's skinned
// pool.
//
// What the world does not hold (an instance released or out of range, a
// reference no descriptor of the mesh answers, a page not resident, a
// triangle past the cluster's, a node or material record out of range)
// leaves a dark triangle at the origin: weight 0, never drawn, outside the
// extent. Slots at or past the light count the CPU sized the buffers by are
// skipped. The triangle lights are written from the first slot on, behind
// the lights another pass put before them; every other record counts its
// slots from 0.
//
// Push words: the light count, the material records' size in words, the
// word of a record holding the emitted radiance (rgb9e5), the main pool's
// slice shift and the slot the list's slots are counted from.
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"
#include "emissive_mesh.glsl"
#include "light_bvh.glsl"
#include "meshlet_cluster_layout.glsl"
#include "cluster_world.glsl"

struct Bindings {
  RawBuffer instanceDescs;
  RawBuffer clusterDescs;
  RawBuffer pageTable;
  RawBuffer pageDataHandles;
  RawBuffer skinnedRootPages;
  RawBuffer skinnedPageDataHandles;
  RawBuffer skinnedPoolPageTable;
  RawBuffer meshSlots[8];
  uint materialSetting;
  RawBuffer conductorCoefficients;
  RawBuffer materialData;
  uint extraMaterial[2];
  uint virtualTexturing[34];
  RawBuffer worldTransforms;
  RawBuffer inverseTransposeTransforms;
  RawBuffer previousTransforms;
  RawBuffer workList;
  RwRawBuffer lights;
  RwRawBuffer stableIds;
  RwRawBuffer metadata;
  RwRawBuffer lightIndices;
  RwRawBuffer bounds;
  RwRawBuffer extent;
};
TAVIK_DECLARE_BINDINGS()

#define NODE_MESH_PART_OFFSETS 1u
#define RELEASED_INSTANCE_MESH 0xFFFFFFFFu
#define NO_DESCRIPTOR 0xFFFFFFFFu

layout(local_size_x = 64) in;

// The first descriptor of the reference's page, and where the scan stops:
// the end of the descriptors, or the first one past the page or past the
// mesh (its page falls below the one before it).
shared uint firstOfPage;
shared uint scanEnd;

uint descriptorPage(RawBuffer clusterDescs, uint d) { return rawLoad(clusterDescs, d * MESHLET_CLUSTER_DESC_WORDS * 4u); }

void main() {
  Bindings b = loadBindings();
  const uint lightCount = userData0;
  const uint recordWords = userData1;
  const uint radianceWord = userData2;
  const uint sliceShift = userData3;
  const uint firstSlot = userData4;
  const uint item = gl_WorkGroupID.x;
  if (item >= meshletWordCount(b.workList) / (CLUSTER_WORK_ITEM_BYTES / 4u)) return;
  const uvec4 entry = rawLoad4(b.workList, item * CLUSTER_WORK_ITEM_BYTES);
  const uint instance = entry.x;
  const uint clusterRef = entry.y;
  const uint first = entry.z;
  const uint count = entry.w;
  const uint page = clusterRef >> 8u;
  const uint descCount = meshletWordCount(b.clusterDescs) / MESHLET_CLUSTER_DESC_WORDS;

  // Everything up to the scan is the same in every thread of the group.
  bool valid = instance < meshletWordCount(b.instanceDescs) / MESHLET_INSTANCE_DESC_WORDS;
  uint node = 0u;
  uint firstCluster = 0u;
  if (valid) {
    const uint at = instance * MESHLET_INSTANCE_DESC_WORDS * 4u;
    node = rawLoad(b.instanceDescs, at);
    firstCluster = rawLoad(b.instanceDescs, at + MESHLET_INSTANCE_FIRST_CLUSTER * 4u);
    valid = rawLoad(b.instanceDescs, at + MESHLET_INSTANCE_MESH * 4u) != RELEASED_INSTANCE_MESH &&
            firstCluster < descCount;
  }
  if (gl_LocalInvocationID.x == 0u) {
    firstOfPage = NO_DESCRIPTOR;
    scanEnd = valid ? descCount : 0u;
  }
  barrier();
  uint limit = scanEnd;
  for (uint start = firstCluster;; start += gl_WorkGroupSize.x) {
    const uint d = start + gl_LocalInvocationID.x;
    if (d < limit) {
      const uint p = descriptorPage(b.clusterDescs, d);
      const uint before = d > firstCluster ? descriptorPage(b.clusterDescs, d - 1u) : p;
      if (p < before || p > page) {
        atomicMin(scanEnd, d);
      } else if (p == page && (d == firstCluster || before != page)) {
        atomicMin(firstOfPage, d);
      }
    }
    barrier();
    const bool done = firstOfPage != NO_DESCRIPTOR || start + gl_WorkGroupSize.x >= scanEnd;
    limit = scanEnd;
    barrier();
    if (done) break;
  }

  const uint desc = firstOfPage != NO_DESCRIPTOR && firstOfPage < limit ? firstOfPage + (clusterRef & 0xFFu)
                                                                        : NO_DESCRIPTOR;
  uvec4 d = uvec4(0u);
  if (desc < descCount) d = rawLoad4(b.clusterDescs, desc * MESHLET_CLUSTER_DESC_WORDS * 4u);
  valid = valid && desc < descCount && d.x == page;
  bool skinnedCopy = false;
  const uint physical = valid ? meshletClusterPageEntry(b.instanceDescs, b.clusterDescs, b.pageTable,
                                                        b.skinnedRootPages, b.skinnedPoolPageTable, instance, page,
                                                        skinnedCopy)
                              : kClusterPageUnmapped;
  valid = valid && clusterPageIsMapped(physical);
  const uint vertexCount = min(d.z & 0xFFFFu, MESHLET_MAX_VERTICES);
  const uint triangleCount = min(d.z >> 16, MESHLET_MAX_TRIANGLES);
  valid = valid && vertexCount > 0u && d.y <= kClusterPageSize &&
          meshletClusterBytes(vertexCount, triangleCount) <= kClusterPageSize - d.y;
  const RawBuffer sliceHandles = skinnedCopy ? b.skinnedPageDataHandles : b.pageDataHandles;
  const uint slice = clusterPageSlice(physical, sliceShift);
  valid = valid && slice < meshletWordCount(sliceHandles);
  const RawBuffer pageData = RawBuffer(valid ? rawLoad(sliceHandles, slice * 4u) : 0u);
  const uint base = clusterPageByteOffset(physical, sliceShift) + d.y;
  valid = valid && (base + meshletClusterBytes(vertexCount, triangleCount)) / 4u <= meshletWordCount(pageData);

  const RawBuffer partOffsets = b.meshSlots[NODE_MESH_PART_OFFSETS];
  valid = valid && node < meshletWordCount(b.worldTransforms) / (TRANSFORM_BYTES / 4u) &&
          node < meshletWordCount(partOffsets);
  const uint part = valid ? rawLoad(partOffsets, node * 4u) : 0u;
  valid = valid && recordWords != 0u && radianceWord < recordWords &&
          part < meshletWordCount(b.materialData) / recordWords;
  const mat4 world = valid ? loadTransform(b.worldTransforms, node) : mat4(1.0);
  const uint radiance = valid ? rawLoad(b.materialData, (part * recordWords + radianceWord) * 4u) : 0u;

  for (uint t = gl_LocalInvocationID.x; t < count; t += gl_WorkGroupSize.x) {
    const uint slot = first + t;
    if (slot < first || slot >= lightCount) break;
    const uint lightSlot = firstSlot + slot;
    vec3 p0 = vec3(0.0);
    vec3 p1 = vec3(0.0);
    vec3 p2 = vec3(0.0);
    const bool found = valid && t < triangleCount;
    if (found) {
      const uint packed = rawLoad(pageData, base + vertexCount * 12u + t * 4u);
      const uvec3 corner =
          min(uvec3(packed & 0xFFu, (packed >> 8u) & 0xFFu, (packed >> 16u) & 0xFFu), uvec3(vertexCount - 1u));
      const uvec3 at = base + corner * 12u;
      p0 = (world * vec4(uintBitsToFloat(uvec3(rawLoad(pageData, at.x), rawLoad(pageData, at.x + 4u),
                                               rawLoad(pageData, at.x + 8u))), 1.0)).xyz;
      p1 = (world * vec4(uintBitsToFloat(uvec3(rawLoad(pageData, at.y), rawLoad(pageData, at.y + 4u),
                                               rawLoad(pageData, at.y + 8u))), 1.0)).xyz;
      p2 = (world * vec4(uintBitsToFloat(uvec3(rawLoad(pageData, at.z), rawLoad(pageData, at.z + 4u),
                                               rawLoad(pageData, at.z + 8u))), 1.0)).xyz;
    }
    uint w[CDF_LIGHT_WORDS];
    packCdfTriangleLight(p0, p1 - p0, p2 - p0, found ? radiance : 0u, w);
    for (uint k = 0u; k < CDF_LIGHT_WORDS; ++k) rawStore(b.lights, (lightSlot * CDF_LIGHT_WORDS + k) * 4u, w[k]);
    const uvec2 id = clusterLightStableId(instance, clusterRef, t);
    rawStore(b.stableIds, slot * 8u, id.x);
    rawStore(b.stableIds, slot * 8u + 4u, id.y);
    rawStore(b.metadata, (slot * CLUSTER_METADATA_WORDS) * 4u, instance);
    rawStore(b.metadata, (slot * CLUSTER_METADATA_WORDS + 1u) * 4u, clusterRef);
    rawStore(b.metadata, (slot * CLUSTER_METADATA_WORDS + 2u) * 4u, t);
    rawStore(b.lightIndices, slot * 4u, slot);
    // Bounds from the light as stored, so the tree's power is the CDF's weight.
    lightBvhStoreLeaf(b.bounds, b.extent, slot, lightBvhTriangleBounds(unpackCdfTriangleLight(w)), found);
  }
}
