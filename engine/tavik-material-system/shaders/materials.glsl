// The GPU material records of the material data buffer, decoded, and both
// material models evaluated. Include after bindless.glsl;
// `materialRecordDiffuseSpecular` and `materialRecordWeidlichWilkie` read slot
// `slot` of a material data buffer of their model (32- and 68-byte records,
// back to back).
//
// A shader that calls `materialEvaluateDiffuseSpecular` or
// `materialEvaluateWeidlichWilkie` defines
//   vec2 materialPreintegratedFg(float cosTheta, float roughness);
// usually as `materialFgOrFitted` of the database's preintegrated FG texture.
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

// ---- Evaluation ----------------------------------------------------------
// Both models give the reflected radiance per unit incoming radiance, the
// cosine of the light included, for unit vectors n (shading normal), v (to
// the viewer) and l (to the light); 0 when either lies below the surface.
// Roughness is perceptual: the GGX width is its square, kept above
// kMaterialMinGgxAlpha so a mirror-like lobe stays finite.

const float kMaterialPi = 3.14159265358979;
const float kMaterialMinGgxAlpha = 0.01;
// The reflectance at normal incidence of a dielectric without a stored IOR.
const float kMaterialDefaultDielectricF0 = 0.04;
const uint kMaterialConductorCount = 27u;

const uint kLayerLambertianDiffuse = 0u;
const uint kLayerGgxSpecularReflection = 1u;
const uint kLayerGgxSpecularTransmission = 2u;
const uint kLayerSkin = 3u;

vec2 materialPreintegratedFg(float cosTheta, float roughness);

// The preintegrated (scale, bias) of F0 by a fitted curve, for passes that
// have no lookup texture.
vec2 materialFittedFg(float cosTheta, float roughness) {
  const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
  const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
  const vec4 r = roughness * c0 + c1;
  const float a004 = min(r.x * r.x, exp2(-9.28 * cosTheta)) * r.x + r.y;
  return vec2(-1.04, 1.04) * a004 + r.zw;
}

// The preintegrated FG texture holds (scale, bias) of F0 for cos θ along u
// and roughness along v, each texel at the centre of its cell.
vec2 materialSampleFg(Texture fg, uint samplerIndex, float cosTheta, float roughness) {
  return textureSampleLevel(fg, samplerIndex, vec2(cosTheta, roughness), 0.0).xy;
}

// Linear filtering, clamped at the edges: between the texel centres the FG
// texture is interpolated, beyond the outer ones it holds their values.
const uint kMaterialFgSampler = 3u;

// The material database's FG texture where the pass was given one (the scene
// bindings carry it once the database has filled it), the fitted curve where
// its slot is empty. The handle is the same for the whole dispatch, so the
// branch does not diverge.
vec2 materialFgOrFitted(Texture fg, float cosTheta, float roughness) {
  if (handleIsValid(fg.handle)) return materialSampleFg(fg, kMaterialFgSampler, cosTheta, roughness);
  return materialFittedFg(cosTheta, roughness);
}

