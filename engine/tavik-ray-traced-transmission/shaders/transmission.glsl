// The transmission pass's bindings and what the inline and the pipeline
// kernels share around their two rays. From the water surface of a traced
// pixel's full-resolution pixel the view ray refracts into the water; where
// it meets the bed at distance t, a second ray from there looks for the sun.
// The light left after the path below the shore clamp depth is the water's
// transmittance colour raised to (t - clamp) / (distance at which it holds),
// a quarter of that where the bed lies in shadow; a ray that meets no bed
// lets nothing back.
#ifndef TRANSMISSION_GLSL
#define TRANSMISSION_GLSL

#include "bindless.glsl"

struct TransmissionCamera {
  mat4 clipToView;
  mat4 viewToClip;
  mat4 worldToView;
  mat4 viewToWorld;
  mat4 worldToClip;
  mat4 clipToWorld;
  mat4 clipToViewNoJitter;
  mat4 viewToClipNoJitter;
  vec3 position;
  float padding;
};

struct TransmissionSkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

struct Bindings {
  Tlas tlas;
  uint world[8];
  uint mesh[8];
  uint scene[1];
  TransmissionSkySlots sky;
  TransmissionCamera camera;
  uint fullWidth;
  uint fullHeight;
  uint frameValue;
  uint cameraRecord[9];
  Texture inputA;
  Texture texCoords;
  Texture velocity;
  Texture waterDepth;  // reversed: 0 where no water is drawn
  Texture waterNormal;
  Texture optionalA;
  Texture optionalB;
  RwTexture transmittance;
  RwTexture waterHitT;
  uint transmissionFrameValue;
  float transmittanceColor[3];
  float transmittanceAtDistance;
  float shoreClampDepth;
};
TAVIK_DECLARE_BINDINGS()

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform writeonly uimage2D
    transmissionUintImages[];

const float kAirToWater = 1.0 / 1.333;
const float kRayLift = 1e-3;
const float kRayMaxT = 10000.0;
const float kShadowedBed = 0.25;
const float kMiss = -1.0;

vec3 transmissionOctDecode(vec2 e) {
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
  return normalize(n);
}

vec3 transmissionSunDirection(TransmissionSkySlots sky) {
  return normalize(uintBitsToFloat(uvec3(rawLoad(sky.diskConstants, 4u), rawLoad(sky.diskConstants, 8u),
                                         rawLoad(sky.diskConstants, 12u))));
}

struct RefractedRay {
  bool water;
  vec3 origin;
  vec3 direction;
};

RefractedRay refractedRay(Bindings b, uvec2 traced) {
  uvec2 full = uvec2(b.fullWidth, b.fullHeight);
  uvec2 pixel = min(traced * 2u, full - 1u);
  float depth = textureLoad(b.waterDepth, ivec2(pixel), 0).r;
  vec2 uv = (vec2(pixel) + 0.5) / vec2(full);
  vec4 p = b.camera.clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  vec3 surface = p.xyz / p.w;
  vec3 normal = transmissionOctDecode(textureLoad(b.waterNormal, ivec2(pixel), 0).xy);
  RefractedRay ray;
  ray.water = depth > 0.0;
  ray.direction = refract(normalize(surface - b.camera.position), normal, kAirToWater);
  ray.origin = surface - normal * kRayLift;
  return ray;
}

// Where the refracted ray met the bed, the sun ray's start and direction.
vec3 bedOrigin(RefractedRay ray, float t) { return ray.origin + ray.direction * max(t - kRayLift, 0.0); }

// `t` the bed's distance or kMiss; `sunT` the sun ray's hit distance or kMiss.
void storeTransmission(Bindings b, uvec2 traced, RefractedRay ray, float t, float sunT) {
  vec3 transmitted = vec3(0.0);
  uint code = 0u;
  if (ray.water) {
    code = 1u;
    if (t >= 0.0) {
      vec3 color = vec3(b.transmittanceColor[0], b.transmittanceColor[1], b.transmittanceColor[2]);
      float path = max(t - b.shoreClampDepth, 0.0) / max(b.transmittanceAtDistance, 1e-4);
      transmitted = pow(color, vec3(path)) * (sunT >= 0.0 ? kShadowedBed : 1.0);
      code = 2u + min(uint(t * 16.0), 253u);
    }
  }
  textureStore(b.transmittance, ivec2(traced), vec4(transmitted, 0.0));
  imageStore(transmissionUintImages[nonuniformEXT(handleIndex(b.waterHitT.handle))], ivec2(traced), uvec4(code));
}

#endif  // TRANSMISSION_GLSL
