#version 460
// A decal's colour over the decal buffer: the material's base colour
// (texture times factor) of the part's material slot, blended by its alpha.
// The depth test against the frame's depth keeps decals off the surfaces in
// front of them; decals write no depth.
#include "bindless.glsl"
#include "materials.glsl"
#include "material_surface_alpha.glsl"
#ifdef VBUFFER_INDIRECT
#include "vbuffer_indirect_set.glsl"
#else
#include "vbuffer_main_set.glsl"
#endif

const uint kDecalSampler = 2u;  // linear, repeating

layout(location = 0) flat in uint node;
layout(location = 1) flat in uint meshPart;
layout(location = 2) in vec2 texCoord;
layout(location = 0) out vec4 color;

void main() {
  Bindings b = loadBindings();
  const vec4 base = materialSurfaceAlpha(b.materialData, userData5, meshPart, kDecalSampler, texCoord).baseColor;
  color = vec4(base.rgb, clamp(base.a, 0.0, 1.0));
}
