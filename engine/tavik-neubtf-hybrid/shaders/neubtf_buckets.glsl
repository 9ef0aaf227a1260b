// What the bucketing kernels and the shading kernel share: the per-pixel
// marker of a pixel without a neural material, the packing of a pixel into
// one bucket entry, the group size of the shading kernel that the indirect
// arguments are counted in, and how a pixel's neural material is found.
#ifndef NEUBTF_BUCKETS_GLSL
#define NEUBTF_BUCKETS_GLSL

#include "vbuffer_layout.glsl"

// "Pixel to NeuBtf bucket offset" of a pixel that no neural material covers.
#define NEUBTF_NO_MATERIAL 0xFFFFFFFFu
#define NEUBTF_SHADING_GROUP_SIZE 64u

// A map entry: the pixel's slot in bits 0-22 (a screen of at most 3840 x 2160
// has fewer than 2^23 pixels) and its material in bits 23-30, so that the fill
// pass, which reads only the map and the offsets, finds the pixel's bucket.
uint neubtfMapEntry(uint material, uint slot) { return slot | (material << 23); }
uint neubtfMapMaterial(uint entry) { return entry >> 23; }
uint neubtfMapSlot(uint entry) { return entry & 0x7FFFFFu; }

uint neubtfPackPixel(uvec2 pixel) { return pixel.x | (pixel.y << 16); }
uvec2 neubtfUnpackPixel(uint packed) { return uvec2(packed & 0xFFFFu, packed >> 16); }

// The neural material of a pixel. Texture A is the frame's visibility buffer:
// a covered pixel's global mesh part is its material slot, and the neural
// material index buffer holds per slot 0 (no neural material) or the
// material's position in the list plus one. NEUBTF_NO_MATERIAL for an
// uncovered pixel, a slot outside the buffer, index 0 or an index past `count`.
uint neubtfMaterialOf(Texture visibility, RawBuffer neuralIndices, ivec2 pixel, uint count) {
  const VbufferTexel texel = vbuffer_decode(textureLoadUint(visibility, pixel, 0));
  if (!texel.covered) return NEUBTF_NO_MATERIAL;
  const uint slotCount = uint(tavik_rawBuffers[nonuniformEXT(handleIndex(neuralIndices.handle))].words.length());
  if (texel.mesh_part >= slotCount) return NEUBTF_NO_MATERIAL;
  // In bounds even where a lane that returned above still runs the load.
  const uint index = rawLoad(neuralIndices, texel.mesh_part < slotCount ? texel.mesh_part * 4u : 0u);
  return index >= 1u && index <= count ? index - 1u : NEUBTF_NO_MATERIAL;
}

#endif  // NEUBTF_BUCKETS_GLSL
