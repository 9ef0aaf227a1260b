#version 460
// One thread per pixel. Where the water depth holds a surface, the traced
// reflection and the lit scene seen through the water are mixed by Schlick's
// Fresnel term (water's F0 = 0.02) about the shading normal: the geometric
// normal tilted by the tangent-space shading normal (waterTangentFrame). The
// scene seen through the water is what the view ray refracted about the
// shading normal meets: the ray is marched across the frame's depth behind
// the water (refractedMeeting), and the frame's colour and depth are read at
// the texel where it first meets a surface: where it crosses from in front of
// the frame's depth to behind it, and lies behind it there by less than a
// surface's thickness beyond the surface's own slope from texel to texel
// (meets). Where it passes behind a surface by more (under a rock's edge,
// behind a block standing on the bed) it goes on under it. Where the ray
// leaves the frame first or runs out of length, or the surface it meets lies
// above the water's plane (something standing in front of the water, not
// under it), the texel under the pixel stands in. That scene is attenuated by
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
// How far behind the frame's depth a point of the march may lie, beyond the
// surface's own slope there, and still meet that surface: a surface's thickness.
const float kMarchThickness = 0.25;
// The march ends where the water has dimmed its clearest channel below this
// along the view's way alone, or at kMarchReach.
const float kMarchDimmest = 1.0 / 1024.0;
const float kMarchReach = 1000.0;

// Clip-space point `clip` as a continuous pixel position (row 0 at the top) and its reversed depth.
vec3 pixelAndDepth(vec4 clip, uvec2 extent) {
  const vec3 ndc = clip.xyz / clip.w;
  return vec3((ndc.x * 0.5 + 0.5) * float(extent.x), (0.5 - ndc.y * 0.5) * float(extent.y), ndc.z);
}

// The distance along the view axis of a point at reversed depth `depth`.
float viewDepth(CameraGpuConstants camera, float depth) {
  const vec4 view = camera.clipToView * vec4(0.0, 0.0, depth, 1.0);
  return view.z / view.w;
}

// The segment the refracted ray is marched along, in clip space, and the frame it is marched across.
struct March {
  vec4 start;
  vec4 end;
  uvec2 extent;
  ivec2 last;
};

// Whether the point at share `u` of the march's segment lies behind (or on)
// the frame's surface at its texel `texel`; texels whose depth holds nothing
// lie behind no point.
bool passesBehind(Texture sceneDepth, March march, float u, out ivec2 texel) {
  const vec3 at = pixelAndDepth(mix(march.start, march.end, u), march.extent);
  texel = clamp(ivec2(floor(at.xy)), ivec2(0), march.last);
  const float scene = textureLoad(sceneDepth, texel, 0).r;
  return scene > 0.0 && at.z <= scene;
}

// One halving of the bracket from `front` (in front of the frame's surface)
// to `back` (behind it, at texel `met`): its middle becomes the one or the other.
void halve(Texture sceneDepth, March march, inout float front, inout float back, inout ivec2 met) {
  const float u = 0.5 * (front + back);
  ivec2 texel;
  if (passesBehind(sceneDepth, march, u, texel)) {
    back = u;
    met = texel;
  } else {
    front = u;
  }
}

// Whether the point at share `back` of the segment, halved down to just behind
// the frame's surface at `met`, meets that surface rather than passing behind
// it: it lies behind it along the view axis by at most kMarchThickness more
// than twice the depth the frame's surface changes by from `met` to the next
// texel on along the march (`onward`). At a surface the ray crosses, what is
// left behind after the halvings is at most the one texel's step of the
// surface's depth, which its neighbour's step measures (large on a bed seen
// at a grazing angle); at the edge of a surface the ray passes behind, the gap
// is the distance from the ray to the edge, which the surface's own slope
// beyond the edge does not cover.
bool meets(CameraGpuConstants camera, Texture sceneDepth, March march, float back, ivec2 met, ivec2 onward) {
  const float ray = viewDepth(camera, pixelAndDepth(mix(march.start, march.end, back), march.extent).z);
  const float surface = viewDepth(camera, textureLoad(sceneDepth, met, 0).r);
  const float next = textureLoad(sceneDepth, clamp(met + onward, ivec2(0), march.last), 0).r;
  const float slope = next > 0.0 ? abs(viewDepth(camera, next) - surface) : 0.0;
  return ray - surface <= kMarchThickness + 2.0 * slope;
}

// Whether the ray from `origin` along `direction`, up to `reach` long, meets
// the frame's surface at some texel on screen; `met` is the first such texel.
// The march steps evenly across the screen (the projection of the segment,
// clipped to the frame and to points in front of the eye); where a step
// passes behind the frame's surface after one in front of it, the step that
// crossed is halved and the crossing meets the surface or passes behind it
// (meets). A ray that passed behind a surface is not halved again until a
// step is in front of the frame's surface again (it lies under what the frame
// shows there); texels whose depth holds nothing never stop it.
bool refractedMeeting(CameraGpuConstants camera, Texture sceneDepth, uvec2 extent, vec3 origin, vec3 direction,
                      float reach, out ivec2 met) {
  met = ivec2(0);
  March march;
  march.start = camera.worldToClip * vec4(origin, 1.0);
  march.end = camera.worldToClip * vec4(origin + direction * reach, 1.0);
  march.extent = extent;
  march.last = ivec2(extent) - 1;
  if (march.start.w <= 0.0) return false;
  // Keep the far end in front of the eye: no nearer than half the start's distance.
  if (march.end.w < 0.5 * march.start.w) {
    march.end = mix(march.start, march.end, 0.5 * march.start.w / (march.start.w - march.end.w));
  }
  const vec2 from = pixelAndDepth(march.start, extent).xy;
  const vec2 to = pixelAndDepth(march.end, extent).xy;
  // The share of the screen-space segment that lies on screen.
  float onScreen = 1.0;
  for (int axis = 0; axis < 2; ++axis) {
    const float size = float(extent[axis]);
    if (to[axis] < 0.0) onScreen = min(onScreen, from[axis] / (from[axis] - to[axis]));
    if (to[axis] > size) onScreen = min(onScreen, (size - from[axis]) / (to[axis] - from[axis]));
  }
  onScreen = clamp(onScreen, 0.0, 1.0);
  const int steps = clamp(int(ceil(length(to - from) * onScreen / kMarchStride)), 1, kMarchSteps);
  // The next texel on along the march's way across the screen.
  const vec2 across = to - from;
  const ivec2 onward = ivec2(round(1.5 * across / max(length(across), 1e-6)));
  // Screen fraction s of the segment is the share u = s·w0 / (w1 − s·(w1 − w0)) of its length.
  const float w0 = march.start.w, w1 = march.end.w;
  // The last step in front of the frame's surface, and whether it was the one before this.
  float front = 0.0;
  bool inFront = true;
  for (int i = 1; i <= steps; ++i) {
    const float s = onScreen * float(i) / float(steps);
    const float u = s * w0 / (w1 - s * (w1 - w0));
    ivec2 texel;
    if (!passesBehind(sceneDepth, march, u, texel)) {
      front = u;
      inFront = true;
      continue;
    }
    // Still behind the surface an earlier step passed behind.
    if (!inFront) continue;
    inFront = false;
    float ahead = front, back = u;
    met = texel;
    for (int h = 0; h < kMarchHalvings; ++h) halve(sceneDepth, march, ahead, back, met);
    if (meets(camera, sceneDepth, march, back, met, onward)) return true;
  }
  return false;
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
