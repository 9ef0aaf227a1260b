// Whether a shadow ray sees through a hit on a non-opaque triangle: the parts
// whose material is cut out (leaf cards) are built non-opaque, and a ray
// passes where the material's alpha at the hit (material_surface_alpha.glsl,
// its map read at the finest level) lies below the material's cutoff, as the
// raster's cut-out pass discards it. The hit is read through the
// classic world's mesh slots: the part records (three words, the first index
// in word 1), the nodes' part offsets of the level they show, and the nodes'
// "MeshData pointers" (six words, word 0 the indices, word 4 the texture
// coordinates, two floats a vertex). A hit whose records or buffers are
// missing or too short, a material of no known model, or the cluster world
// (whose slots hold none of these) blocks the ray.
//
// Include after bindless.glsl. A kernel that may ask subgroup operations
// defines SHADOW_SUBGROUP_LENGTHS first: lavapipe answers a length query of a
// non-uniformly indexed buffer with one lane's buffer for all, so there a
// mesh buffer's length is asked once per distinct buffer among the lanes.
// The ray-tracing stages have no subgroup operations on that device and ask
// it per lane.
#ifndef SHADOW_CUT_OUT_GLSL
#define SHADOW_CUT_OUT_GLSL

#ifdef SHADOW_SUBGROUP_LENGTHS
#extension GL_KHR_shader_subgroup_ballot : require
#endif

#define MATERIAL_SURFACE_ALPHA_FINEST_LEVEL
#include "materials.glsl"
#include "material_surface_alpha.glsl"

// Repeating linear filtering, as the raster passes sample material maps.
const uint kShadowMaterialMapSampler = 2u;

// The words bound buffer `raw` holds.
uint shadowBufferWords(RawBuffer raw) {
#ifdef SHADOW_SUBGROUP_LENGTHS
  for (;;) {
    const uint first = subgroupBroadcastFirst(raw.handle);
    if (first == raw.handle) return uint(tavik_rawBuffers[handleIndex(first)].words.length());
  }
#else
  return uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length());
#endif
}

// Whether byte offset `byteOffset` of `raw` holds a word. The handle is tested
// in a branch of its own before the length is asked: combined into one
// condition, lavapipe reads the descriptor of an empty slot.
bool shadowHasWord(RawBuffer raw, uint byteOffset) {
  if (!handleIsValid(raw.handle)) return false;
  return (byteOffset >> 2) < shadowBufferWords(raw);
}

// The texture coordinates of triangle `primitive` of mesh part `part` on
// `node` at `barycentrics` (the weights of corners 1 and 2); false where a
// record or buffer they need is missing or too short.
bool shadowTexCoord(RawBuffer meshParts, RawBuffer meshData, uint part, uint node, uint primitive, vec2 barycentrics,
                    out vec2 texCoord) {
  texCoord = vec2(0.0);
  if (!shadowHasWord(meshParts, (part * 3u + 1u) * 4u) || !shadowHasWord(meshData, node * 24u + 16u)) return false;
  const uint firstIndex = rawLoad(meshParts, (part * 3u + 1u) * 4u);
  const RawBuffer indices = RawBuffer(rawLoad(meshData, node * 24u));
  const RawBuffer texCoords = RawBuffer(rawLoad(meshData, node * 24u + 16u));
  const uint first = (firstIndex + 3u * primitive) * 4u;
  if (!shadowHasWord(indices, first + 8u)) return false;
  const uvec3 corners = uvec3(rawLoad(indices, first), rawLoad(indices, first + 4u), rawLoad(indices, first + 8u));
  const vec3 weights = vec3(1.0 - barycentrics.x - barycentrics.y, barycentrics);
  for (uint i = 0u; i < 3u; ++i) {
    if (!shadowHasWord(texCoords, corners[i] * 8u + 4u)) return false;
    texCoord += weights[i] * uintBitsToFloat(uvec2(rawLoad(texCoords, corners[i] * 8u),
                                                   rawLoad(texCoords, corners[i] * 8u + 4u)));
  }
  return true;
}

// Whether a shadow ray passes through the hit on triangle `primitive` of
// geometry `geometry` of an instance of node `node` (the instance's custom
// index) at `barycentrics`. `world` holds the world's first four slots,
// `materials` the records of model `model`, one per global mesh part.
bool shadowPassesCutOut(uint world[4], RawBuffer materials, uint model, uint node, uint geometry, uint primitive,
                        vec2 barycentrics) {
  if (model != kMaterialModelWeidlichWilkie && model != kMaterialModelDiffuseSpecular) return false;
  const RawBuffer partOffsets = RawBuffer(world[1]);
  if (!shadowHasWord(partOffsets, node * 4u)) return false;
  const uint part = rawLoad(partOffsets, node * 4u) + geometry;
  const uint recordBytes =
      model == kMaterialModelDiffuseSpecular ? kDiffuseSpecularRecordBytes : kWeidlichWilkieRecordBytes;
  if (!shadowHasWord(materials, part * recordBytes + recordBytes - 4u)) return false;
  vec2 texCoord;
  if (!shadowTexCoord(RawBuffer(world[0]), RawBuffer(world[3]), part, node, primitive, barycentrics, texCoord)) {
    return false;
  }
  const MaterialSurfaceAlpha s = materialSurfaceAlpha(materials, model, part, kShadowMaterialMapSampler, texCoord);
  return s.baseColor.a < s.alphaCutoff;
}

#endif  // SHADOW_CUT_OUT_GLSL
