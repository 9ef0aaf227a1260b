#version 460
// One thread per mesh light: its triangle count (the index count of its mesh
// part over 3) goes to its output slot, each group's count sum to level 0 of
// the tree, and the group that completes a parent's 32 children, seen through
// that parent's counter, sums them into the parent and climbs on.
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"

// The mesh part record: material index, first index, index count.
#define MESH_PART_WORDS 3u
#define MESH_PART_INDEX_COUNT 2u

struct Bindings {
  RawBuffer lightMeshParts;  // the first of the mesh-light bindings' eight geometry slots
  RawBuffer lightGeometry[7];
  RawBuffer sceneGeometry[8];
  RawBuffer meshLightIndices;
  RawBuffer constants;
  RwRawBuffer tree;
  RwRawBuffer atomics;
  RwRawBuffer meshLightOutput;
};
TAVIK_DECLARE_BINDINGS()

layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) coherent buffer MeshLightCoherentWords {
  uint words[];
} meshLight_coherentBuffers[];

layout(local_size_x = 32) in;

shared uint partial[CDF_WAVE_SIZE];
shared bool climbs;

uint groupSum(uint value) {
  const uint lane = gl_LocalInvocationID.x;
  partial[lane] = value;
  barrier();
  for (uint stride = CDF_WAVE_SIZE / 2u; stride > 0u; stride /= 2u) {
    if (lane < stride) partial[lane] += partial[lane + stride];
    barrier();
  }
  const uint sum = partial[0];
  barrier();
  return sum;
}

void main() {
  Bindings b = loadBindings();
  const uint lights = rawLoad(b.constants, MESH_LIGHT_NUM_LIGHTS * 4u);
  const uint groups = rawLoad(b.constants, MESH_LIGHT_NUM_GROUPS * 4u);
  const uint depth = rawLoad(b.constants, MESH_LIGHT_TREE_DEPTH * 4u);
  const uint light = gl_GlobalInvocationID.x;
  const uint lane = gl_LocalInvocationID.x;
  const uint treeHandle = handleIndex(b.tree.handle);

  uint triangles = 0u;
  if (light < lights && handleIsValid(b.meshLightIndices.handle) && handleIsValid(b.lightMeshParts.handle)) {
    const uint part = rawLoad(b.meshLightIndices, light * 8u);
    triangles = rawLoad(b.lightMeshParts, (part * MESH_PART_WORDS + MESH_PART_INDEX_COUNT) * 4u) / 3u;
  }
  if (light < lights) rawStore(b.meshLightOutput, light * 4u, triangles);

  uint index = gl_WorkGroupID.x;
  uint sum = groupSum(triangles);
  uint size = groups;
  for (uint k = 0u; k < min(depth, 32u); ++k) {
    const uint levelOffset = rawLoad(b.constants, (MESH_LIGHT_LEVEL_OFFSETS + k) * 4u);
    if (lane == 0u) {
      meshLight_coherentBuffers[nonuniformEXT(treeHandle)].words[levelOffset + index] = sum;
      memoryBarrierBuffer();
      climbs = false;
      if (k + 1u < depth) {
        const uint parentOffset = rawLoad(b.constants, (MESH_LIGHT_LEVEL_OFFSETS + k + 1u) * 4u);
        const uint parent = index / CDF_WAVE_SIZE;
        const uint children = min(CDF_WAVE_SIZE, size - parent * CDF_WAVE_SIZE);
        climbs = rawAtomicAdd(b.atomics, (parentOffset - groups + parent) * 4u, 1u) == children - 1u;
        memoryBarrierBuffer();
      }
    }
    barrier();
    if (!climbs) return;
    const uint parent = index / CDF_WAVE_SIZE;
    const uint child = parent * CDF_WAVE_SIZE + lane;
    uint value = 0u;
    if (child < size) value = meshLight_coherentBuffers[nonuniformEXT(treeHandle)].words[levelOffset + child];
    sum = groupSum(value);
    index = parent;
    size = cdfCeilDiv(size, CDF_WAVE_SIZE);
  }
}
