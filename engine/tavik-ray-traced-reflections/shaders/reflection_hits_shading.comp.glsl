#version 460
// The radiance each reflection ray brings back: the sky where it missed, and
// where it hit, the surface's own emission plus the sun's light it reflects
// back along the ray, dimmed by the specular-occlusion mask. The hit is
// shaded with the record of the mesh part it hit in the scene's material
// buffer, in the scene's material model, around the shading normal the trace
// stored, with the record's textures sampled at the hit's texture
// coordinates:
// - diffuse-specular records: the base colour map scales the base colour,
//   and the metal-roughness map scales the roughness by its green channel and
//   the metalness (1 for a conductor, 0 otherwise) by its blue one; a partly
//   metallic hit blends the dielectric and conductor forms of its material;
// - layered records: each layer's base colour map gives its colour and its
//   metal-roughness map scales its roughness by the green channel (a layer
//   with that map stores no conductor flag, so it shades as a dielectric);
//   conductors take their reflectance from the conductor table.
// Virtual maps are read through the frame's virtual-texturing set, bound
// last, from whatever of them is resident; without it such a map leaves its
// factor alone.
// A hit whose part has no record (or a scene without that buffer, or whose
// model is not known) shades as grey diffuse. Pixels without a ray stay black.
//
// With the neural radiance cache bound, every hit also writes a query at its
// pixel's vertex-id slot (row-major over the trace extent) for the radiance
// leaving the hit towards the ray's origin; the cache's injection then
// replaces the pixel's radiance with the answer.
#include "reflections.glsl"
#include "nrc_queries.glsl"
#include "materials.glsl"
#include "reflection_surface.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

// The hit surfaces' albedo when the scene has no material records.
const float kHitAlbedo = 0.5;
vec3 shadeDiffuseSpecularHit(DiffuseSpecularMaterial m, vec2 uv, vec3 n, vec3 v, vec3 l) {
  m.baseColor *= materialMap(m.baseColorTexture, uv, vec4(1.0));
  const vec4 metalRoughness = materialMap(m.metallicRoughnessTexture, uv, vec4(1.0));
  m.roughness *= metalRoughness.g;
  const float metalness = (m.isConductor ? 1.0 : 0.0) * metalRoughness.b;
  m.isConductor = metalness > 0.0;
  const vec3 reflected = materialEvaluateDiffuseSpecular(m, n, v, l);
  if (metalness <= 0.0 || metalness >= 1.0) return reflected;
  m.isConductor = false;
  return mix(materialEvaluateDiffuseSpecular(m, n, v, l), reflected, metalness);
}

vec3 shadeLayeredHit(WeidlichWilkieMaterial m, RawBuffer conductorF0, vec2 uv, vec3 n, vec3 v, vec3 l) {
  for (uint i = 0u; i < min(m.layerCount, 4u); ++i) {
    if (m.layers[i].hasBaseColorTexture) {
      m.layers[i].baseColor *= materialMap(m.layers[i].baseColorTexture, uv, vec4(1.0)).rgb;
    }
    if (m.layers[i].hasRoughnessTexture) {
      m.layers[i].roughness *= materialMap(m.layers[i].roughnessTexture, uv, vec4(1.0)).g;
    }
  }
  return materialEvaluateWeidlichWilkie(m, conductorF0, n, v, l);
}

// The hits' materials share their light between specular and diffuse by the FG texture.
Texture hitFg = Texture(TAVIK_INVALID_HANDLE);
vec2 materialPreintegratedFg(float cosTheta, float roughness) { return materialFgOrFitted(hitFg, cosTheta, roughness); }

struct Bindings {
  SkySlots sky;
  uint scene[1];
  uint world[REFLECTION_WORLD_SLOTS];
  Extent2 traceExtent;
  uint shadingFlagA;
  uint shadingFlagB;
  uint shadingFlagC;
  uint frameValue;
  uint materialModel;  // the scene's material model, or kReflectionNoModel
  CameraWords camera;
  Texture directions;
  Texture hitDistance;
  Texture hitVbuffer;
  Texture hitNormals;
  Texture hitTexCoords;
  Texture shadowMask;
  Texture depth;
  Texture shadingNormals;
  Texture roughness;
  RwTexture incomingRadiance;
  uint clipmapCache[14];
  uint hashGridCache[22];
  NrcQuerySlots nrc;
  Texture optionalShading;
  RawBuffer conductorF0;
  Texture preintegratedFg;  // the material database's FG texture; empty: the fitted curve
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  hitFg = b.preintegratedFg;
  vtUseKernelSet(b.virtualTextures);
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, extentOf(b.traceExtent)))) return;
  vec4 hit = textureLoad(b.hitDistance, ivec2(p), 0);
  vec3 radiance = vec3(0.0);
  if (hit.w == kMissT) {
    radiance = skyRadiance(b.sky, unpackDirection(textureLoadUint(b.directions, ivec2(p), 0).x));
  } else if (hit.w >= 0.0) {
    // The mask is tested in a branch of its own: as a selection, the load was
    // seen to run for an empty slot too and crash lavapipe.
    float visible = 1.0;
    if (handleIsValid(b.shadowMask.handle)) visible = textureLoad(b.shadowMask, ivec2(p), 0).r;
    const vec3 sun = sunColor(b.sky) * visible;
    const uint part = textureLoadUint(b.hitVbuffer, ivec2(p), 0).x;
    radiance = sun * kHitAlbedo / kMaterialPi;
    if (nrcQueriesWanted(b.nrc)) {
      const vec3 direction = unpackDirection(textureLoadUint(b.directions, ivec2(p), 0).x);
      const vec3 position = toCamera(b.camera).position + hit.xyz + direction * hit.w;
      const vec3 normal = octDecode(textureLoad(b.hitNormals, ivec2(p), 0).xy);
      nrcWriteQuery(b.nrc, p.y * b.traceExtent.width + p.x, position + normal * kRayOffset, -direction, normal,
                    vec3(kHitAlbedo));
    }
    if (surfaceHasRecord(b.scene[0], b.materialModel, part)) {
      const RawBuffer materials = RawBuffer(b.scene[0]);
      const vec3 back = -unpackDirection(textureLoadUint(b.directions, ivec2(p), 0).x);
      const vec3 n = octDecode(textureLoad(b.hitNormals, ivec2(p), 0).xy);
      const vec2 uv = textureLoad(b.hitTexCoords, ivec2(p), 0).xy;
      const vec3 l = sunDirection(b.sky);
      if (b.materialModel == kReflectionModelDiffuseSpecular) {
        const DiffuseSpecularMaterial m = materialRecordDiffuseSpecular(materials, part);
        radiance = m.radiance + sun * shadeDiffuseSpecularHit(m, uv, n, back, l);
      } else {
        const WeidlichWilkieMaterial m = materialRecordWeidlichWilkie(materials, part);
        radiance = m.radiance + sun * shadeLayeredHit(m, b.conductorF0, uv, n, back, l);
      }
    }
  }
  textureStore(b.incomingRadiance, ivec2(p), vec4(radiance, 0.0));
}
