#version 460
// A cut-out caster casts no shadow where its material alpha (the base colour
// texture's alpha times the material's factor) falls below the material's
// cutoff, as the visibility buffer's cut-out pass discards it. The material
// slot is the part's global mesh-part index.
#include "bindless.glsl"
#include "materials.glsl"
#include "material_surface_alpha.glsl"
#include "shadow_casters_set.glsl"

// Linear filtering, repeating: the sampler materials are authored for.
const uint kCutoutSampler = 2u;

layout(location = 0) flat in uint meshPart;
layout(location = 1) in vec2 texCoord;

void main() {
  Bindings b = loadBindings();
  const MaterialSurfaceAlpha surface = materialSurfaceAlpha(b.materialData, userData5, meshPart, kCutoutSampler, texCoord);
  if (surface.baseColor.a < surface.alphaCutoff) discard;
}
