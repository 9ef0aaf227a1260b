#version 460
// One thread per pixel. Where the water depth holds a surface, the traced
// reflection and the lit scene seen through the water are mixed by Schlick's
// Fresnel term (water's F0 = 0.02) about the shading normal: the geometric
// normal tilted by the tangent-space shading normal (waterTangentFrame). The
// scene seen through the water is what the view ray refracted about the
// shading normal meets: the ray is marched across the frame's depth behind
// the water (refractedMeeting), and the frame's colour and depth are read at
// the texel where it first passes behind a surface. Where the ray leaves the
// frame first or runs out of length, or the surface it meets lies above the
// water's plane (something standing in front of the water, not under it),
// the texel under the pixel stands in. That scene is attenuated by
// colour^(length / distance), the length the refracted view ray travels
// under the surface: the depth below the water's plane of the surface met,
// over cos θt; and the light lighting that surface came down through the
// water, so it is also dimmed over that depth along the sun's ray, over the
// sun's cosine to the water's normal (the path tracers' sun rays, straight
// to the sun; at least kMinSunCosine). Where the frame's depth holds nothing
// behind the water, the view ray crosses a layer as deep as the
// transmittance distance and nothing more. Pixels without
// water keep the scene colour. A reflection traced at
// half resolution reaches the full one by a joint-bilateral upsample over the
// plane and the normal of the water's surface, by a cubic B-spline
// (water_upsample.glsl).
#include "water.glsl"
#include "water_upsample.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  CameraGpuConstants camera;
  uint width;
  uint height;
  float transmittanceR;
  float transmittanceG;
  float transmittanceB;
  float transmittanceAtDistance;
  SkySlots sky;
  Texture waterDepth;
  Texture geometricNormals;
  Texture shadingNormals;
  Texture sceneDepth;  // the frame's depth without the water, reversed (0: nothing)
  Texture sceneColor;
  Texture sunShadow;
  Texture reflection;
  Texture hitT;
  RwTexture shaded;
};
TAVIK_DECLARE_BINDINGS()

const float kWaterF0 = 0.02;
const float kAirOverWater = 1.0 / 1.333;
// The least cosine the sun's way down is taken at: a sun at the horizon or
// below it lights the bed through the sky's light, not along its own ray.
const float kMinSunCosine = 0.1;
// The refracted ray's march: steps of kMarchStride pixels across the frame,
// at most kMarchSteps of them (longer ones over a longer way), then
// kMarchHalvings halvings of the step that crossed.
const int kMarchSteps = 32;
const float kMarchStride = 2.0;
const int kMarchHalvings = 6;
// The march ends where the water has dimmed its clearest channel below this
// along the view's way alone, or at kMarchReach.
const float kMarchDimmest = 1.0 / 1024.0;
const float kMarchReach = 1000.0;

// Clip-space point `clip` as a continuous pixel position (row 0 at the top) and its reversed depth.
vec3 pixelAndDepth(vec4 clip, uvec2 extent) {
  const vec3 ndc = clip.xyz / clip.w;
  return vec3((ndc.x * 0.5 + 0.5) * float(extent.x), (0.5 - ndc.y * 0.5) * float(extent.y), ndc.z);
}

// Whether the frame's depth holds a surface at `at`'s texel that `at` lies behind (or on).
bool passesBehind(Texture sceneDepth, vec3 at, ivec2 last, out ivec2 texel) {
  texel = clamp(ivec2(floor(at.xy)), ivec2(0), last);
  const float scene = textureLoad(sceneDepth, texel, 0).r;
  return scene > 0.0 && at.z <= scene;
}

// One step of the march to share `u` of the segment from `start` to `end`:
// the share becomes the bracket's `back` (and its texel `met`) where the point
// there lies behind the frame's surface, else its `front`.
void marchTo(Texture sceneDepth, vec4 start, vec4 end, uvec2 extent, ivec2 last, float u, inout float front,
             inout float back, inout ivec2 met) {
  ivec2 texel;
  if (passesBehind(sceneDepth, pixelAndDepth(mix(start, end, u), extent), last, texel)) {
    back = u;
    met = texel;
  } else {
    front = u;
  }
}

