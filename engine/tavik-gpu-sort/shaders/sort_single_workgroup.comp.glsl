#version 460
// Sorts up to 2048 keys in place with one group: a bitonic network over
// (key, original index) pairs, so equal keys keep their order, then every
// payload element is fetched from its key's original index.
#include "bindless.glsl"

struct Bindings {
  RwRawBuffer keys;
  RwRawBuffer payload;  // invalid handle without payload
};
TAVIK_DECLARE_BINDINGS()

#define MAX_KEYS 2048u
#define THREADS 256u
#define PER_THREAD (MAX_KEYS / THREADS)
layout(local_size_x = 256) in;

shared uint keyLow[MAX_KEYS];
#if KEY_WORDS == 2
shared uint keyHigh[MAX_KEYS];
#endif
shared uint origin[MAX_KEYS];

// Entries past the count sort after every key.
bool greater(uint a, uint b, uint count) {
  uint ia = origin[a];
  uint ib = origin[b];
  bool va = ia < count;
  bool vb = ib < count;
  if (va != vb) return vb;
  if (!va) return ia > ib;
#if KEY_WORDS == 2
  if (keyHigh[a] != keyHigh[b]) return keyHigh[a] > keyHigh[b];
#endif
  if (keyLow[a] != keyLow[b]) return keyLow[a] > keyLow[b];
  return ia > ib;
}

void swapEntries(uint a, uint b) {
  uint t = keyLow[a];
  keyLow[a] = keyLow[b];
  keyLow[b] = t;
#if KEY_WORDS == 2
  t = keyHigh[a];
  keyHigh[a] = keyHigh[b];
  keyHigh[b] = t;
#endif
  t = origin[a];
  origin[a] = origin[b];
  origin[b] = t;
}

void main() {
  Bindings bindings = loadBindings();
  uint count = min(userData0, MAX_KEYS);
  uint local = gl_LocalInvocationID.x;
  uint size = 1u;
  while (size < count) size <<= 1u;

  for (uint s = 0u; s < PER_THREAD; ++s) {
    uint i = local + s * THREADS;
    origin[i] = i;
    if (i < count) {
      keyLow[i] = rawLoad(bindings.keys, i * 4u * KEY_WORDS);
#if KEY_WORDS == 2
      keyHigh[i] = rawLoad(bindings.keys, i * 8u + 4u);
#endif
    }
  }
  barrier();
  for (uint k = 2u; k <= size; k <<= 1u) {
    for (uint j = k >> 1u; j > 0u; j >>= 1u) {
      for (uint s = 0u; s < PER_THREAD; ++s) {
        uint i = local + s * THREADS;
        uint l = i ^ j;
        if (i < size && l > i) {
          bool ascending = (i & k) == 0u;
          if (greater(i, l, count) == ascending) swapEntries(i, l);
        }
      }
      barrier();
    }
  }

#if PAYLOAD_WORDS > 0
  uint moved[PER_THREAD * PAYLOAD_WORDS];
  for (uint s = 0u; s < PER_THREAD; ++s) {
    uint i = local + s * THREADS;
    for (uint w = 0u; w < uint(PAYLOAD_WORDS); ++w) {
      moved[s * PAYLOAD_WORDS + w] = i < count ? rawLoad(bindings.payload, (origin[i] * PAYLOAD_WORDS + w) * 4u) : 0u;
    }
  }
  memoryBarrierBuffer();
  barrier();
#endif
  for (uint s = 0u; s < PER_THREAD; ++s) {
    uint i = local + s * THREADS;
    if (i >= count) continue;
    rawStore(bindings.keys, i * 4u * KEY_WORDS, keyLow[i]);
#if KEY_WORDS == 2
    rawStore(bindings.keys, i * 8u + 4u, keyHigh[i]);
#endif
#if PAYLOAD_WORDS > 0
    for (uint w = 0u; w < uint(PAYLOAD_WORDS); ++w) {
      rawStore(bindings.payload, (i * PAYLOAD_WORDS + w) * 4u, moved[s * PAYLOAD_WORDS + w]);
    }
#endif
  }
}
