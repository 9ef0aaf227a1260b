// What the bucketing kernels and the shading kernel share: the per-pixel
// marker of a pixel without a neural material, the packing of a pixel into
// one bucket entry, and the group size of the shading kernel that the
// indirect arguments are counted in.
#ifndef NEUBTF_BUCKETS_GLSL
#define NEUBTF_BUCKETS_GLSL

// "Pixel to NeuBtf bucket offset" of a pixel that no neural material covers,
// and a material slot (texture A) or neural index without one.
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

// The neural material of a pixel: the material slot texture A holds, looked up
// in the neural material index buffer; NEUBTF_NO_MATERIAL for a slot outside
// the buffer, a slot without a neural material, or an index past `count`.
uint neubtfMaterialOf(Texture slots, RawBuffer neuralIndices, ivec2 pixel, uint count) {
  const uint slot = textureLoadUint(slots, pixel, 0).x;
  const uint slotCount = uint(tavik_rawBuffers[nonuniformEXT(handleIndex(neuralIndices.handle))].words.length());
  if (slot >= slotCount) return NEUBTF_NO_MATERIAL;
  const uint index = rawLoad(neuralIndices, slot * 4u);
  return index < count ? index : NEUBTF_NO_MATERIAL;
}

#endif  // NEUBTF_BUCKETS_GLSL
