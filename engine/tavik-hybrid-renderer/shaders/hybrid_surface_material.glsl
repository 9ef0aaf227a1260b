// The analytic material of a pixel's surface, for the passes that light or
// composite it. Include after hybrid_common.glsl.
#ifndef HYBRID_SURFACE_MATERIAL_GLSL
#define HYBRID_SURFACE_MATERIAL_GLSL

#include "materials.glsl"

// These passes have no lookup texture.
vec2 materialPreintegratedFg(float cosTheta, float roughness) { return materialFittedFg(cosTheta, roughness); }

// Every surface takes record 0 of the scene's diffuse-specular material buffer
// (the scene bindings' slot).
DiffuseSpecularMaterial hybridSurfaceMaterial(RawBuffer materials) {
  return materialRecordDiffuseSpecular(materials, 0u);
}

#endif  // HYBRID_SURFACE_MATERIAL_GLSL
