#version 460
// The radiance each reflection ray brings back: the sky where it missed, and
// where it hit, the sun's light on a grey diffuse surface facing the ray,
// dimmed by the specular-occlusion mask. Pixels without a ray stay black.
#include "reflections.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

// The hit surfaces' albedo until their material records are read.
const float kHitAlbedo = 0.5;
const float kPi = 3.14159265358979;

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
    radiance = sunColor(b.sky) * visible * kHitAlbedo / kPi;
  }
  textureStore(b.incomingRadiance, ivec2(p), vec4(radiance, 0.0));
}
