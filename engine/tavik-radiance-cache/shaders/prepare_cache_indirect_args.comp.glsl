#version 460
// Sizes the three indirect passes on the device: one clear thread per slot
// the grid purged, one propagation thread per path recorded last frame, one
// resolve thread per slot listed this frame (those kept, and at most one new
// one per recorded vertex). Then restarts the path count for this frame.
#include "bindless.glsl"
#include "radiance_cache.glsl"

struct Bindings {
  RadianceCacheBindings cache;
  RwRawBuffer clearArgs;
  RwRawBuffer propagateArgs;
  RwRawBuffer resolveArgs;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;

void writeArgs(RwRawBuffer args, uint threads) {
  rawStore(args, 0u, (threads + kRcGroupSize - 1u) / kRcGroupSize);
  rawStore(args, 4u, 1u);
  rawStore(args, 8u, 1u);
}

void main() {
  Bindings b = loadBindings();
  uint paths = min(rawLoad(b.cache.pathLengths, 0u), b.cache.pathCapacity);
  writeArgs(b.clearArgs, rcListed(b.cache.killedEntries));
  writeArgs(b.propagateArgs, paths);
  writeArgs(b.resolveArgs, min(rcListed(b.cache.tileIndex) + paths * kRcMaxVertices, rcSlotCount(b.cache)));
  rawStore(b.cache.pathLengths, 0u, 0u);
}
