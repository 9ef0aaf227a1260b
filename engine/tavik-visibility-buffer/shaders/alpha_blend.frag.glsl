#version 460
// Weighted blended transparency: every layer adds its premultiplied colour and
// its alpha, both times a weight that favours near layers, to the sum target
// (additive blending), and multiplies the alpha-product target by one minus
// its alpha (the target's blend state scales the target by one minus the
// written value). The resolve divides the sum's colour by its weight and lays
// it over the lit image by one minus the product. The colour is the
// material's base colour (texture times factor) of the part's material slot.
// The same on both paths; VBUFFER_INDIRECT picks the GPU-driven path's set.
#include "bindless.glsl"
#include "materials.glsl"
#include "material_surface_alpha.glsl"
#ifdef VBUFFER_INDIRECT
#include "vbuffer_indirect_transparent_set.glsl"
#else
#include "vbuffer_transparent_set.glsl"
#endif

const uint kTransparentSampler = 2u;  // linear, repeating

layout(location = 0) in vec2 texCoord;
layout(location = 1) in float viewDepth;
layout(location = 2) flat in uint meshPart;
layout(location = 0) out vec4 sum;
layout(location = 1) out vec4 alphaProduct;

// Near layers weigh more, so the nearest of several dominates the mean colour;
// bounded so the half-float sum neither overflows nor loses a far layer.
float blendWeight(float alpha, float depth) {
  return alpha * clamp(10.0 / (1e-5 + pow(depth / 5.0, 2.0) + pow(depth / 200.0, 6.0)), 1e-2, 3e3);
}

void main() {
  Bindings b = loadBindings();
  const vec4 color =
      materialSurfaceAlpha(b.materialData, userData5, meshPart, kTransparentSampler, texCoord).baseColor;
  const float alpha = clamp(color.a, 0.0, 1.0);
  const float weight = blendWeight(alpha, viewDepth);
  sum = vec4(color.rgb * alpha, alpha) * weight;
  alphaProduct = vec4(alpha);
}
