// The GPU material records of the material data buffer, decoded. Include
// after bindless.glsl; `materialRecordDiffuseSpecular` reads slot `slot` of a
// diffuse-specular material data buffer (32-byte records, back to back).
#ifndef TAVIK_MATERIALS_GLSL
#define TAVIK_MATERIALS_GLSL

// A texture reference: no texture (or not usable yet), a bindless texture
// index, or a virtual-texture descriptor index with bit 23 set.
const uint kMaterialNoTexture = 0xFFFFFFFFu;
const uint kMaterialVirtualTextureBit = 0x800000u;

bool materialHasTexture(uint ref) { return ref != kMaterialNoTexture; }
bool materialTextureIsVirtual(uint ref) { return (ref & kMaterialVirtualTextureBit) != 0u; }
uint materialTextureIndex(uint ref) { return ref & 0x7FFFFFu; }

// The shared-exponent word of `E5B9G9R9_UFLOAT`: 9-bit mantissas, exponent bias 15.
vec3 materialDecodeRgb9e5(uint word) {
  const float scale = exp2(float(word >> 27) - 24.0);
  return vec3(float(word & 0x1FFu), float((word >> 9) & 0x1FFu), float((word >> 18) & 0x1FFu)) * scale;
}

vec4 materialDecodeUnorm8x4(uint word) {
  return vec4(float(word & 0xFFu), float((word >> 8) & 0xFFu), float((word >> 16) & 0xFFu), float(word >> 24)) *
         (1.0 / 255.0);
}

// (width, height) of the material's smallest texture; 0xFFFF each without one.
uvec2 materialDecodeExtent(uint word) { return uvec2(word >> 16, word & 0xFFFFu); }

struct DiffuseSpecularMaterial {
  uint baseColorTexture;
  uint metallicRoughnessTexture;
  uint normalTexture;
  vec4 baseColor;  // linear colour and alpha
  vec3 radiance;
  bool isConductor;
  float roughness;
  float ior;  // 1 without transmission
  uvec2 textureExtent;
};

const uint kDiffuseSpecularRecordBytes = 32u;

DiffuseSpecularMaterial materialDecodeDiffuseSpecular(uvec4 w0, uvec4 w1) {
  DiffuseSpecularMaterial m;
  m.baseColorTexture = w0.x;
  m.metallicRoughnessTexture = w0.y;
  m.normalTexture = w0.z;
  m.baseColor = materialDecodeUnorm8x4(w0.w);
  m.radiance = materialDecodeRgb9e5(w1.x);
  m.isConductor = (w1.y & 1u) != 0u;
  m.roughness = float((w1.y >> 1) & 0x7FFFFFu) * (1.0 / 8388608.0);
  m.ior = 1.0 + float(w1.z >> 16) * (1.0 / 65536.0);
  m.textureExtent = materialDecodeExtent(w1.w);
  return m;
}

DiffuseSpecularMaterial materialRecordDiffuseSpecular(RawBuffer materials, uint slot) {
  const uint at = slot * kDiffuseSpecularRecordBytes;
  return materialDecodeDiffuseSpecular(rawLoad4(materials, at), rawLoad4(materials, at + 16u));
}

#endif
