#version 460
// A character's raw query: each head word an element of one bone's chained
// matrix, picked by its selector in data buffer 2 (0 for a bone past the
// pose), then the tail words from the state block (pose block B, 12 floats;
// 0 past it).
#include "query_pass_common.glsl"

bool queryWord(RawBuffer c, RwRawBuffer query, uint words, uint k, out float value) {
  value = 0.0;
  uint head = min(buildQueryWord(c, kBuildQueryHeadWords), words);
  if (k < head) {
    RawBuffer chained = RawBuffer(buildQueryWord(c, kBuildQueryChainedPose));
    uint selector = wordOr(RawBuffer(buildQueryWord(c, kBuildQueryData2)), k * 4u, 0xFFFFFFFFu);
    uint bone = selector >> 4;
    if (bone < rawWordCount(chained) / (kChainedBoneSize / 4u)) {
      value = loadFloat(chained, bone * kChainedBoneSize + (selector & 15u) * 4u);
    }
  } else if (k - head < 12u) {
    value = uintBitsToFloat(buildQueryWord(c, kBuildQueryPoseB + (k - head) * 4u));
  }
  return true;
}
