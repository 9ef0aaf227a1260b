#version 460
// One thread per pixel: a covered pixel writes itself (x | y << 16) at its
// material's first entry plus its slot.
#include "bindless.glsl"
#include "neubtf_buckets.glsl"

struct Bindings {
  RawBuffer offsets;
  Texture bucketOffsets;  // "Pixel to NeuBtf bucket offset"
  RwRawBuffer buckets;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

// userData0: width, userData1: height.
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(pixel, uvec2(userData0, userData1)))) return;
  const uint entry = textureLoadUint(b.bucketOffsets, ivec2(pixel), 0).x;
  if (entry == NEUBTF_NO_MATERIAL) return;
  const uint first = rawLoad(b.offsets, neubtfMapMaterial(entry) * 4u);
  rawStore(b.buckets, (first + neubtfMapSlot(entry)) * 4u, neubtfPackPixel(pixel));
}
