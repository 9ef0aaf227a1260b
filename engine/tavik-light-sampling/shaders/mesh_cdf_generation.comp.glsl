#version 460
// One thread per mesh light: replaces its triangle count with the running
// count up to and including it, from the tree's sums of the groups before it.
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"

struct Bindings {
  RawBuffer constants;
  RawBuffer tree;
  RwRawBuffer meshLightOutput;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 32) in;

shared uint running[CDF_WAVE_SIZE];

void main() {
  Bindings b = loadBindings();
  const uint lights = rawLoad(b.constants, MESH_LIGHT_NUM_LIGHTS * 4u);
  const uint depth = rawLoad(b.constants, MESH_LIGHT_TREE_DEPTH * 4u);
  const uint light = gl_GlobalInvocationID.x;
  const uint lane = gl_LocalInvocationID.x;

  running[lane] = light < lights ? rawLoad(b.meshLightOutput, light * 4u) : 0u;
  barrier();
  for (uint stride = 1u; stride < CDF_WAVE_SIZE; stride *= 2u) {
    const uint add = lane >= stride ? running[lane - stride] : 0u;
    barrier();
    running[lane] += add;
    barrier();
  }
  if (light >= lights) return;

  uint prefix = running[lane];
  uint index = gl_WorkGroupID.x;
  for (uint k = 0u; k + 1u < min(depth, 32u); ++k) {
    const uint levelOffset = rawLoad(b.constants, (MESH_LIGHT_LEVEL_OFFSETS + k) * 4u);
    for (uint sibling = index & ~(CDF_WAVE_SIZE - 1u); sibling < index; ++sibling) {
      prefix += rawLoad(b.tree, (levelOffset + sibling) * 4u);
    }
    index /= CDF_WAVE_SIZE;
  }
  rawStore(b.meshLightOutput, light * 4u, prefix);
}
