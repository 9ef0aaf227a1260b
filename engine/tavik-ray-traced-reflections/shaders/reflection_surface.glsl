// Which mesh part a traced hit or a visibility texel stands on, and that
// part's diffuse-specular record. Include after reflections.glsl, and after
// materials.glsl for the record.
//
// The scene's material buffer holds one 32-byte record per global mesh part.
// A top-level instance of the ray-tracing world names its node in the custom
// index and has one geometry per part of the node's selected level of
// detail; the node's first global part is word `node` of the world's
// "Node MeshPart Offsets" (world slot 1). A world without that buffer (the
// cluster path, or a scene built by hand) names the instance's first part in
// the custom index instead.
#ifndef REFLECTION_SURFACE_GLSL
#define REFLECTION_SURFACE_GLSL

const uint kWorldNodeMeshPartOffsetsSlot = 1u;

// Whether byte offset `byteOffset` of `raw` holds a word: the buffer is bound
// and long enough. Callers test the handle first, in a branch of its own:
// lavapipe was seen to evaluate the length query of an unbound handle (and
// crash) when the two tests were one condition.
bool reflectionHasWord(RawBuffer raw, uint byteOffset) {
  return (byteOffset >> 2) < uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length());
}

// The global mesh part of geometry `geometry` of an instance with custom index
// `customIndex`; `byNode` tells whether the custom index named a node.
uint hitMeshPart(uint world[REFLECTION_WORLD_SLOTS], uint customIndex, uint geometry, out bool byNode) {
  byNode = false;
#ifndef FEATURE_MESHLET_RENDERING
  const RawBuffer offsets = RawBuffer(world[kWorldNodeMeshPartOffsetsSlot]);
  if (handleIsValid(offsets.handle)) {
    if (reflectionHasWord(offsets, customIndex * 4u)) {
      byNode = true;
      return rawLoad(offsets, customIndex * 4u) + geometry;
    }
  }
#endif
  return customIndex + geometry;
}

#ifdef TAVIK_MATERIALS_GLSL
// Record `part` of the scene's material buffer; false when the scene has no
// buffer or the buffer holds no such record.
bool surfaceMaterial(uint sceneMaterials, uint part, out DiffuseSpecularMaterial m) {
  if (!handleIsValid(sceneMaterials)) return false;
  const RawBuffer materials = RawBuffer(sceneMaterials);
  // Parts past 2^27 - 1 cannot be records: their byte offsets would wrap.
  if (part >= 0x07FFFFFFu || !reflectionHasWord(materials, (part + 1u) * kDiffuseSpecularRecordBytes - 4u)) return false;
  m = materialRecordDiffuseSpecular(materials, part);
  return true;
}
#endif

#endif  // REFLECTION_SURFACE_GLSL
