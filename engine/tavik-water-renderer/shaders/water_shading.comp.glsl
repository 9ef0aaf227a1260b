#version 460
// One thread per pixel. Where the water depth holds a surface, the traced
// reflection and the lit scene seen through the water are mixed by Schlick's
// Fresnel term (water's F0 = 0.02) about the shading normal: the geometric
// normal tilted by the tangent-space shading normal (waterTangentFrame). The
// scene seen through the water is attenuated by colour^(length / distance),
// the length the refracted view ray travels under the surface: the depth
// below the water's plane of the frame's surface behind the water pixel,
// over cos θt; and the light lighting that surface came down through the
// water, so it is also dimmed over that depth along the sun's ray, over the
// sun's cosine to the water's normal (the path tracers' sun rays, straight
// to the sun; at least kMinSunCosine). Where the frame's depth holds nothing
// behind the water, the view ray crosses a layer as deep as the
// transmittance distance and nothing more. Pixels without
// water keep the scene colour. A reflection traced at
// half resolution reaches the full one by a joint-bilateral upsample over the
// water's depth (depth_aware_upsample.glsl).
#include "water.glsl"
#include "depth_aware_upsample.glsl"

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

void main() {
  Bindings b = loadBindings();
  uvec2 pixel = gl_GlobalInvocationID.xy;
  uvec2 extent = uvec2(b.width, b.height);
  if (any(greaterThanEqual(pixel, extent))) return;
  vec3 scene = textureLoad(b.sceneColor, ivec2(pixel), 0).rgb;
  float depth = textureLoad(b.waterDepth, ivec2(pixel), 0).r;
  if (depth <= 0.0) {
    textureStore(b.shaded, ivec2(pixel), vec4(scene, 0.0));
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
  // The length of water the light crosses, over the distance its colour holds at.
  float crossed = 1.0 / cosT;
  const float behind = textureLoad(b.sceneDepth, ivec2(pixel), 0).r;
  if (behind > 0.0 && behind < depth) {
    const float below = max(dot(surface - worldPosition(b.camera, pixel, extent, behind), geometric), 0.0);
    const vec3 toSun = uintBitsToFloat(uvec3(rawLoad(b.sky.diskConstants, 4u), rawLoad(b.sky.diskConstants, 8u),
                                             rawLoad(b.sky.diskConstants, 12u)));
    const float cosSun = max(dot(toSun, geometric) * inversesqrt(max(dot(toSun, toSun), 1e-12)), kMinSunCosine);
    crossed = below * (1.0 / cosT + 1.0 / cosSun) / distance;
  }
  vec3 transmitted = scene * pow(max(color, vec3(0.0)), vec3(crossed));

  // Traced pixel t stands for full pixel t << shift, the shift 0 or 1.
  const uvec2 reflectionSize = uvec2(textureSize(b.reflection, 0));
  const uint ratio = reflectionSize.x < extent.x ? 2u : 1u;
  const UpsampleTaps taps = depthAwareTaps(b.waterDepth, pixel, depth, extent, reflectionSize, ratio);
  vec3 reflected = vec3(0.0);
  for (int i = 0; i < 4; ++i) reflected += textureLoad(b.reflection, taps.texels[i], 0).rgb * taps.weights[i];
  textureStore(b.shaded, ivec2(pixel), vec4(mix(transmitted, reflected, fresnel), 0.0));
}
