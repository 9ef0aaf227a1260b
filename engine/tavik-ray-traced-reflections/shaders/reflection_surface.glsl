// Which mesh part a traced hit or a visibility texel stands on, and that
// part's material record. Include after reflections.glsl, and after
// materials.glsl for the record.
//
// The scene's material buffer holds one record per global mesh part, all of
// one model: 32 bytes each in the diffuse-specular model, 68 in the layered one.
// A top-level instance of the ray-tracing world names its node in the custom
// index and has one geometry per part of the node's selected level of
// detail; the node's first global part is word `node` of the world's
// "Node MeshPart Offsets" (world slot 1). A world without that buffer (the
// cluster path, or a scene built by hand) names the instance's first part in
// the custom index instead.
#ifndef REFLECTION_SURFACE_GLSL
#define REFLECTION_SURFACE_GLSL

const uint kWorldNodeMeshPartOffsetsSlot = 1u;

// Whether byte offset `byteOffset` of `raw` holds a word: the buffer is bound
// and long enough. Callers test the handle first, in a branch of its own:
// lavapipe was seen to evaluate the length query of an unbound handle (and
// crash) when the two tests were one condition.
bool reflectionHasWord(RawBuffer raw, uint byteOffset) {
  return (byteOffset >> 2) < uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length());
}

// The global mesh part of geometry `geometry` of an instance with custom index
// `customIndex`; `byNode` tells whether the custom index named a node.
uint hitMeshPart(uint world[REFLECTION_WORLD_SLOTS], uint customIndex, uint geometry, out bool byNode) {
  byNode = false;
#ifndef FEATURE_MESHLET_RENDERING
  const RawBuffer offsets = RawBuffer(world[kWorldNodeMeshPartOffsetsSlot]);
  if (handleIsValid(offsets.handle)) {
    if (reflectionHasWord(offsets, customIndex * 4u)) {
      byNode = true;
      return rawLoad(offsets, customIndex * 4u) + geometry;
    }
  }
#endif
  return customIndex + geometry;
}

#ifdef TAVIK_MATERIALS_GLSL
#include "virtual_texture.glsl"

// The kernels' word for the model of every record in the scene's material
// buffer (the engine's material-model values), or none: no record is read.
const uint kReflectionModelWeidlichWilkie = 0u;
const uint kReflectionModelDiffuseSpecular = 1u;
const uint kReflectionNoModel = 0xFFFFFFFFu;

// Whether the scene's material buffer `sceneMaterials` holds record `part`
// of model `model`: false when no model is known, the scene has no buffer, or
// the buffer is too short.
bool surfaceHasRecord(uint sceneMaterials, uint model, uint part) {
  uint recordBytes = 0u;
  if (model == kReflectionModelDiffuseSpecular) recordBytes = kDiffuseSpecularRecordBytes;
  if (model == kReflectionModelWeidlichWilkie) recordBytes = kWeidlichWilkieRecordBytes;
  if (recordBytes == 0u) return false;
  if (!handleIsValid(sceneMaterials)) return false;
  // Parts whose records would end past 2^32 bytes cannot be in the buffer: their offsets would wrap.
  if (part >= 0xFFFFFFFFu / recordBytes - 1u) return false;
  return reflectionHasWord(RawBuffer(sceneMaterials), (part + 1u) * recordBytes - 4u);
}

// Material maps are sampled linearly and repeat, at their finest level.
const uint kMaterialMapSampler = 2u;

// Texel of material map `ref` at `uv`; `fallback` for no map, or for a
// virtual one the kernel's set (`vtUseKernelSet`) does not give, which is
// read from whatever of it is resident. Each test is a branch of its own, so
// that an empty reference never indexes the descriptor array: combined into
// one condition (or a selection), the sampling was seen to run anyway and
// crash lavapipe.
vec4 materialMap(uint ref, vec2 uv, vec4 fallback) {
  vec4 texel = fallback;
  if (materialHasTexture(ref)) {
    if (!materialTextureIsVirtual(ref)) {
      texel = textureLod(
          sampler2D(tavik_textures2D[nonuniformEXT(materialTextureIndex(ref))], tavik_samplers[kMaterialMapSampler]),
          uv, 0.0);
    } else {
      texel = vtKernelMap(materialTextureIndex(ref), uv, fallback);
    }
  }
  return texel;
}

