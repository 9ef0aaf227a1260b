#version 460
// The exhaustive search of one request: every candidate frame of data
// buffer 4 costs the weighted squared distance of its features to the query,
// summed over the query words in order; the lowest cost wins and a tie goes
// to the earlier candidate. NaN costs never win; with no finite cost the
// result says there is no decision. A candidate within `interval` frames
// after the playing frame counts as staying; the result jumps only when its
// winner beats staying by more than the bias.
#include "matcher_common.glsl"

struct Bindings {
  RawBuffer constants;
  RwRawBuffer results;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

shared float bestCost[TAVIK_MATCHER_GROUP_SIZE];
shared uint bestCandidate[TAVIK_MATCHER_GROUP_SIZE];
shared uint bestFrame[TAVIK_MATCHER_GROUP_SIZE];
shared float stayCost[TAVIK_MATCHER_GROUP_SIZE];

void main() {
  Bindings bindings = loadBindings();
  RawBuffer c = bindings.constants;
  const uint size = kMatchConstantsSize;
  uint words = constantsWord(c, size, kMatchQueryWords);
  uint count = constantsWord(c, size, kMatchDataCount);
  uint request = constantsWord(c, size, kMatchRequestIndex);
  float bias = uintBitsToFloat(constantsWord(c, size, kMatchBias));
  uint interval = constantsWord(c, size, kMatchInterval);
  RawBuffer query = RawBuffer(constantsWord(c, size, kMatchQuery));
  RawBuffer database = RawBuffer(constantsWord(c, size, kMatchData1));
  RawBuffer candidates = RawBuffer(constantsWord(c, size, kMatchData4));
  RawBuffer playback = RawBuffer(constantsWord(c, size, kMatchPlaybackA));
  uint current = wordOr(playback, 0u, 0u);

  // Weights first, then `words` features per frame.
  uint databaseWords = rawWordCount(database);
  uint frames = words == 0u || databaseWords < words ? 0u : (databaseWords - words) / words;
  bool queryComplete = words == 0u || rawHasWord(query, (words - 1u) * 4u);
  const float infinity = uintBitsToFloat(0x7F800000u);

  uint lane = gl_LocalInvocationID.x;
  float best = infinity;
  uint candidate = kNoMatch;
  uint frame = kNoMatch;
  float stay = infinity;
  if (queryComplete) {
    for (uint p = lane; p < count; p += TAVIK_MATCHER_GROUP_SIZE) {
      uint f = wordOr(candidates, p * 4u, kNoMatch);
      if (f >= frames) continue;
      uint at = (words + f * words) * 4u;
      precise float cost = 0.0;
      for (uint k = 0u; k < words; ++k) {
        precise float d = loadFloat(query, k * 4u) - loadFloat(database, at + k * 4u);
        precise float wd = loadFloat(database, k * 4u) * d;
        cost = cost + wd * d;
      }
      if (cost < best) {
        best = cost;
        candidate = p;
        frame = f;
      }
      if (f >= current && f - current <= interval && cost < stay) stay = cost;
    }
  }
  bestCost[lane] = best;
  bestCandidate[lane] = candidate;
  bestFrame[lane] = frame;
  stayCost[lane] = stay;
  barrier();
  for (uint stride = TAVIK_MATCHER_GROUP_SIZE / 2u; stride > 0u; stride /= 2u) {
    if (lane < stride) {
      uint other = lane + stride;
      if (bestCost[other] < bestCost[lane] ||
          (bestCost[other] == bestCost[lane] && bestCandidate[other] < bestCandidate[lane])) {
        bestCost[lane] = bestCost[other];
        bestCandidate[lane] = bestCandidate[other];
        bestFrame[lane] = bestFrame[other];
      }
      if (stayCost[other] < stayCost[lane]) stayCost[lane] = stayCost[other];
    }
    barrier();
  }
  if (lane != 0u) return;
  uint at = request * kMatchResultSize;
  if (!rwRawHasWord(bindings.results, at + kMatchResultJump)) return;
  uint won = bestFrame[0];
  bool stays = won >= current && won - current <= interval;
  precise float beaten = bestCost[0] + bias;
  bool jump = won != kNoMatch && !stays && beaten < stayCost[0];
  rawStore(bindings.results, at + kMatchResultFrame, won);
  storeFloat(bindings.results, at + kMatchResultCost, bestCost[0]);
  rawStore(bindings.results, at + kMatchResultCandidate, bestCandidate[0]);
  rawStore(bindings.results, at + kMatchResultCurrent, current);
  rawStore(bindings.results, at + kMatchResultJump, jump ? 1u : 0u);
}
