// The boxes the wind and water passes grow: per active instance of a pass six
// u32 words, the minimum x, y, z then the maximum x, y, z of its deformed
// vertices in the mesh's own frame, each float in an order-preserving
// unsigned encoding so that atomic minima and maxima order them as floats.
// An empty box is three 0xFFFFFFFF words, then three 0 words.
#ifndef PROCEDURAL_BOXES_GLSL
#define PROCEDURAL_BOXES_GLSL

uint orderedBits(float value) {
  uint bits = floatBitsToUint(value);
  return (bits & 0x80000000u) != 0u ? ~bits : bits | 0x80000000u;
}

float fromOrderedBits(uint code) { return uintBitsToFloat((code & 0x80000000u) != 0u ? code & 0x7FFFFFFFu : ~code); }

// Grows box `row` of `boxes` by `p`.
void growBox(RwRawBuffer boxes, uint row, vec3 p) {
  uint word = row * 6u;
  TAVIK_CHECK_BUFFER_ACCESS(boxes.handle, true, tavikRwWordInBounds(boxes, word * 4u + 20u))
  uint index = handleIndex(boxes.handle);
  for (uint axis = 0u; axis < 3u; ++axis) {
    uint code = orderedBits(p[axis]);
    atomicMin(tavik_rwRawBuffers[nonuniformEXT(index)].words[word + axis], code);
    atomicMax(tavik_rwRawBuffers[nonuniformEXT(index)].words[word + 3u + axis], code);
  }
}

#endif
