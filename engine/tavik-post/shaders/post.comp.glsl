#version 460
// "post pass": lens effects on the way in (zoom, barrel distortion, chromatic
// aberration), then per pixel exposure, the look-modification transform,
// contrast and brightness, vibrance, levels, tint, vignetting, the display's
// output transform, the grading cube, the wireframe overlay and a triangular
// dither (with optional grain) of one value for all channels, so that greys
// stay grey. Constant words as `PostConstants` lays them out.
//
// A grading cube is a look made on display values: its input and output are
// the display's codes from 0 to 1, so it grades after the output transform.
// Ahead of it, on scene-linear colour, a lift of 0.03 would be 3 % of scene
// white, which the transform shows as 20 of 255, and its gains would act on
// values above white that it clips.
//
// The output transform is the chain's one tone scale: every output transform
// is an ACES one, whose tone scale belongs to its display (SDR and HDR10
// differ). The neutral tone mapper's flag (bit 2) is therefore not applied: its
// curve ends at scene value 1, which the sRGB transform shows as 207 of 255,
// so that white, and an HDR display's range above it, could never be reached.
#include "bindless.glsl"
#include "output_transform.glsl"
#include "post_chain.glsl"

struct Bindings {
  Texture color;
  RwTexture target;
  RawBuffer constants;
  Texture gradingCube;
  RawBuffer gradingSize;
  RawBuffer transforms;
  RawBuffer lmt;
  Texture wireframe;
  RawBuffer displayAdjustment;
};
TAVIK_DECLARE_BINDINGS()

#define POST_LINEAR_CLAMP_SAMPLER 3u

const uint kFlagColorGrading = 1u << 0;
const uint kFlagSanitizeInput = 1u << 1;
const uint kFlagWireframe = 1u << 3;
const uint kFlagVignetting = 1u << 4;
const uint kFlagBarrelDistortion = 1u << 5;
const uint kFlagChromaticAberration = 1u << 6;
const uint kFlagVibrance = 1u << 7;

Bindings b;

uint word(uint index) { return rawLoad(b.constants, index * 4u); }
float wordF(uint index) { return uintBitsToFloat(word(index)); }
vec3 wordVec3(uint index) { return vec3(wordF(index), wordF(index + 1u), wordF(index + 2u)); }

vec3 gradingTexel(ivec3 rgb) {
  // The cube's red index varies fastest: x addresses red, y green, z blue.
  return texelFetch(clf_textures3D[nonuniformEXT(handleIndex(b.gradingCube.handle))], rgb, 0).rgb;
}

// The grading cube at a colour clamped to 0..1, trilinear between its texels.
vec3 lookUpGradingCube(vec3 c) {
  const int last = int(rawLoad(b.gradingSize, 0u)) - 1;
  const vec3 position = clamp(c, 0.0, 1.0) * float(last);
  const ivec3 base = min(ivec3(floor(position)), ivec3(last));
  const ivec3 next = min(base + 1, ivec3(last));
  const vec3 f = position - vec3(base);
  const vec3 c00 = mix(gradingTexel(base), gradingTexel(ivec3(next.x, base.y, base.z)), f.x);
  const vec3 c10 = mix(gradingTexel(ivec3(base.x, next.y, base.z)), gradingTexel(ivec3(next.x, next.y, base.z)), f.x);
  const vec3 c01 = mix(gradingTexel(ivec3(base.x, base.y, next.z)), gradingTexel(ivec3(next.x, base.y, next.z)), f.x);
  const vec3 c11 = mix(gradingTexel(ivec3(base.x, next.y, next.z)), gradingTexel(next), f.x);
  return mix(mix(c00, c10, f.y), mix(c01, c11, f.y), f.z);
}

