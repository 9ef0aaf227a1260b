#version 460
// A character's raw query: each head word a pose word named by its selector
// in data buffer 2, either an element of one bone's chained matrix (0 for a
// bone past the pose) or a feature word of the frame the playback plays,
// taken back out of the database's normalisation (0 for a frame or word past
// the database); then the tail words from the state block (pose block B, 12
// floats; 0 past it).
#include "query_pass_common.glsl"

float chainedWord(RawBuffer c, uint selector) {
  RawBuffer chained = RawBuffer(buildQueryWord(c, kBuildQueryChainedPose));
  uint bone = selector >> 4;
  if (bone >= rawWordCount(chained) / (kChainedBoneSize / 4u)) return 0.0;
  return loadFloat(chained, bone * kChainedBoneSize + (selector & 15u) * 4u);
}

// Word w of the playing frame as the database holds it (weights first, then
// `words` normalised features per frame), mean + feature × deviation by
// data buffer 3's pair for w; a word without its pair is taken as it is, and
// one that never changes (inverse deviation 0) is its mean.
float playingFrameWord(RawBuffer c, uint words, uint w) {
  RawBuffer database = RawBuffer(buildQueryWord(c, kBuildQueryData1));
  uint databaseWords = rawWordCount(database);
  uint frames = databaseWords < words ? 0u : (databaseWords - words) / words;
  uint frame = wordOr(RawBuffer(buildQueryWord(c, kBuildQueryPlaybackA)), kPlaybackFrame, kNoMatch);
  if (w >= words || frame >= frames) return 0.0;
  float feature = loadFloat(database, (words + frame * words + w) * 4u);
  RawBuffer statistics = RawBuffer(buildQueryWord(c, kBuildQueryData3));
  if (!rawHasWord(statistics, w * 8u + 4u)) return feature;
  float mean = loadFloat(statistics, w * 8u);
  float inverse = loadFloat(statistics, w * 8u + 4u);
  if (inverse == 0.0) return mean;
  precise float raw = feature / inverse + mean;
  return raw;
}

bool queryWord(RawBuffer c, RwRawBuffer query, uint words, uint k, out float value) {
  value = 0.0;
  uint head = min(buildQueryWord(c, kBuildQueryHeadWords), words);
  if (k < head) {
    uint selector = wordOr(RawBuffer(buildQueryWord(c, kBuildQueryData2)), k * 4u, 0xFFFFFFFFu);
    value = (selector & kSelectorFrameWord) != 0u ? playingFrameWord(c, words, selector & ~kSelectorFrameWord)
                                                   : chainedWord(c, selector);
  } else if (k - head < 12u) {
    value = uintBitsToFloat(buildQueryWord(c, kBuildQueryPoseB + (k - head) * 4u));
  }
  return true;
}