// The normal-map reference of part `part`'s record, or kMaterialNoTexture
// without a record or a map.
uint surfaceNormalMap(uint sceneMaterials, uint model, uint part) {
  if (!surfaceHasRecord(sceneMaterials, model, part)) return kMaterialNoTexture;
  const RawBuffer materials = RawBuffer(sceneMaterials);
  if (model == kReflectionModelDiffuseSpecular) return materialRecordDiffuseSpecular(materials, part).normalTexture;
  const WeidlichWilkieMaterial m = materialRecordWeidlichWilkie(materials, part);
  return m.hasNormalTexture ? m.normalTexture : kMaterialNoTexture;
}

// The tangent-space normal that normal-map reference `ref` stores at `uv`
// (materialTangentNormal: a procedural map of two channels included), or
// (0, 0, 1), the unbent normal, without a map (or a virtual one not read).
vec3 surfaceTangentNormal(uint ref, vec2 uv) {
  return materialTangentNormal(materialMap(ref, uv, vec4(0.5, 0.5, 1.0, 1.0)));
}

// The roughness of the first specular lobe a ray meets on the layered
// surface `m`: its top layer's interface. A lone diffuse (or skin) base layer
// and a pure emitter have no specular lobe and reflect as rough as can be.
float weidlichWilkieLobeRoughness(WeidlichWilkieMaterial m) {
  const uint count = min(m.layerCount, 4u);
  if (count == 0u) return 1.0;
  const uint top = count - 1u;
  if (top == 0u && (m.layerTypes[0] == kLayerLambertianDiffuse || m.layerTypes[0] == kLayerSkin)) return 1.0;
  return m.layers[top].roughness;
}

// The roughness of the first specular lobe of part `part`'s record, as its
// model stores it (a roughness map's share is not sampled here); false
// without a record.
bool surfaceRoughness(uint sceneMaterials, uint model, uint part, out float roughness) {
  roughness = 0.0;
  if (!surfaceHasRecord(sceneMaterials, model, part)) return false;
  const RawBuffer materials = RawBuffer(sceneMaterials);
  if (model == kReflectionModelDiffuseSpecular) {
    roughness = materialRecordDiffuseSpecular(materials, part).roughness;
  } else {
    roughness = weidlichWilkieLobeRoughness(materialRecordWeidlichWilkie(materials, part));
  }
  return true;
}

// The share of the light arriving along the reflection lobe of the surface
// `n` faces that its first specular lobe sends towards the eye `v`: the lobe's
// reflectance at normal incidence scaled and biased by the preintegrated
// Fresnel and masking terms of its roughness (the record's values; maps are
// not sampled here). A surface without a record reflects as the default
// dielectric mirror, a lone diffuse (or skin) layer and a pure emitter not at
// all. The caller defines materialPreintegratedFg.
vec3 surfaceSpecularReflectance(uint sceneMaterials, uint model, uint part, RawBuffer conductorF0, vec3 n, vec3 v) {
  const float nv = clamp(dot(n, v), 0.0, 1.0);
  vec3 f0 = vec3(kMaterialDefaultDielectricF0);
  float roughness = 0.0;
  if (surfaceHasRecord(sceneMaterials, model, part)) {
    const RawBuffer materials = RawBuffer(sceneMaterials);
    if (model == kReflectionModelDiffuseSpecular) {
      const DiffuseSpecularMaterial m = materialRecordDiffuseSpecular(materials, part);
      roughness = m.roughness;
      f0 = m.isConductor ? m.baseColor.rgb
                         : vec3(m.ior > 1.0 ? materialDielectricF0(m.ior) : kMaterialDefaultDielectricF0);
    } else {
      const WeidlichWilkieMaterial m = materialRecordWeidlichWilkie(materials, part);
      const uint count = min(m.layerCount, 4u);
      if (count == 0u) return vec3(0.0);
      const uint top = count - 1u;
      const WeidlichWilkieLayer layer = m.layers[top];
      if (top == 0u && (m.layerTypes[0] == kLayerLambertianDiffuse || m.layerTypes[0] == kLayerSkin)) return vec3(0.0);
      roughness = layer.roughness;
      f0 = top == 0u && layer.isConductor
               ? materialConductorF0(conductorF0, layer.conductorOrProfile) * layer.baseColor
               : vec3(materialDielectricF0(max(layer.ior, 1.0) / max(layer.farIor, 1.0)));
    }
  }
  const vec2 fg = materialPreintegratedFg(nv, roughness);
  return f0 * fg.x + fg.y;
}
#endif

#endif  // REFLECTION_SURFACE_GLSL
