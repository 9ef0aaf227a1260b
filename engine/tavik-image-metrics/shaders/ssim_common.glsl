// The SSIM window (a Gaussian of σ 1.5 over radius 5, normalised) and the
// intermediate textures: five 32-bit float statistics split into 16-bit
// halves over ten unsigned channels (two RGBA16 and one RG16 texture).
#ifndef SSIM_COMMON_GLSL
#define SSIM_COMMON_GLSL

#define SSIM_RADIUS 5

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D ssimUintImages[];

float ssimWeight(int offset) {
  float total = 0.0;
  for (int i = -SSIM_RADIUS; i <= SSIM_RADIUS; ++i) total += exp(-float(i * i) / (2.0 * 1.5 * 1.5));
  return exp(-float(offset * offset) / (2.0 * 1.5 * 1.5)) / total;
}

uvec2 splitFloat(float v) {
  uint bits = floatBitsToUint(v);
  return uvec2(bits >> 16, bits & 0xFFFFu);
}

float joinFloat(uvec2 halves) { return uintBitsToFloat((halves.x << 16) | (halves.y & 0xFFFFu)); }

#endif
