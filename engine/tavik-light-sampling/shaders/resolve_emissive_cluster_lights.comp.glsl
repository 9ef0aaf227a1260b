#version 460
// One group per entry of the emissive cluster work list: its threads expand
// the cluster's emissive triangles into the slots from the entry's first
// slot on, each with its triangle light in world space (placed by the
// instance's node transform; emitted luminance from the material record of
// the cluster's mesh part), stable id, metadata, light index and bounds
// record, and grow the scene extent by every triangle they find
// (cluster_world.glsl, light_bvh.glsl).
//
// What the world does not hold (an instance, page, cluster, triangle, node or
// material record out of range, a page not resident) leaves a dark triangle at
// the origin: weight 0, never drawn, outside the extent. Slots at or past the
// light count the CPU sized the buffers by are skipped.
//
// Push words: the light count, the material records' size in words and the
// word of a record holding the emitted radiance (rgb9e5).
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"
#include "emissive_mesh.glsl"
#include "light_bvh.glsl"
#include "cluster_world.glsl"

struct Bindings {
  RawBuffer instanceDescriptors;
  RawBuffer clusterDescs;
  RawBuffer pageTable;
  RawBuffer pageData;
  RawBuffer skinnedRootPages;
  RawBuffer skinnedPageTable;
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

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  const uint lightCount = userData0;
  const uint recordWords = userData1;
  const uint radianceWord = userData2;
  const uint item = gl_WorkGroupID.x;
  if (item >= clusterWordCount(b.workList) / (CLUSTER_WORK_ITEM_BYTES / 4u)) return;
  const uvec4 entry = rawLoad4(b.workList, item * CLUSTER_WORK_ITEM_BYTES);
  const uint instance = entry.x;
  const uint clusterRef = entry.y;
  const uint first = entry.z;
  const uint count = entry.w;

  PooledCluster cluster = loadPooledCluster(b.pageTable, b.pageData, clusterRef);
  uint node = 0u;
  uint part = 0u;
  if (instance < clusterWordCount(b.instanceDescriptors) / CLUSTER_INSTANCE_WORDS) {
    node = rawLoad(b.instanceDescriptors, (instance * CLUSTER_INSTANCE_WORDS + CLUSTER_INSTANCE_NODE) * 4u);
    part = rawLoad(b.instanceDescriptors, (instance * CLUSTER_INSTANCE_WORDS + CLUSTER_INSTANCE_FIRST_PART) * 4u) +
           cluster.part;
  } else {
    cluster.valid = false;
  }
  if (node >= clusterWordCount(b.worldTransforms) / (TRANSFORM_BYTES / 4u)) cluster.valid = false;
  const uint radianceAt = part * recordWords + radianceWord;
  if (recordWords == 0u || radianceWord >= recordWords || part >= clusterWordCount(b.materialData) / recordWords) {
    cluster.valid = false;
  }
  const mat4 world = cluster.valid ? loadTransform(b.worldTransforms, node) : mat4(1.0);
  const float luminance =
      cluster.valid ? dot(unpackRgb9e5(rawLoad(b.materialData, radianceAt * 4u)), vec3(0.2126, 0.7152, 0.0722)) : 0.0;

  for (uint t = gl_LocalInvocationID.x; t < count; t += gl_WorkGroupSize.x) {
    const uint slot = first + t;
    if (slot < first || slot >= lightCount) break;
    vec3 p0, p1, p2;
    const bool found = pooledTriangle(b.pageData, cluster, t, p0, p1, p2);
    if (found) {
      p0 = (world * vec4(p0, 1.0)).xyz;
      p1 = (world * vec4(p1, 1.0)).xyz;
      p2 = (world * vec4(p2, 1.0)).xyz;
    }
    uint w[CDF_LIGHT_WORDS];
    packCdfTriangleLight(p0, p1 - p0, p2 - p0, found ? luminance : 0.0, w);
    for (uint k = 0u; k < CDF_LIGHT_WORDS; ++k) rawStore(b.lights, (slot * CDF_LIGHT_WORDS + k) * 4u, w[k]);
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
