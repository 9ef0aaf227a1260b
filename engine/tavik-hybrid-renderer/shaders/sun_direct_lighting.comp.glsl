#version 460
// "Sun Direct Lighting": the sun's light reflected towards the camera by the
// surface under each pixel, from the material models of the materials
// include: the sun's radiance times the model's reflectance (cosine
// included) for the shading normal, the view direction and the direction to
// the sun, times the sun-shadow visibility where there is one; the models
// split the light between their specular lobe and their diffuse base by the
// material database's FG texture. A layered record is lit by its own model
// (a lone Lambertian layer has no specular lobe) where the conductor table is
// bound, and read as the diffuse-specular model without it. Each surface
// takes its own mesh part's record of the scene's material buffer, its base
// colour times its base-colour map. Pixels without a
// surface, or whose part has no record, get 0. A pixel that the neural
// materials' map marks is left as that pass wrote it. With skin rendering the skin targets are
// cleared: no material here is a skin layer.
#include "hybrid_common.glsl"
#include "hybrid_surface_material.glsl"
#include "neubtf_buckets.glsl"

struct SunLightingConstants {
  HYBRID_FRAME_FIELDS
  uint materialModel;  // of every record in the scene's material buffer
};
HYBRID_DECLARE_CONSTANTS(SunLightingConstants)

struct Bindings {
  RawBuffer materials;  // the scene bindings' slot
  uint geometry[8];
  HybridSkySlots sky;
  ArrayBuffer constants;
  Texture depth;
  Texture geometricNormal;
  Texture shadingNormal;
  Texture visibility;
  Texture texCoords;
  Texture velocityAndMip;
  Texture sunShadow;            // absent: unshadowed
  Texture visibilityExtension;  // absent on the meshlet path
  Texture neuralMaterials;      // "Pixel to NeuBtf bucket offset"; absent without neural materials
  RwTexture target;
  RwTexture skinDiffuse;  // the three skin targets are absent without skin rendering
  RwTexture skinSpecular;
  RwTexture skinMask;
  Texture preintegratedFg;  // the material database's FG texture; absent: the fitted curve
  RawBuffer conductorF0;    // the conductors' F0 table; absent: layered records read as diffuse-specular
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

// The mask is an unsigned-integer image.
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D hybridUintImages2D[];

// Whether the neural pass lit this pixel; the handle is tested in a branch of its own.
bool neuralPixel(Texture map, ivec2 texel) {
  if (!handleIsValid(map.handle)) return false;
  return textureLoadUint(map, texel, 0).x != NEUBTF_NO_MATERIAL;
}

void main() {
  Bindings b = loadBindings();
  hybridFg = b.preintegratedFg;
  hybridUseVirtualTextures(b.virtualTextures);
  SunLightingConstants c = loadConstants_SunLightingConstants(b.constants);
  uvec2 pixel = gl_GlobalInvocationID.xy;
  uvec2 extent = uvec2(c.width, c.height);
  if (any(greaterThanEqual(pixel, extent))) return;
  ivec2 texel = ivec2(pixel);
  hybridUsePixel(b.visibility, b.texCoords, texel);
  if (handleIsValid(b.skinDiffuse.handle)) {
    textureStore(b.skinDiffuse, texel, vec4(0.0));
    textureStore(b.skinSpecular, texel, vec4(0.0));
    imageStore(hybridUintImages2D[nonuniformEXT(handleIndex(b.skinMask.handle))], texel, uvec4(0u));
  }
  if (neuralPixel(b.neuralMaterials, texel)) return;
  vec3 lit = vec3(0.0);
  const VbufferTexel surfaceTexel = hybridSurfaceTexel(b.visibility, texel);
  float depth = textureLoad(b.depth, texel, 0).r;
  if (surfaceTexel.covered && depth > 0.0) {
    const vec2 barycentrics = textureLoad(b.texCoords, texel, 0).xy;
    vec3 surface = hybridWorldPosition(c.camera, pixel, extent, depth);
    vec3 v = normalize(c.camera.position - surface);
    vec3 n = decodeNormal(textureLoad(b.shadingNormal, texel, 0).xy);
    // The geometric normal faces the camera. A face whose seen side is turned
    // from the sun, as a leaf card lit from behind, takes none of its light
    // whatever its shading normal says; where the viewer sees the shading
    // normal's back, the face is shaded on its geometric normal.
    const vec3 g = decodeNormal(textureLoad(b.geometricNormal, texel, 0).xy);
    if (dot(n, v) <= 1e-3) n = g;
    vec3 l = hybridSunDirection(b.sky);
    float shadow = hybridLoadOr(b.sunShadow, texel, vec4(1.0)).r;
    vec3 reflectance = vec3(0.0);
    bool layered = false;
    if (c.materialModel == kHybridModelWeidlichWilkie) layered = handleIsValid(b.conductorF0.handle);
    if (layered) {
      WeidlichWilkieMaterial w;
      if (hybridSurfaceLayeredMaterial(b.materials, b.geometry, surfaceTexel, barycentrics, w)) {
        reflectance = materialEvaluateWeidlichWilkie(w, b.conductorF0, n, v, l);
      }
    } else {
      DiffuseSpecularMaterial m;
      if (hybridSurfaceMaterial(b.materials, c.materialModel, b.geometry, surfaceTexel, barycentrics, m)) {
        reflectance = materialEvaluateDiffuseSpecular(m, n, v, l);
      }
    }
    if (dot(g, l) <= 0.0) reflectance = vec3(0.0);
    lit = hybridSunColor(b.sky) * clamp(shadow, 0.0, 1.0) * reflectance;
  }
  textureStore(b.target, texel, vec4(hybridCleanColor(lit), 1.0));
}
