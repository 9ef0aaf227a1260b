#version 460
// One group per mesh light: its threads walk the light's triangles and write
// each as a 28-byte triangle light (cdf_hierarchy.glsl) in world space. A
// light's triangles start where the mesh-light CDF's running count of the
// lights before it ends, so the lights come out in mesh-light order with no
// gaps. Slots at or past the triangle bound the CPU sized the buffer by are
// skipped.
//
// Push words: mesh lights, triangle bound, material record words, the word
// of the record holding the emitted radiance (rgb9e5).
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"

#define MESH_PART_WORDS 3u
#define MESH_PART_FIRST_INDEX 1u
#define MESH_PART_INDEX_COUNT 2u
// The node's "MeshData pointers" record: six words, the index buffer first,
// the positions (three floats per vertex) second.
#define MESH_DATA_BYTES 24u
#define MESH_DATA_INDICES 0u
#define MESH_DATA_POSITIONS 1u
#define TRANSFORM_BYTES 64u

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

vec3 unpackRgb9e5(uint w) {
  const float scale = exp2(float(w >> 27) - 24.0);
  return vec3(float(w & 0x1FFu), float((w >> 9) & 0x1FFu), float((w >> 18) & 0x1FFu)) * scale;
}

vec3 loadPosition(RawBuffer positions, uint vertex) {
  return vec3(uintBitsToFloat(rawLoad(positions, vertex * 12u)), uintBitsToFloat(rawLoad(positions, vertex * 12u + 4u)),
              uintBitsToFloat(rawLoad(positions, vertex * 12u + 8u)));
}

mat4 loadTransform(RawBuffer transforms, uint node) {
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) {
      m[c][r] = uintBitsToFloat(rawLoad(transforms, node * TRANSFORM_BYTES + (c * 4u + r) * 4u));
    }
  }
  return m;
}

void main() {
  Bindings b = loadBindings();
  const uint lights = userData0;
  const uint bound = userData1;
  const uint recordWords = userData2;
  const uint radianceWord = userData3;
  const uint light = gl_WorkGroupID.x;
  if (light >= lights) return;

  const uint part = rawLoad(b.meshLightIndices, light * 8u);
  const uint node = rawLoad(b.meshLightIndices, light * 8u + 4u);
  const uint firstIndex = rawLoad(b.meshParts, (part * MESH_PART_WORDS + MESH_PART_FIRST_INDEX) * 4u);
  const uint triangles = rawLoad(b.meshParts, (part * MESH_PART_WORDS + MESH_PART_INDEX_COUNT) * 4u) / 3u;
  const uint first = light > 0u ? rawLoad(b.meshLightRunningCounts, (light - 1u) * 4u) : 0u;
  const RawBuffer indices = RawBuffer(rawLoad(b.meshData, node * MESH_DATA_BYTES + MESH_DATA_INDICES * 4u));
  const RawBuffer positions = RawBuffer(rawLoad(b.meshData, node * MESH_DATA_BYTES + MESH_DATA_POSITIONS * 4u));
  // A node whose mesh has not streamed in yet has no buffers: its triangles stay dark.
  const bool hasGeometry = handleIsValid(indices.handle) && handleIsValid(positions.handle);
  const mat4 world = loadTransform(b.worldTransforms, node);
  const vec3 radiance = unpackRgb9e5(rawLoad(b.materialData, (part * recordWords + radianceWord) * 4u));
  const float luminance = hasGeometry ? dot(radiance, vec3(0.2126, 0.7152, 0.0722)) : 0.0;

  for (uint t = gl_LocalInvocationID.x; t < triangles; t += gl_WorkGroupSize.x) {
    const uint slot = first + t;
    if (slot >= bound) break;
    vec3 p0 = vec3(0.0), p1 = vec3(0.0), p2 = vec3(0.0);
    if (hasGeometry) {
      const uint index = firstIndex + 3u * t;
      p0 = (world * vec4(loadPosition(positions, rawLoad(indices, index * 4u)), 1.0)).xyz;
      p1 = (world * vec4(loadPosition(positions, rawLoad(indices, index * 4u + 4u)), 1.0)).xyz;
      p2 = (world * vec4(loadPosition(positions, rawLoad(indices, index * 4u + 8u)), 1.0)).xyz;
    }
    const vec3 e1 = p1 - p0;
    const vec3 e2 = p2 - p0;
    const uint base = slot * CDF_LIGHT_WORDS * 4u;
    rawStore(b.lights, base, floatBitsToUint(p0.x));
    rawStore(b.lights, base + 4u, floatBitsToUint(p0.y));
    rawStore(b.lights, base + 8u, floatBitsToUint(p0.z));
    rawStore(b.lights, base + 12u, packHalf2x16(e1.xy));
    rawStore(b.lights, base + 16u, packHalf2x16(vec2(e1.z, e2.x)));
    rawStore(b.lights, base + 20u, packHalf2x16(e2.yz));
    rawStore(b.lights, base + 24u, floatBitsToUint(luminance));
  }
}
