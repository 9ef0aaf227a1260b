// The two query passes: every word k of a request's query (the constants'
// query words, in the query buffer) gets the value the pass computes for it,
// one word per lane.
#ifndef TAVIK_ANIMATION_QUERY_PASS_COMMON_GLSL
#define TAVIK_ANIMATION_QUERY_PASS_COMMON_GLSL

#include "matcher_common.glsl"

struct Bindings {
  RawBuffer constants;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

uint buildQueryWord(RawBuffer constants, uint field) {
  return constantsWord(constants, kBuildQueryConstantsSize, field);
}

// Word k's new value; false leaves the word as it is.
bool queryWord(RawBuffer constants, RwRawBuffer query, uint words, uint k, out float value);

void main() {
  Bindings bindings = loadBindings();
  RawBuffer c = bindings.constants;
  uint words = buildQueryWord(c, kBuildQueryQueryWords);
  RwRawBuffer query = RwRawBuffer(buildQueryWord(c, kBuildQueryQuery));
  for (uint k = gl_LocalInvocationID.x; k < words; k += TAVIK_MATCHER_GROUP_SIZE) {
    float value;
    if (rwRawHasWord(query, k * 4u) && queryWord(c, query, words, k, value)) storeFloat(query, k * 4u, value);
  }
}

#endif