// Whether the ray from `origin` along `direction`, up to `reach` long, passes
// behind the frame's surface at some texel on screen; `met` is the first such
// texel. The march steps evenly across the screen (the projection of the
// segment, clipped to the frame and to points in front of the eye) and then
// halves the step that crossed; texels whose depth holds nothing never stop it.
bool refractedMeeting(CameraGpuConstants camera, Texture sceneDepth, uvec2 extent, vec3 origin, vec3 direction,
                      float reach, out ivec2 met) {
  met = ivec2(0);
  const vec4 start = camera.worldToClip * vec4(origin, 1.0);
  vec4 end = camera.worldToClip * vec4(origin + direction * reach, 1.0);
  if (start.w <= 0.0) return false;
  // Keep the far end in front of the eye: no nearer than half the start's distance.
  if (end.w < 0.5 * start.w) end = mix(start, end, 0.5 * start.w / (start.w - end.w));
  const vec2 from = pixelAndDepth(start, extent).xy;
  const vec2 to = pixelAndDepth(end, extent).xy;
  // The share of the screen-space segment that lies on screen.
  float onScreen = 1.0;
  for (int axis = 0; axis < 2; ++axis) {
    const float size = float(extent[axis]);
    if (to[axis] < 0.0) onScreen = min(onScreen, from[axis] / (from[axis] - to[axis]));
    if (to[axis] > size) onScreen = min(onScreen, (size - from[axis]) / (to[axis] - from[axis]));
  }
  onScreen = clamp(onScreen, 0.0, 1.0);
  const int steps = clamp(int(ceil(length(to - from) * onScreen / kMarchStride)), 1, kMarchSteps);
  // Screen fraction s of the segment is the share u = s·w0 / (w1 − s·(w1 − w0)) of its length.
  const float w0 = start.w, w1 = end.w;
  const ivec2 last = ivec2(extent) - 1;
  float front = 0.0, back = -1.0;
  for (int i = 1; i <= steps && back < 0.0; ++i) {
    const float s = onScreen * float(i) / float(steps);
    marchTo(sceneDepth, start, end, extent, last, s * w0 / (w1 - s * (w1 - w0)), front, back, met);
  }
  if (back < 0.0) return false;
  for (int i = 0; i < kMarchHalvings; ++i) {
    marchTo(sceneDepth, start, end, extent, last, 0.5 * (front + back), front, back, met);
  }
  return true;
}

void main() {
  Bindings b = loadBindings();
  uvec2 pixel = gl_GlobalInvocationID.xy;
  uvec2 extent = uvec2(b.width, b.height);
  if (any(greaterThanEqual(pixel, extent))) return;
  float depth = textureLoad(b.waterDepth, ivec2(pixel), 0).r;
  if (depth <= 0.0) {
    textureStore(b.shaded, ivec2(pixel), vec4(textureLoad(b.sceneColor, ivec2(pixel), 0).rgb, 0.0));
    return;
  }
  vec3 surface = worldPosition(b.camera, pixel, extent, depth);
  vec3 toEye = normalize(b.camera.position - surface);
  vec3 geometric = decodeNormal(textureLoad(b.geometricNormals, ivec2(pixel), 0).xy);
  vec3 normal = waterShadingNormal(b.shadingNormals, ivec2(pixel), geometric);

  float cosI = clamp(dot(normal, toEye), 0.0, 1.0);
  float fresnel = kWaterF0 + (1.0 - kWaterF0) * pow(1.0 - cosI, 5.0);
  float sinT = kAirOverWater * sqrt(max(1.0 - cosI * cosI, 0.0));
  float cosT = sqrt(max(1.0 - sinT * sinT, 1e-4));
  vec3 color = vec3(b.transmittanceR, b.transmittanceG, b.transmittanceB);
  const float distance = max(b.transmittanceAtDistance, 1e-4);
  // What the refracted view ray meets behind the water, or the texel under the pixel.
  const float clearest = max(max(color.r, color.g), color.b);
  const float reach =
      clearest < 1.0 ? min(distance * log(kMarchDimmest) / log(max(clearest, 1e-6)), kMarchReach) : kMarchReach;
  ivec2 behindTexel = ivec2(pixel);
  ivec2 met;
  if (refractedMeeting(b.camera, b.sceneDepth, extent, surface, refract(-toEye, normal, kAirOverWater), reach, met)) {
    const float metDepth = textureLoad(b.sceneDepth, met, 0).r;
    if (dot(surface - worldPosition(b.camera, uvec2(met), extent, metDepth), geometric) > 0.0) behindTexel = met;
  }
  const vec3 scene = textureLoad(b.sceneColor, behindTexel, 0).rgb;
  // The length of water the light crosses, over the distance its colour holds at.
  float crossed = 1.0 / cosT;
  const float behind = textureLoad(b.sceneDepth, behindTexel, 0).r;
  if (behind > 0.0 && (behindTexel != ivec2(pixel) || behind < depth)) {
    const float below =
        max(dot(surface - worldPosition(b.camera, uvec2(behindTexel), extent, behind), geometric), 0.0);
    const vec3 toSun = uintBitsToFloat(uvec3(rawLoad(b.sky.diskConstants, 4u), rawLoad(b.sky.diskConstants, 8u),
                                             rawLoad(b.sky.diskConstants, 12u)));
    const float cosSun = max(dot(toSun, geometric) * inversesqrt(max(dot(toSun, toSun), 1e-12)), kMinSunCosine);
    crossed = below * (1.0 / cosT + 1.0 / cosSun) / distance;
  }
  vec3 transmitted = scene * pow(max(color, vec3(0.0)), vec3(crossed));

  // Traced pixel t stands for full pixel t << shift, the shift 0 or 1.
  const uvec2 reflectionSize = uvec2(textureSize(b.reflection, 0));
  const uint ratio = reflectionSize.x < extent.x ? 2u : 1u;
  const WaterUpsampleTaps taps = waterUpsampleTaps(b.camera, b.waterDepth, b.geometricNormals, pixel, surface,
                                                   geometric, extent, reflectionSize, ratio);
  vec3 reflected = vec3(0.0);
  for (int i = 0; i < kWaterUpsampleTaps; ++i) {
    reflected += textureLoad(b.reflection, taps.texels[i], 0).rgb * taps.weights[i];
  }
  textureStore(b.shaded, ivec2(pixel), vec4(mix(transmitted, reflected, fresnel), 0.0));
}
