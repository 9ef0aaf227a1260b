// The scene's classic geometry slots as the path tracers' kernels read them:
// mesh parts (three words each, the first index in word 1), the nodes' part
// offsets and selected detail levels, and the nodes' mesh records (six words,
// the index buffer first and the positions, three floats per vertex, second),
// then four slots the kernels do not read.
#ifndef PATH_TRACING_GEOMETRY_GLSL
#define PATH_TRACING_GEOMETRY_GLSL

#include "path_tracing.glsl"
#include "materials.glsl"

struct WorldGeometry {
  RawBuffer meshParts;
  RawBuffer nodeMeshPartOffsets;
  RawBuffer nodeSelectedLod;
  RawBuffer meshData;
  uint unused[4];
};
// The scene's slot: its diffuse-specular material records, one per mesh part.
#define PATH_TRACING_SCENE_SLOTS 1

vec3 meshPosition(RawBuffer positions, uint vertex) {
  return uintBitsToFloat(
      uvec3(rawLoad(positions, vertex * 12u), rawLoad(positions, vertex * 12u + 4u), rawLoad(positions, vertex * 12u + 8u)));
}

// Whether byte offset `byteOffset` of `raw` holds a word: the buffer is bound
// and long enough. A node whose mesh has not streamed in has no buffers.
// The handle is tested in a branch of its own: glslang turns `valid && length`
// into an unconditional logical and, and lavapipe then reads the descriptor of
// an empty slot, past the table.
bool ptHasWord(RawBuffer raw, uint byteOffset) {
  if (!handleIsValid(raw.handle)) return false;
  return (byteOffset >> 2) < uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length());
}

// The world-space face normal of triangle `primitive` of mesh part `part` on
// `node`, or zero when a record or buffer it needs is missing or too short.
vec3 triangleNormal(WorldGeometry g, uint part, uint node, uint primitive, mat4x3 toWorld) {
  if (part == kNoPart || !ptHasWord(g.meshParts, (part * 3u + 1u) * 4u) || !ptHasWord(g.meshData, node * 24u + 4u)) {
    return vec3(0.0);
  }
  const uint firstIndex = rawLoad(g.meshParts, (part * 3u + 1u) * 4u);
  const RawBuffer indices = RawBuffer(rawLoad(g.meshData, node * 24u));
  const RawBuffer positions = RawBuffer(rawLoad(g.meshData, node * 24u + 4u));
  const uint first = (firstIndex + 3u * primitive) * 4u;
  if (!ptHasWord(indices, first + 8u)) return vec3(0.0);
  const uvec3 vertices = uvec3(rawLoad(indices, first), rawLoad(indices, first + 4u), rawLoad(indices, first + 8u));
  for (uint i = 0u; i < 3u; ++i) {
    if (!ptHasWord(positions, vertices[i] * 12u + 8u)) return vec3(0.0);
  }
  const vec3 p0 = toWorld * vec4(meshPosition(positions, vertices.x), 1.0);
  const vec3 p1 = toWorld * vec4(meshPosition(positions, vertices.y), 1.0);
  const vec3 p2 = toWorld * vec4(meshPosition(positions, vertices.z), 1.0);
  const vec3 n = cross(p1 - p0, p2 - p0);
  return dot(n, n) > 0.0 ? normalize(n) : vec3(0.0);
}

// The diffuse reading of mesh part `part`'s material: false for a part past
// the material records, which shades black (it neither emits nor reflects).
bool diffuseMaterial(RawBuffer materials, uint part, out vec3 albedo, out vec3 emission) {
  albedo = vec3(0.0);
  emission = vec3(0.0);
  if (part == kNoPart || !ptHasWord(materials, part * kDiffuseSpecularRecordBytes + kDiffuseSpecularRecordBytes - 4u)) {
    return false;
  }
  const DiffuseSpecularMaterial m = materialRecordDiffuseSpecular(materials, part);
  albedo = m.baseColor.rgb;
  emission = m.radiance;
  return true;
}

#endif  // PATH_TRACING_GEOMETRY_GLSL
