#version 460
// Writes the cluster's visibility texel and the triangle's world-space
// normal. A cut-out instance's texel whose material alpha (the base colour
// map's alpha at the texel's texture coordinates times the material's
// factor) falls below the material's cutoff is discarded before it writes
// depth, as the classical raster's cut-out pass discards it, its alpha read at
// the map's finest level as there. A virtual map's alpha is read from the
// finest data of the frame's virtual-texturing set resident; while none is,
// the texel is kept.
#extension GL_EXT_mesh_shader : require
#define MATERIAL_SURFACE_ALPHA_FINEST_LEVEL
#define MATERIAL_SURFACE_ALPHA_VIRTUAL_MAPS
#include "meshlet_cluster_draw_bindings.glsl"
#include "materials.glsl"
#include "material_surface_alpha.glsl"

// Linear filtering, repeating: the sampler materials are authored for.
const uint kCutoutSampler = 2u;

layout(location = 0) perprimitiveEXT flat in uvec4 inVbuffer;
layout(location = 1) perprimitiveEXT flat in vec3 inNormal;
layout(location = 2) perprimitiveEXT flat in uint inCutOutPart;
layout(location = 3) in vec2 inTexCoord;

layout(location = 0) out uvec4 outVbuffer;
layout(location = 1) out vec4 outNormal;

// Whether `part` has a whole record of the model in the material buffer.
bool hasRecord(Bindings b, uint part) {
  const uint bytes = b.materialModel == kMaterialModelDiffuseSpecular ? kDiffuseSpecularRecordBytes
                                                                      : kWeidlichWilkieRecordBytes;
  const uint words = uint(tavik_rawBuffers[nonuniformEXT(handleIndex(b.materials.handle))].words.length());
  return part < words * 4u / bytes;
}

void main() {
  if (inCutOutPart != 0xFFFFFFFFu) {
    Bindings b = loadBindings();
    if (hasRecord(b, inCutOutPart)) {
      vtUseKernelSet(b.virtualTextures);
      const MaterialSurfaceAlpha surface =
          materialSurfaceAlpha(b.materials, b.materialModel, inCutOutPart, kCutoutSampler, inTexCoord);
      if (surface.baseColor.a < surface.alphaCutoff) discard;
    }
  }
  outVbuffer = inVbuffer;
  outNormal = vec4(inNormal, 1.0);
}
