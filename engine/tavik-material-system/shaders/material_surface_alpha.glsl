// The base colour and alpha of a material slot at a texture coordinate, and
// the slot's alpha cutoff, for the passes that test or blend coverage. Include
// after bindless.glsl and materials.glsl. `model` is the material model in
// force (the records of the buffer are all of that model): 0 the layered
// (Weidlich-Wilkie) model, whose layer 0 carries the colour and alpha and
// whose record keeps the cutoff; 1 the diffuse-specular model, whose record
// keeps no cutoff, so its materials cut at the default threshold.
//
// A stage that defines MATERIAL_SURFACE_ALPHA_VIRTUAL_MAPS first reads a
// virtual base-colour map through the kernel's virtual-texturing set
// (`vtUseKernelSet` of virtual_texture.glsl) from the finest data resident,
// asking for no page; the frame's shading passes ask for the same pages. While
// nothing of the map is resident, in a stage that hands over no set, or one
// that does not define it, a virtual map leaves the colour to the factor
// alone: the texel counts as covered.
#ifndef TAVIK_MATERIAL_SURFACE_ALPHA_GLSL
#define TAVIK_MATERIAL_SURFACE_ALPHA_GLSL

#ifdef MATERIAL_SURFACE_ALPHA_VIRTUAL_MAPS
#include "virtual_texture.glsl"
#endif

const uint kMaterialModelWeidlichWilkie = 0u;
const uint kMaterialModelDiffuseSpecular = 1u;
// The threshold of a material that names none.
const float kMaterialDefaultAlphaCutoff = 0.8;

struct MaterialSurfaceAlpha {
  vec4 baseColor;  // linear colour and alpha, the texture's times the factor
  float alphaCutoff;
};

// A stage without derivatives (compute, ray tracing) defines
// MATERIAL_SURFACE_ALPHA_FINEST_LEVEL first: its maps are read at level 0.
vec4 materialSampleBaseColor(uint textureIndex, uint samplerIndex, vec2 uv) {
#ifdef MATERIAL_SURFACE_ALPHA_FINEST_LEVEL
  return textureLod(
      sampler2D(tavik_textures2D[nonuniformEXT(textureIndex)], tavik_samplers[nonuniformEXT(samplerIndex)]), uv, 0.0);
#else
  return texture(sampler2D(tavik_textures2D[nonuniformEXT(textureIndex)], tavik_samplers[nonuniformEXT(samplerIndex)]),
                 uv);
#endif
}

// The base colour of map reference `ref` at `uv`: a virtual map's as the
// header describes, white where it is not read.
vec4 materialSampleBaseColorMap(uint ref, uint samplerIndex, vec2 uv) {
  if (!materialTextureIsVirtual(ref)) return materialSampleBaseColor(materialTextureIndex(ref), samplerIndex, uv);
#ifdef MATERIAL_SURFACE_ALPHA_VIRTUAL_MAPS
  return vtKernelMap(materialTextureIndex(ref), uv, vec4(1.0));
#else
  return vec4(1.0);
#endif
}

MaterialSurfaceAlpha materialSurfaceAlpha(RawBuffer materials, uint model, uint slot, uint samplerIndex, vec2 uv) {
  MaterialSurfaceAlpha s;
  if (model == kMaterialModelDiffuseSpecular) {
    const DiffuseSpecularMaterial m = materialRecordDiffuseSpecular(materials, slot);
    s.baseColor = m.baseColor;
    s.alphaCutoff = kMaterialDefaultAlphaCutoff;
    if (materialHasTexture(m.baseColorTexture)) {
      s.baseColor *= materialSampleBaseColorMap(m.baseColorTexture, samplerIndex, uv);
    }
    return s;
  }
  const WeidlichWilkieMaterial m = materialRecordWeidlichWilkie(materials, slot);
  const WeidlichWilkieLayer top = m.layers[0];
  s.baseColor = vec4(top.baseColor, top.alpha);
  s.alphaCutoff = m.alphaCutoff;
  if (top.hasBaseColorTexture) s.baseColor *= materialSampleBaseColorMap(top.baseColorTexture, samplerIndex, uv);
  return s;
}

#endif
