// The GPU material records of the material data buffer, decoded. Include
// after bindless.glsl; `materialRecordDiffuseSpecular` and
// `materialRecordWeidlichWilkie` read slot `slot` of a material data buffer of
// their model (32- and 68-byte records, back to back).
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

// The layered record: 68 bytes, words 0-4 for the material, then three per layer.
const uint kWeidlichWilkieRecordBytes = 68u;
const uint kMaterialTextureBit = 0x80000000u;

struct WeidlichWilkieLayer {
  bool hasBaseColorTexture;
  uint baseColorTexture;  // a texture reference without its absent value
  vec3 baseColor;
  float thickness;
  float ior;
  float farIor;  // the index of refraction on the far side of the layer
  float alpha;
  uint conductorOrProfile;  // the diffusion profile for a skin base layer, else the conductor
  bool hasRoughnessTexture;
  uint roughnessTexture;
  bool isConductor;
  float roughness;
};

struct WeidlichWilkieMaterial {
  vec3 radiance;
  bool hasNormalTexture;
  uint normalTexture;
  uint layerCount;  // 0 for a pure emitter
  bool hasOcclusionTexture;
  uint occlusionTexture;
  float grayscale;
  float alphaCutoff;
  uint layerTypes[4];
  uint flags;
  uvec2 textureExtent;
  WeidlichWilkieLayer layers[4];
};

WeidlichWilkieLayer materialDecodeWeidlichWilkieLayer(uvec3 w) {
  WeidlichWilkieLayer l;
  l.hasBaseColorTexture = (w.x & kMaterialTextureBit) != 0u;
  l.baseColorTexture = w.x & 0xFFFFFFu;
  l.baseColor = l.hasBaseColorTexture ? vec3(1.0)
                                      : vec3(float(w.x & 0xFFu), float((w.x >> 8) & 0xFFu),
                                             float((w.x >> 16) & 0xFFu)) * (1.0 / 256.0);
  l.thickness = float((w.x >> 24) & 0x7Fu) * (15.0 / 127.0);
  l.ior = float(w.y & 0x1FFu) * (10.0 / 511.0);
  l.farIor = float((w.y >> 9) & 0x1FFu) * (10.0 / 511.0);
  l.alpha = float((w.y >> 18) & 0xFFu) * (1.0 / 255.0);
  l.conductorOrProfile = w.y >> 26;
  l.hasRoughnessTexture = (w.z & kMaterialTextureBit) != 0u;
  l.roughnessTexture = w.z & 0xFFFFFFu;
  l.isConductor = !l.hasRoughnessTexture && (w.z & 1u) != 0u;
  l.roughness = l.hasRoughnessTexture ? 1.0 : float((w.z >> 1) & 0x7FFFFFu) * (1.0 / 8388608.0);
  return l;
}

WeidlichWilkieMaterial materialRecordWeidlichWilkie(RawBuffer materials, uint slot) {
  const uint at = slot * kWeidlichWilkieRecordBytes;
  WeidlichWilkieMaterial m;
  m.radiance = materialDecodeRgb9e5(rawLoad(materials, at));
  const uint normal = rawLoad(materials, at + 4u);
  m.hasNormalTexture = (normal & kMaterialTextureBit) != 0u;
  m.normalTexture = normal & 0xFFFFFFu;
  m.layerCount = (normal >> 24) & 0x7Fu;
  const uint occlusion = rawLoad(materials, at + 8u);
  m.hasOcclusionTexture = (occlusion & kMaterialTextureBit) != 0u;
  m.occlusionTexture = occlusion & 0xFFFFFFu;
  m.grayscale = m.hasOcclusionTexture ? 1.0 : float(occlusion & 0xFFu) * (1.0 / 255.0);
  const uint word3 = rawLoad(materials, at + 12u);
  m.alphaCutoff = float(word3 & 0xFFu) * (1.0 / 256.0);
  for (uint i = 0u; i < 4u; ++i) m.layerTypes[i] = (word3 >> (8u + 3u * i)) & 0x7u;
  m.flags = (word3 >> 20) & 0xFFu;
  m.textureExtent = materialDecodeExtent(rawLoad(materials, at + 16u));
  for (uint i = 0u; i < 4u; ++i) {
    const uint layer = at + 20u + 12u * i;
    m.layers[i] = materialDecodeWeidlichWilkieLayer(
        uvec3(rawLoad(materials, layer), rawLoad(materials, layer + 4u), rawLoad(materials, layer + 8u)));
  }
  return m;
}

#endif