// The tangent-space normal a normal map stores: its red, green and blue
// channels mapped from [0, 1] to [-1, 1]. A map of two channels (the
// procedural water normal map) reads blue as 0, which no normal facing out of
// the surface stores: its z is rebuilt as the unit normal's.
vec3 materialTangentNormal(vec4 texel) {
  const vec2 xy = texel.xy * 2.0 - 1.0;
  if (texel.z == 0.0) return vec3(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
  return texel.xyz * 2.0 - 1.0;
}

float materialGgxAlpha(float roughness) { return max(roughness * roughness, kMaterialMinGgxAlpha); }

// `tangent2` = |n × h|² = 1 − (n·h)², computed from the cross product: at the
// peak of a narrow lobe 1 − (n·h)² would lose every bit to cancellation.
float materialGgxDistribution(float nh, float tangent2, float alpha) {
  const float d = nh * nh * (alpha * alpha) + tangent2;
  return alpha * alpha / (kMaterialPi * d * d);
}

// Smith's Λ of the GGX distribution for a direction at cosine c (> 0) to the normal.
float materialSmithLambda(float c, float alpha) {
  const float c2 = c * c;
  return 0.5 * (sqrt(1.0 + alpha * alpha * (1.0 - c2) / c2) - 1.0);
}

// The height-correlated masking-shadowing term.
float materialSmithG2(float nv, float nl, float alpha) {
  return 1.0 / (1.0 + materialSmithLambda(nv, alpha) + materialSmithLambda(nl, alpha));
}

vec3 materialFresnelSchlick(vec3 f0, float vh) {
  const float m = 1.0 - vh;
  const float m2 = m * m;
  return f0 + (vec3(1.0) - f0) * (m2 * m2 * m);
}

// The fraction a smooth-to-rough interface of reflectance f0 reflects of the
// light arriving at cos θ; the rest passes on.
float materialDirectionalAlbedo(float f0, float cosTheta, float roughness) {
  const vec2 fg = materialPreintegratedFg(cosTheta, roughness);
  return f0 * fg.x + fg.y;
}

// The GGX reflection lobe times the light's cosine: D G F / (4 (n·v)).
vec3 materialGgxReflection(vec3 f0, float alpha, vec3 n, vec3 v, vec3 l, float nv, float nl) {
  const vec3 h = normalize(v + l);
  const float nh = max(dot(n, h), 0.0);
  const float vh = max(dot(v, h), 0.0);
  const vec3 nxh = cross(n, h);
  const float dg = materialGgxDistribution(nh, dot(nxh, nxh), alpha) * materialSmithG2(nv, nl, alpha);
  return materialFresnelSchlick(f0, vh) * (dg / (4.0 * nv));
}

float materialDielectricF0(float eta) {
  const float r = (eta - 1.0) / (eta + 1.0);
  return r * r;
}

vec3 materialConductorF0(RawBuffer table, uint conductor) {
  const uint at = min(conductor, kMaterialConductorCount - 1u) * 12u;
  return uintBitsToFloat(uvec3(rawLoad(table, at), rawLoad(table, at + 4u), rawLoad(table, at + 8u)));
}

// One specular lobe over a Lambertian base. A conductor reflects with its base
// colour as F0 and has no diffuse part; a dielectric takes F0 from its IOR
// (0.04 without transmission), and its diffuse part gets what the specular
// interface lets through on the way in and on the way out.
vec3 materialEvaluateDiffuseSpecular(DiffuseSpecularMaterial m, vec3 n, vec3 v, vec3 l) {
  const float nv = dot(n, v);
  const float nl = dot(n, l);
  if (nv <= 0.0 || nl <= 0.0) return vec3(0.0);
  const float alpha = materialGgxAlpha(m.roughness);
  const float dielectric = m.ior > 1.0 ? materialDielectricF0(m.ior) : kMaterialDefaultDielectricF0;
  const vec3 f0 = m.isConductor ? m.baseColor.rgb : vec3(dielectric);
  vec3 result = materialGgxReflection(f0, alpha, n, v, l, nv, nl);
  if (!m.isConductor) {
    const float through = (1.0 - materialDirectionalAlbedo(dielectric, nv, m.roughness)) *
                          (1.0 - materialDirectionalAlbedo(dielectric, nl, m.roughness));
    result += m.baseColor.rgb * (nl / kMaterialPi * through);
  }
  return result;
}

// The layers from the top one down: each interface reflects its GGX lobe
// (F0 from the ratio of its IOR to the one above it; a conductor base layer
// from the conductor table, tinted by its colour). The light it lets through
// on the way in and out refracts into the layer, is absorbed by the layer's
// colour over its thickness along both refracted paths, and reaches the layer
// below. A Lambertian or skin base layer ends the stack with its diffuse
// colour; any other base layer, a conductor or total internal reflection ends
// it with its own lobe.
vec3 materialEvaluateWeidlichWilkie(WeidlichWilkieMaterial m, RawBuffer conductorF0, vec3 n, vec3 v, vec3 l) {
  float nv = dot(n, v);
  float nl = dot(n, l);
  if (nv <= 0.0 || nl <= 0.0) return vec3(0.0);
  vec3 result = vec3(0.0);
  vec3 weight = vec3(1.0);
  for (int i = int(min(m.layerCount, 4u)) - 1; i >= 0; --i) {
    const WeidlichWilkieLayer layer = m.layers[i];
    const uint type = m.layerTypes[i];
    if (i == 0 && (type == kLayerLambertianDiffuse || type == kLayerSkin)) {
      result += weight * layer.baseColor * (nl / kMaterialPi);
      break;
    }
    const float eta = max(layer.ior, 1.0) / max(layer.farIor, 1.0);
    const float dielectric = materialDielectricF0(eta);
    const bool conductor = i == 0 && layer.isConductor;
    const vec3 f0 =
        conductor ? materialConductorF0(conductorF0, layer.conductorOrProfile) * layer.baseColor : vec3(dielectric);
    result += weight * materialGgxReflection(f0, materialGgxAlpha(layer.roughness), n, v, l, nv, nl);
    if (i == 0) break;
    const float through = (1.0 - materialDirectionalAlbedo(dielectric, nv, layer.roughness)) *
                          (1.0 - materialDirectionalAlbedo(dielectric, nl, layer.roughness));
    v = -refract(-v, n, 1.0 / eta);
    l = -refract(-l, n, 1.0 / eta);
    nv = dot(n, v);
    nl = dot(n, l);
    if (nv <= 0.0 || nl <= 0.0) break;
    const vec3 absorbed = exp(log(max(layer.baseColor, vec3(1e-4))) * (layer.thickness * (1.0 / nv + 1.0 / nl)));
    weight *= absorbed * through;
  }
  return result;
}

// A microfacet normal of the GGX distribution of roughness `alpha`, drawn in
// proportion to its visible projected area from `v` (both in the tangent
// frame, z the normal) with uniform numbers `u`.
vec3 sampleVisibleNormal(vec3 v, float alpha, vec2 u) {
  const vec3 vh = normalize(vec3(alpha * v.x, alpha * v.y, v.z));
  const float lengthSquared = vh.x * vh.x + vh.y * vh.y;
  const vec3 t1 = lengthSquared > 0.0 ? vec3(-vh.y, vh.x, 0.0) * inversesqrt(lengthSquared) : vec3(1.0, 0.0, 0.0);
  const vec3 t2 = cross(vh, t1);
  const float r = sqrt(u.x);
  const float phi = 2.0 * kMaterialPi * u.y;
  const float p1 = r * cos(phi);
  const float s = 0.5 * (1.0 + vh.z);
  const float p2 = (1.0 - s) * sqrt(max(1.0 - p1 * p1, 0.0)) + s * r * sin(phi);
  const vec3 nh = p1 * t1 + p2 * t2 + sqrt(max(0.0, 1.0 - p1 * p1 - p2 * p2)) * vh;
  return normalize(vec3(alpha * nh.x, alpha * nh.y, max(0.0, nh.z)));
}

#endif
