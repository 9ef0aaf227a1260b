#version 460
// The cut-out pass: a texel whose material alpha (the base colour texture's
// alpha times the material's factor) falls below the material's alpha cutoff
// is discarded before it writes depth; the others write the visibility texel
// as "vbuffer" does. The material slot is the part's global mesh-part index.
//
// The alpha is read at the map's finest level, as the traced rays read it: a
// coarse level of a leaf map no longer holds the leaves' shapes (at the size
// of a leaf its texels are all alike, so a card is kept whole or lost whole),
// while the finest level's cut, sampled at the jittered pixel centre frame by
// frame, covers each pixel by the share of it the leaves cover. A virtual
// map is read the same way, from the finest data of the frame's
// virtual-texturing set resident (the scene set's 34 virtual-texturing slots).
#define MATERIAL_SURFACE_ALPHA_FINEST_LEVEL
#define MATERIAL_SURFACE_ALPHA_VIRTUAL_MAPS
#include "bindless.glsl"
#include "materials.glsl"
#include "material_surface_alpha.glsl"
#include "vbuffer_layout.glsl"
#ifdef VBUFFER_INDIRECT
#include "vbuffer_indirect_set.glsl"
#else
#include "vbuffer_main_set.glsl"
#endif

// Linear filtering, repeating: the sampler materials are authored for.
const uint kCutoutSampler = 2u;

layout(location = 0) flat in uint node;
layout(location = 1) flat in uint meshPart;
layout(location = 2) in vec2 texCoord;
layout(location = 0) out uvec4 texel;

void main() {
  Bindings b = loadBindings();
  vtUseKernelSet(vtSlotsFromWords(b.virtualTexturing));
  const MaterialSurfaceAlpha surface = materialSurfaceAlpha(b.materialData, userData5, meshPart, kCutoutSampler, texCoord);
  if (surface.baseColor.a < surface.alphaCutoff) discard;
  texel = vbuffer_encode(node, meshPart, uint(gl_PrimitiveID));
}
