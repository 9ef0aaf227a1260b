#version 460
// One thread per slot of CDF c (push words: c, counters and tree words per
// CDF). A leaf's slot takes one triangle's weight, the top CDF is built by the
// hierarchy passes. Each group writes its weight sum to level 0 of the tree;
// the group that completes a parent's 32 children, seen through that parent's
// counter, sums them into the parent and climbs on, so the last group to
// finish writes the total.
//
// With FEATURE_MESHLET_RENDERING (the cluster source) or TRIANGLE_LIGHTS (the
// gathered emissive triangles) the triangles are the 32-byte triangle lights
// of cdf_hierarchy.glsl and a slot names (0, light). Without it they are read from the mesh lights: the slot's
// triangle belongs to the first mesh light whose running count (the mesh-light
// CDF's output) passes it, its weight is its world-space area times the
// luminance of its part's material, and the slot names (mesh light, triangle
// of that light). Push words 3-5 then hold the mesh-light count and the
// material records' size and radiance word.
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"

#if defined(FEATURE_MESHLET_RENDERING) || defined(TRIANGLE_LIGHTS)
struct Bindings {
  uint randomSeed;
  RawBuffer lights;
  RwRawBuffer lightIndices;
  RawBuffer setup;
  RawBuffer hierarchyConstants;
  RwRawBuffer tree;
  RwRawBuffer atomics;
  RwRawBuffer cdfOutput;
  RawBuffer triangleOffsets;
};
#else
#include "emissive_mesh.glsl"
struct Bindings {
  uint randomSeed;
  RawBuffer lightMeshParts;  // the first of the mesh-light bindings' eight geometry slots
  RawBuffer lightNodeMeshPartOffsets;
  RawBuffer lightNodeSelectedLod;
  RawBuffer lightMeshData;
  RawBuffer lightGeometry[4];
  RawBuffer sceneGeometry[8];
  uint materialSetting;
  RawBuffer conductorCoefficients;
  RawBuffer materialData;
  uint extraMaterial[2];
  uint virtualTexturing[34];
  RawBuffer worldTransforms;
  RawBuffer inverseTransposeTransforms;
  RawBuffer previousTransforms;
  RawBuffer meshLightIndices;
  RwRawBuffer lightIndices;
  RawBuffer setup;
  RawBuffer hierarchyConstants;
  RwRawBuffer tree;
  RwRawBuffer atomics;
  RwRawBuffer cdfOutput;
  RawBuffer runningCounts;
  RawBuffer triangleOffsets;
};
#endif
TAVIK_DECLARE_BINDINGS()

// The tree seen without caches between groups: children written by other
// groups are read after their counter says they are complete.
layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) coherent buffer CdfCoherentWords {
  uint words[];
} cdf_coherentBuffers[];

layout(local_size_x = 32) in;

shared float partial[CDF_WAVE_SIZE];
shared bool climbs;

float groupSum(float value) {
  const uint lane = gl_LocalInvocationID.x;
  partial[lane] = value;
  barrier();
  for (uint stride = CDF_WAVE_SIZE / 2u; stride > 0u; stride /= 2u) {
    if (lane < stride) partial[lane] += partial[lane + stride];
    barrier();
  }
  const float sum = partial[0];
  barrier();
  return sum;
}

void main() {
  Bindings b = loadBindings();
  const uint c = userData0;
  const uint atomicWords = userData1;
  const uint treeWords = userData2;
  const uint n = rawLoad(b.hierarchyConstants, 0u);
  const uint setupBase = c * CDF_SETUP_WORDS * 4u;
  const uint count = rawLoad(b.setup, setupBase + CDF_SETUP_COUNT * 4u);
  const uint groups = rawLoad(b.setup, setupBase + CDF_SETUP_GROUPS * 4u);
  const uint levels = rawLoad(b.setup, setupBase + CDF_SETUP_LEVELS * 4u);
  const uint first = rawLoad(b.triangleOffsets, c * 4u);
  const uint slot = gl_GlobalInvocationID.x;
  const uint lane = gl_LocalInvocationID.x;
  const uint treeHandle = handleIndex(b.tree.handle);

  float weight = 0.0;
  if (slot < count) {
    const uint light = first + slot;
    uvec2 named = uvec2(0u, light);
#if defined(FEATURE_MESHLET_RENDERING) || defined(TRIANGLE_LIGHTS)
    uint words[CDF_LIGHT_WORDS];
    for (uint w = 0u; w < CDF_LIGHT_WORDS; ++w) words[w] = rawLoad(b.lights, (light * CDF_LIGHT_WORDS + w) * 4u);
    weight = cdfTriangleWeight(unpackCdfTriangleLight(words));
#else
    // The first mesh light whose running count exceeds the triangle.
    const uint meshLights = userData3;
    uint low = 0u;
    uint high = meshLights - 1u;
    while (low < high) {
      const uint middle = (low + high) / 2u;
      if (rawLoad(b.runningCounts, middle * 4u) > light) {
        high = middle;
      } else {
        low = middle + 1u;
      }
    }
    const uint before = low > 0u ? rawLoad(b.runningCounts, (low - 1u) * 4u) : 0u;
    named = uvec2(low, light - before);
    const EmissiveMesh mesh = loadEmissiveMesh(b.meshLightIndices, low, b.lightMeshParts, b.lightMeshData,
                                               b.worldTransforms, b.materialData, userData4, userData5);
    vec3 p0, p1, p2;
    emissiveTriangle(mesh, named.y, p0, p1, p2);
    weight = 0.5 * length(cross(p1 - p0, p2 - p0)) * max(mesh.luminance, 0.0);
#endif
    const uint element = c * n + slot;
    rawStore(b.lightIndices, element * 8u, named.x);
    rawStore(b.lightIndices, element * 8u + 4u, named.y);
    rawStore(b.cdfOutput, element * 4u, floatBitsToUint(weight));
  }

  uint index = gl_WorkGroupID.x;
  float sum = groupSum(weight);
  uint size = groups;
  for (uint k = 0u; k < levels; ++k) {
    const uint levelOffset = rawLoad(b.setup, setupBase + (CDF_SETUP_LEVEL_OFFSETS + k) * 4u);
    if (lane == 0u) {
      cdf_coherentBuffers[nonuniformEXT(treeHandle)].words[c * treeWords + levelOffset + index] = floatBitsToUint(sum);
      memoryBarrierBuffer();
      climbs = false;
      if (k + 1u < levels) {
        const uint parentOffset = rawLoad(b.setup, setupBase + (CDF_SETUP_LEVEL_OFFSETS + k + 1u) * 4u);
        const uint parent = index / CDF_WAVE_SIZE;
        const uint children = min(CDF_WAVE_SIZE, size - parent * CDF_WAVE_SIZE);
        const uint counter = c * atomicWords + parentOffset - groups + parent;
        climbs = rawAtomicAdd(b.atomics, counter * 4u, 1u) == children - 1u;
        memoryBarrierBuffer();
      }
    }
    barrier();
    if (!climbs) return;
    const uint parent = index / CDF_WAVE_SIZE;
    const uint child = parent * CDF_WAVE_SIZE + lane;
    float value = 0.0;
    if (child < size) {
      value = uintBitsToFloat(cdf_coherentBuffers[nonuniformEXT(treeHandle)].words[c * treeWords + levelOffset + child]);
    }
    sum = groupSum(value);
    index = parent;
    size = cdfCeilDiv(size, CDF_WAVE_SIZE);
  }
}
