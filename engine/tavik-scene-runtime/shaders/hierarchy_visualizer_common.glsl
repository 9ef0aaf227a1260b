// What the hierarchy visualizer's vertex shaders share: vectors and flags read
// from raw buffers.
#ifndef HIERARCHY_VISUALIZER_COMMON_GLSL
#define HIERARCHY_VISUALIZER_COMMON_GLSL

vec3 loadVec3(RawBuffer source, uint byteOffset) {
  return vec3(uintBitsToFloat(rawLoad(source, byteOffset)), uintBitsToFloat(rawLoad(source, byteOffset + 4u)),
              uintBitsToFloat(rawLoad(source, byteOffset + 8u)));
}

// Whether the slot is the selected node or one of its ancestors.
bool isHighlighted(RawBuffer selectedFlags, uint slot) {
  return ((rawLoad(selectedFlags, (slot / 32u) * 4u) >> (slot % 32u)) & 1u) != 0u;
}

vec3 worldPosition(RawBuffer worldTransforms, uint slot) { return loadMatrix(worldTransforms, slot * 64u)[3].xyz; }

#endif
