// The tracing pass's bindings and what the inline and the pipeline kernels
// share around the ray: one reflection ray per traced pixel, from the water
// surface of the full-resolution pixel at (x, y) << shift, the view mirrored
// about the shading normal (the geometric normal tilted by the tangent-space
// shading normal, waterTangentFrame), so the reflection shows the waves of
// the water's normal map. A mirrored ray that would leave below the surface's
// plane, or within a hair above it, is bent back above the surface (see
// waterReflection). A hit reflects the lit scene where the hit point lies on
// screen (the nearest screen edge when it lies outside), a miss reflects the
// sky. With the trace-scene flag off, every ray reflects the sky.
#ifndef WATER_TRACING_GLSL
#define WATER_TRACING_GLSL

#include "water.glsl"
#include "ray_masks.glsl"

struct Bindings {
  CameraGpuConstants camera;
  uint width;
  uint height;
  uint traceWidth;
  uint traceHeight;
  uint frameValue;
  uint shift;
  uint traceScene;
  Tlas tlas;
  uint scene[1];
  uint world[8];
  uint mesh[8];
  SkySlots sky;
  Texture waterVisibility;
  Texture waterDepth;
  Texture geometricNormals;
  Texture previousVisibility;
  Texture sceneColor;
  Texture sunShadow;
  uint clipmapCache[14];
  uint hashGridCache[22];
  RwTexture reflection;
  RwTexture hitT;
  // After the pass's fixed bindings: "Water shading normals TS".
  Texture shadingNormals;
};
TAVIK_DECLARE_BINDINGS()

// Reflection rays start this far off the surface, so they do not hit the water itself.
const float kRayOffset = 1e-3;
// Nor do they meet any water (the instance mask bit 3 of its category) on
// their way: a wave in their path would show the lit scene at its place on
// screen, which there is the ground under the water, not the water.
const uint kReflectionCullMask = 0xFFu & ~kWaterInstanceMask;
const float kRayMaxT = 10000.0;
// Stored as the hit distance of a miss and of a pixel without water.
const float kNoHit = -1.0;
// The least height over the surface's plane (the sine of the elevation) of a reflection ray.
const float kMinReflectionHeight = 0.01;

struct WaterRay {
  bool water;
  bool traced;  // false: the sky alone
  vec3 origin;
  vec3 direction;
};

// View direction `view` mirrored about shading normal `shading`, kept above
// the surface whose plane's normal on the viewer's side is `up`. A wave's
// facet tilted far from the plane mirrors a grazing view below it; such a ray
// would run into the water body, where the light would in truth meet the
// next wave and leave again. It is taken as mirrored once more by the mean
// surface (its height over the plane negated), and no ray leaves lower than
// kMinReflectionHeight, so none skims along the surface either.
vec3 waterReflection(vec3 view, vec3 shading, vec3 up) {
  const vec3 r = reflect(view, shading);
  const float height = dot(r, up);
  if (height >= kMinReflectionHeight) return r;
  // The part along the plane is kept; its length and kMinReflectionHeight keep the sum away from zero.
  return normalize(r - up * height + up * max(-height, kMinReflectionHeight));
}

WaterRay waterRay(Bindings b, uvec2 tracePixel) {
  WaterRay ray;
  uvec2 pixel = min(tracePixel << b.shift, uvec2(b.width, b.height) - 1u);
  ray.water = waterCovers(b.waterVisibility, ivec2(pixel));
  ray.traced = ray.water && b.traceScene != 0u;
  float depth = textureLoad(b.waterDepth, ivec2(pixel), 0).r;
  vec3 surface = worldPosition(b.camera, pixel, uvec2(b.width, b.height), depth);
  vec3 geometric = decodeNormal(textureLoad(b.geometricNormals, ivec2(pixel), 0).xy);
  vec3 shading = waterShadingNormal(b.shadingNormals, ivec2(pixel), geometric);
  vec3 view = normalize(surface - b.camera.position);
  // The side of the surface the camera is on; the mirror does not depend on the normal's sign.
  vec3 up = dot(view, geometric) <= 0.0 ? geometric : -geometric;
  ray.direction = waterReflection(view, shading, up);
  ray.origin = surface + up * kRayOffset;
  return ray;
}

// The lit scene at the screen position of a world point.
vec3 sceneAt(Bindings b, vec3 point) {
  vec4 clip = b.camera.worldToClip * vec4(point, 1.0);
  vec2 ndc = clip.xy / max(abs(clip.w), 1e-6) * sign(clip.w);
  vec2 uv = clamp(vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5), 0.0, 1.0);
  ivec2 pixel = ivec2(min(uv * vec2(b.width, b.height), vec2(b.width, b.height) - 1.0));
  return textureLoad(b.sceneColor, pixel, 0).rgb;
}

// `t` is the hit distance, negative for a miss.
void storeReflection(Bindings b, uvec2 tracePixel, WaterRay ray, float t) {
  vec3 color = vec3(0.0);
  if (ray.water) color = t >= 0.0 ? sceneAt(b, ray.origin + ray.direction * t) : skyRadiance(b.sky, ray.direction);
  textureStore(b.reflection, ivec2(tracePixel), vec4(color, 0.0));
#ifdef MAX_QUALITY
  textureStore(b.hitT, ivec2(tracePixel), vec4(ray.water ? t : kNoHit, 0.0, 0.0, 0.0));
#endif
}

#endif  // WATER_TRACING_GLSL
