#version 460
// The radiance each reflection ray brings back: the sky where it missed, and
// where it hit, the surface's own emission plus the sun's light it reflects
// back along the ray, from the diffuse-specular model of the materials
// include, dimmed by the specular-occlusion mask. The hit is shaded as facing
// the ray (the traces keep no surface normal) with the record of the mesh
// part it hit in the scene's diffuse-specular material buffer. A hit whose
// part has no record (or a scene without that buffer) shades as grey
// diffuse. Pixels without a ray stay black.
#include "reflections.glsl"
#include "materials.glsl"
#include "reflection_surface.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

// The hit surfaces' albedo when the scene has no material records.
const float kHitAlbedo = 0.5;

// This pass has no lookup texture.
vec2 materialPreintegratedFg(float cosTheta, float roughness) { return materialFittedFg(cosTheta, roughness); }

struct Bindings {
  SkySlots sky;
  uint scene[1];
  uint world[REFLECTION_WORLD_SLOTS];
  Extent2 traceExtent;
  uint shadingFlagA;
  uint shadingFlagB;
  uint shadingFlagC;
  uint frameValue;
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
  uint radianceCacheQuery[18];
  Texture optionalShading;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, extentOf(b.traceExtent)))) return;
  vec4 hit = textureLoad(b.hitDistance, ivec2(p), 0);
  vec3 radiance = vec3(0.0);
  if (hit.w == kMissT) {
    radiance = skyRadiance(b.sky, unpackDirection(textureLoadUint(b.directions, ivec2(p), 0).x));
  } else if (hit.w >= 0.0) {
    float visible = handleIsValid(b.shadowMask.handle) ? textureLoad(b.shadowMask, ivec2(p), 0).r : 1.0;
    vec3 sun = sunColor(b.sky) * visible;
    DiffuseSpecularMaterial m;
    if (surfaceMaterial(b.scene[0], textureLoadUint(b.hitVbuffer, ivec2(p), 0).x, m)) {
      vec3 back = -unpackDirection(textureLoadUint(b.directions, ivec2(p), 0).x);
      radiance = m.radiance + sun * materialEvaluateDiffuseSpecular(m, back, back, sunDirection(b.sky));
    } else {
      radiance = sun * kHitAlbedo / kMaterialPi;
    }
  }
  textureStore(b.incomingRadiance, ivec2(p), vec4(radiance, 0.0));
}
