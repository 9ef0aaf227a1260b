#version 460
// One group per mesh light: its threads walk the light's triangles and write
// each as a 32-byte triangle light (cdf_hierarchy.glsl) in world space. A
// light's triangles start where the mesh-light CDF's running count of the
// lights before it ends, so the lights come out in mesh-light order with no
// gaps. Slots at or past the triangle bound the CPU sized the buffer by are
// skipped.
//
// Push words: mesh lights, triangle bound, material record words, the word
// of the record holding the emitted radiance (rgb9e5).
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"
#include "emissive_mesh.glsl"

struct Bindings {
  RawBuffer meshParts;
  RawBuffer nodeMeshPartOffsets;
  RawBuffer nodeSelectedLod;
  RawBuffer meshData;
  RawBuffer geometry[4];
  RawBuffer worldTransforms;
  RawBuffer inverseTransposeTransforms;
  RawBuffer previousTransforms;
  RawBuffer materialData;
  RawBuffer meshLightIndices;
  RawBuffer meshLightRunningCounts;
  RwRawBuffer lights;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  const uint lights = userData0;
  const uint bound = userData1;
  const uint recordWords = userData2;
  const uint radianceWord = userData3;
  const uint light = gl_WorkGroupID.x;
  if (light >= lights) return;

  const EmissiveMesh mesh = loadEmissiveMesh(b.meshLightIndices, light, b.meshParts, b.meshData, b.worldTransforms,
                                             b.materialData, recordWords, radianceWord);
  const uint first = light > 0u ? rawLoad(b.meshLightRunningCounts, (light - 1u) * 4u) : 0u;

  for (uint t = gl_LocalInvocationID.x; t < mesh.triangles; t += gl_WorkGroupSize.x) {
    const uint slot = first + t;
    if (slot >= bound) break;
    vec3 p0, p1, p2;
    emissiveTriangle(mesh, t, p0, p1, p2);
    uint w[CDF_LIGHT_WORDS];
    packCdfTriangleLight(p0, p1 - p0, p2 - p0, mesh.radiance, w);
    for (uint k = 0u; k < CDF_LIGHT_WORDS; ++k) rawStore(b.lights, (slot * CDF_LIGHT_WORDS + k) * 4u, w[k]);
  }
}
