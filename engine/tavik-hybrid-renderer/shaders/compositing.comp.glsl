#version 460
// The first compositing pass: the lit opaque scene. A surface adds to its
// sun lighting the indirect diffuse light on its albedo (the global
// illumination result while the toggle is on, else nothing), darkened by
// the ambient occlusion, then the reflections, the ReSTIR lighting and the
// first transmission texture, each where present. A pixel of a neural
// material takes its albedo from "Albedo buffer", which only the neural pass
// writes; every other surface takes its own mesh part's base colour (times
// its base-colour map), as the sun pass does, and a part without a record
// none. A pixel without a surface shows the sky. The result is finite
// and non-negative.
#include "hybrid_common.glsl"
#include "hybrid_surface_material.glsl"
#include "neubtf_buckets.glsl"

struct CompositingConstants {
  HYBRID_FRAME_FIELDS
  float invWidth;
  float invHeight;
  uint globalIllumination;
  uint materialModel;  // of every record in the scene's material buffer
};
HYBRID_DECLARE_CONSTANTS(CompositingConstants)

struct Bindings {
  RawBuffer materials;  // the scene bindings' slot
  uint geometry[8];
  HybridSkySlots sky;
  ArrayBuffer constants;
  Texture visibility;
  Texture velocityAndMip;
  Texture texCoords;
  Texture sunLighting;
  Texture albedo;
  Texture reflections;       // absent: none
  Texture ambientOcclusion;  // absent: unoccluded
  Texture depth;
  Texture shadingNormal;
  Texture visibilityExtension;
  Texture restir;
  Texture transmission0;
  Texture transmission1;
  RawBuffer neuralMaterials;  // the neural material index buffer; absent when the neural pass did not run
  uint unused[2];
  RwTexture target;
  Texture globalIllumination;  // absent: no indirect light
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

// The neural pass shades the first 256 neural materials of the list.
const uint kNeuralMaterialLimit = 256u;

// Whether the neural pass lit this pixel and wrote its albedo; the handle is
// tested in a branch of its own.
bool neuralPixel(Bindings b, ivec2 texel) {
  if (!handleIsValid(b.neuralMaterials.handle)) return false;
  return neubtfMaterialOf(b.visibility, b.neuralMaterials, texel, kNeuralMaterialLimit) != NEUBTF_NO_MATERIAL;
}

void main() {
  Bindings b = loadBindings();
  CompositingConstants c = loadConstants_CompositingConstants(b.constants);
  uvec2 pixel = gl_GlobalInvocationID.xy;
  uvec2 extent = uvec2(c.width, c.height);
  if (any(greaterThanEqual(pixel, extent))) return;
  ivec2 texel = ivec2(pixel);
  vec3 color;
  const VbufferTexel surfaceTexel = hybridSurfaceTexel(b.visibility, texel);
  if (!surfaceTexel.covered) {
    // Any point on the pixel's ray gives its direction; depth 1 is the near plane.
    vec3 onRay = hybridWorldPosition(c.camera, pixel, extent, 1.0);
    color = hybridSkyRadiance(b.sky, normalize(onRay - c.camera.position));
  } else {
    vec3 albedo = vec3(0.0);
    if (neuralPixel(b, texel)) {
      albedo = textureLoad(b.albedo, texel, 0).rgb;
    } else {
      DiffuseSpecularMaterial m;
      if (hybridSurfaceMaterial(b.materials, c.materialModel, b.geometry, surfaceTexel, textureLoad(b.texCoords, texel, 0).xy, m)) {
        albedo = m.baseColor.rgb;
      }
    }
    vec3 indirect = c.globalIllumination != 0u ? hybridLoadOr(b.globalIllumination, texel, vec4(0.0)).rgb : vec3(0.0);
    float occlusion = hybridLoadOr(b.ambientOcclusion, texel, vec4(1.0)).r;
    color = textureLoad(b.sunLighting, texel, 0).rgb + albedo * indirect * occlusion;
    color += hybridLoadOr(b.reflections, texel, vec4(0.0)).rgb;
    color += hybridLoadOr(b.restir, texel, vec4(0.0)).rgb;
    color += hybridLoadOr(b.transmission0, texel, vec4(0.0)).rgb;
  }
  textureStore(b.target, texel, vec4(hybridCleanColor(color), 1.0));
}
