// The motion matcher's kernels: thread group i works on request i of the
// tick and reads element i of its constants array (binding 0).
#ifndef TAVIK_ANIMATION_MATCHER_COMMON_GLSL
#define TAVIK_ANIMATION_MATCHER_COMMON_GLSL

#include "animation_common.glsl"
#include "matcher_records.h"

#define TAVIK_MATCHER_GROUP_SIZE 64u

uint requestIndex() { return gl_WorkGroupID.x; }
uint constantsWord(RawBuffer constants, uint recordSize, uint field) {
  return rawLoad(constants, requestIndex() * recordSize + field);
}

// Word `at` of a buffer the records name, or `otherwise` past its end.
uint wordOr(RawBuffer b, uint at, uint otherwise) { return rawHasWord(b, at) ? rawLoad(b, at) : otherwise; }
float floatOr(RawBuffer b, uint at, float otherwise) {
  return rawHasWord(b, at) ? uintBitsToFloat(rawLoad(b, at)) : otherwise;
}

#endif
