// The transmission pass's bindings and what the inline and the pipeline
// kernels share around their two rays. From the water surface of a traced
// pixel's full-resolution pixel the view ray refracts into the water; where
// it meets the bed at distance t, a second ray from there looks for the sun;
// neither meets the water itself.
// The light left after the path below the shore clamp depth is the water's
// transmittance colour raised to (t - clamp) / (distance at which it holds),
// a quarter of that where the bed lies in shadow; a ray that meets no bed
// lets nothing back.
#ifndef TRANSMISSION_GLSL
#define TRANSMISSION_GLSL

#include "bindless.glsl"
#include "ray_masks.glsl"

// The 528-byte GPU camera record, as words: eight column-major matrices
// (clip to view, view to clip, world to view, view to world, world to clip,
// clip to world, then the two without jitter), the position and a zero.
// Words, because a matrix member may fall off the 16-byte alignment the
// validator asks of it in a binding record.
#define TRANSMISSION_CAMERA_WORDS 132
#define TRANSMISSION_CAMERA_CLIP_TO_WORLD 80
#define TRANSMISSION_CAMERA_POSITION 128

// The matrix at word `at` (a constant) of a camera record `camera`.
#define TRANSMISSION_CAMERA_MATRIX(camera, at)                                                                          \
  mat4(camera[at + 0], camera[at + 1], camera[at + 2], camera[at + 3], camera[at + 4], camera[at + 5], camera[at + 6], \
       camera[at + 7], camera[at + 8], camera[at + 9], camera[at + 10], camera[at + 11], camera[at + 12],             \
       camera[at + 13], camera[at + 14], camera[at + 15])

struct TransmissionSkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

struct Bindings {
  Tlas tlas;
#ifdef FEATURE_MESHLET_RENDERING
  uint world[7];  // world variant 1
#else
  uint world[8];
#endif
  uint mesh[8];
  uint scene[1];
  TransmissionSkySlots sky;
  float camera[TRANSMISSION_CAMERA_WORDS];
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
// The instance mask bits both rays meet: every category but water's (bit 3).
// The bed lies under the water, and the sun reaches it through the surface.
const uint kTransmissionCullMask = 0xFFu & ~kWaterInstanceMask;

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
  vec4 p = TRANSMISSION_CAMERA_MATRIX(b.camera, TRANSMISSION_CAMERA_CLIP_TO_WORLD) * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  vec3 surface = p.xyz / p.w;
  vec3 normal = transmissionOctDecode(textureLoad(b.waterNormal, ivec2(pixel), 0).xy);
  RefractedRay ray;
  ray.water = depth > 0.0;
  ray.direction = refract(normalize(surface - vec3(b.camera[TRANSMISSION_CAMERA_POSITION], b.camera[TRANSMISSION_CAMERA_POSITION + 1],
                                                         b.camera[TRANSMISSION_CAMERA_POSITION + 2])),
                          normal, kAirToWater);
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
