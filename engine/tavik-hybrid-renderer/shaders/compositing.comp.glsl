#version 460
// The first compositing pass: the lit opaque scene. A surface adds to the
// light its material emits and its sun lighting the diffuse light it reflects
// of the indirect irradiance (albedo / pi times the global illumination
// result while the toggle is on, else times the sky's irradiance on the
// shading normal), darkened by the ambient occlusion, then the reflections,
// the ReSTIR lighting and the first transmission texture, each where
// present. A pixel of a neural material takes its albedo from "Albedo
// buffer", which only the neural pass writes, and emits nothing; every other
// surface takes its own mesh part's base colour (times its base-colour map)
// and radiance, as the sun pass does the colour, and a part without a record
// none. A pixel without a surface shows the sky. The result is finite and
// non-negative.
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
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

const float kPi = 3.14159265358979;

// Without global illumination a surface the sun does not reach is lit by the
// sky alone; this is also the light the ambient occlusion darkens then.
// The sky's irradiance on a surface of normal `n`: pi times its radiance
// averaged over the hemisphere, cosine weighted, over a fixed spiral of
// directions, the same for every pixel, as the cubemap is smooth and has the
// sun clamped out of it.
const uint kSkyLightDirections = 16u;
vec3 skyIrradiance(HybridSkySlots sky, vec3 n) {
  const float kGoldenAngle = 2.39996322973;
  // Any frame whose third axis is n.
  float s = n.z >= 0.0 ? 1.0 : -1.0;
  float a = -1.0 / (s + n.z);
  float d = n.x * n.y * a;
  vec3 t = vec3(1.0 + s * n.x * n.x * a, s * d, -s * n.x);
  vec3 bt = vec3(d, s + n.y * n.y * a, -n.y);
  vec3 sum = vec3(0.0);
  for (uint i = 0u; i < kSkyLightDirections; ++i) {
    // Uniform points on the unit disc lifted onto the hemisphere are cosine distributed.
    float r = sqrt((float(i) + 0.5) / float(kSkyLightDirections));
    float phi = kGoldenAngle * float(i);
    vec3 local = vec3(r * cos(phi), r * sin(phi), sqrt(max(0.0, 1.0 - r * r)));
    sum += hybridSkyRadiance(sky, normalize(local.x * t + local.y * bt + local.z * n));
  }
  return kPi * sum / float(kSkyLightDirections);
}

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
  hybridUseVirtualTextures(b.virtualTextures);
  CompositingConstants c = loadConstants_CompositingConstants(b.constants);
  uvec2 pixel = gl_GlobalInvocationID.xy;
  uvec2 extent = uvec2(c.width, c.height);
  if (any(greaterThanEqual(pixel, extent))) return;
  ivec2 texel = ivec2(pixel);
  hybridUsePixel(b.visibility, b.texCoords, texel);
  vec3 color;
  const VbufferTexel surfaceTexel = hybridSurfaceTexel(b.visibility, texel);
  if (!surfaceTexel.covered) {
    // Any point on the pixel's ray gives its direction; depth 1 is the near plane.
    vec3 onRay = hybridWorldPosition(c.camera, pixel, extent, 1.0);
    color = hybridSkyRadiance(b.sky, normalize(onRay - c.camera.position));
  } else {
    vec3 albedo = vec3(0.0);
    vec3 emitted = vec3(0.0);
    if (neuralPixel(b, texel)) {
      albedo = textureLoad(b.albedo, texel, 0).rgb;
    } else {
      DiffuseSpecularMaterial m;
      if (hybridSurfaceMaterial(b.materials, c.materialModel, b.geometry, surfaceTexel, textureLoad(b.texCoords, texel, 0).xy, m)) {
        albedo = m.baseColor.rgb;
        emitted = m.radiance;
      }
    }
    vec3 irradiance = c.globalIllumination != 0u
                          ? hybridLoadOr(b.globalIllumination, texel, vec4(0.0)).rgb
                          : skyIrradiance(b.sky, decodeNormal(textureLoad(b.shadingNormal, texel, 0).xy));
    float occlusion = hybridLoadOr(b.ambientOcclusion, texel, vec4(1.0)).r;
    // A Lambertian surface reflects albedo / pi of the irradiance it receives.
    color = emitted + textureLoad(b.sunLighting, texel, 0).rgb + albedo / kPi * irradiance * occlusion;
    color += hybridLoadOr(b.reflections, texel, vec4(0.0)).rgb;
    color += hybridLoadOr(b.restir, texel, vec4(0.0)).rgb;
    color += hybridLoadOr(b.transmission0, texel, vec4(0.0)).rgb;
  }
  textureStore(b.target, texel, vec4(hybridCleanColor(color), 1.0));
}
