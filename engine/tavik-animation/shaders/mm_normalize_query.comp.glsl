#version 460
// The raw query normalised word by word with data buffer 3's (mean, inverse
// deviation) pairs: (q - mean) * inverse deviation. A word without its pair
// is left as it is.
#include "query_pass_common.glsl"

bool queryWord(RawBuffer c, RwRawBuffer query, uint words, uint k, out float value) {
  RawBuffer statistics = RawBuffer(buildQueryWord(c, kBuildQueryData3));
  if (!rawHasWord(statistics, k * 8u + 4u)) return false;
  precise float normalised = (loadFloat(query, k * 4u) - loadFloat(statistics, k * 8u)) *
                             loadFloat(statistics, k * 8u + 4u);
  value = normalised;
  return true;
}
