#version 460
// One thread per pixel: counts the pixels of each neural material and gives
// each covered pixel its slot in its material's bucket, stored with the
// material (neubtfMapEntry). Every pixel of the
// map is written, uncovered ones with NEUBTF_NO_MATERIAL.
#include "bindless.glsl"
#include "neubtf_buckets.glsl"

struct Bindings {
  Texture visibility;  // texture A
  RawBuffer neuralIndices;
  RwRawBuffer counts;
  RwTexture bucketOffsets;  // "Pixel to NeuBtf bucket offset"
};
TAVIK_DECLARE_BINDINGS()

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D neubtfUintImages[];

layout(local_size_x = 8, local_size_y = 8) in;

// userData0: width, userData1: height, userData2: neural material count.
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(pixel, uvec2(userData0, userData1)))) return;
  const uint material = neubtfMaterialOf(b.visibility, b.neuralIndices, ivec2(pixel), userData2);
  uint entry = NEUBTF_NO_MATERIAL;
  if (material != NEUBTF_NO_MATERIAL) entry = neubtfMapEntry(material, rawAtomicAdd(b.counts, material * 4u, 1u));
  imageStore(neubtfUintImages[nonuniformEXT(handleIndex(b.bucketOffsets.handle))], ivec2(pixel), uvec4(entry));
}