vec3 sampleColor(vec2 uv) { return textureSampleLevel(b.color, POST_LINEAR_CLAMP_SAMPLER, uv, 0.0).rgb; }

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  b = loadBindings();
  const uint flags = word(0u);
  const uvec2 size = uvec2(word(11u), word(12u));
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= size.x || pixel.y >= size.y) return;

  // Lens effects move the sampling position; without them the texel is read as it is.
  const float zoom = max(wordF(8u), 1e-3);
  const bool barrel = (flags & kFlagBarrelDistortion) != 0u;
  const bool aberration = (flags & kFlagChromaticAberration) != 0u;
  const vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
  vec3 rgb;
  if (zoom == 1.0 && !barrel && !aberration) {
    rgb = textureLoad(b.color, ivec2(pixel), 0).rgb;
  } else {
    vec2 centred = (uv - 0.5) / zoom;
    if (barrel) {
      const float r2 = dot(centred, centred);
      centred *= 1.0 + wordF(5u) * r2 + wordF(6u) * r2 * sqrt(r2);
    }
    if (aberration) {
      const float spread = wordF(7u) * 0.02;
      rgb = vec3(sampleColor(0.5 + centred * (1.0 + spread)).r, sampleColor(0.5 + centred).g,
                 sampleColor(0.5 + centred * (1.0 - spread)).b);
    } else {
      rgb = sampleColor(0.5 + centred);
    }
  }

  if ((flags & kFlagSanitizeInput) != 0u) {
    rgb = any(isnan(rgb)) || any(isinf(rgb)) ? vec3(0.0) : max(rgb, vec3(0.0));
  }
  rgb *= wordF(2u);
  if (handleIsValid(b.lmt.handle)) rgb = max(applyLmt(b.lmt, rgb), vec3(0.0));
  rgb = applyContrastBrightness(rgb, wordF(10u), wordF(9u));
  if ((flags & kFlagVibrance) != 0u) rgb = applyVibrance(rgb, wordF(14u), wordVec3(15u));
  rgb = applyLevels(rgb, wordVec3(18u), wordF(21u), wordVec3(22u), wordF(25u));
  rgb *= mix(vec3(1.0), wordVec3(26u), wordF(29u));
  if ((flags & kFlagVignetting) != 0u) {
    const float aspect = float(size.x) / float(size.y);
    const vec2 offset = (uv - 0.5) * vec2(aspect, 1.0);
    const float distance = length(offset) / length(vec2(aspect, 1.0) * 0.5);
    const float softness = clamp(wordF(4u), 0.0, 1.0);
    rgb *= 1.0 - clamp(wordF(3u), 0.0, 1.0) * smoothstep(1.0 - softness - 1e-3, 1.0, distance);
  }

  vec3 encoded = applyOutputTransform(b.transforms, rgb);
  if ((flags & kFlagColorGrading) != 0u && handleIsValid(b.gradingCube.handle)) {
    encoded = lookUpGradingCube(encoded);
  }
  // The display adjustment holds an HDR display's lowest and highest luminance
  // in cd/m²; the output is held between their PQ codes.
  if (handleIsValid(b.displayAdjustment.handle)) {
    const float low = linearToPq(uintBitsToFloat(rawLoad(b.displayAdjustment, 0u)) / 10000.0);
    const float high = linearToPq(uintBitsToFloat(rawLoad(b.displayAdjustment, 4u)) / 10000.0);
    encoded = clamp(encoded, vec3(low), vec3(max(high, low)));
  }
  if ((flags & kFlagWireframe) != 0u && handleIsValid(b.wireframe.handle)) {
    encoded = mix(encoded, vec3(1.0), clamp(textureLoad(b.wireframe, ivec2(pixel), 0).r, 0.0, 1.0));
  }
  const float dither = (postNoise(pixel, 0u) + postNoise(pixel, 1u) - 1.0) * wordF(1u);
  const float grain = (postNoise(pixel, 2u) - 0.5) * wordF(13u);
  textureStore(b.target, ivec2(pixel), vec4(encoded + dither + grain, 1.0));
}
