// What the water kernels share: whether the water visibility buffer covers a
// pixel, the frame in which the tangent-space shading normal is given, the
// world position of a pixel from its reversed depth, and the sky seen in a
// direction. The camera record and the octahedral normal encoding of the
// normal textures are the G-buffer's (gbuffer_common.glsl).
#ifndef WATER_GLSL
#define WATER_GLSL

#include "bindless.glsl"
#include "gbuffer_common.glsl"
#include "vbuffer_layout.glsl"

// The six slots of the sky, in its binding order.
struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

// Linear filtering, clamped at the edges.
const uint kLinearClampSampler = 3u;

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube waterCubeTextures[];

// Whether the water visibility buffer holds a surface at `pixel`.
bool waterCovers(Texture visibility, ivec2 pixel) {
  return vbuffer_decode(textureLoadUint(visibility, pixel, 0)).covered;
}

// The tangent frame about a geometric normal in which the shading normal is
// stored: the tangent is horizontal (world x where the normal is vertical).
// A shading normal n is stored as (dot(n, t), dot(n, b)) / dot(n, g), so that it is
// normalize(g + t * ts.x + b * ts.y) again; (0, 0) is the geometric normal.
void waterTangentFrame(vec3 geometric, out vec3 tangent, out vec3 bitangent) {
  tangent = normalize(abs(geometric.y) < 0.999 ? cross(geometric, vec3(0.0, 1.0, 0.0)) : vec3(1.0, 0.0, 0.0));
  bitangent = cross(geometric, tangent);
}

// The world-space shading normal stored at `pixel` about the geometric normal `geometric` stored there.
vec3 waterShadingNormal(Texture shadingNormals, ivec2 pixel, vec3 geometric) {
  vec3 tangent;
  vec3 bitangent;
  waterTangentFrame(geometric, tangent, bitangent);
  const vec2 tilt = textureLoad(shadingNormals, pixel, 0).xy;
  return normalize(geometric + tangent * tilt.x + bitangent * tilt.y);
}

// The clip-space position of pixel `pixel`'s centre at `depth`; row 0 is the top of the image.
vec2 pixelNdc(uvec2 pixel, uvec2 extent) {
  vec2 uv = (vec2(pixel) + 0.5) / vec2(extent);
  return vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
}
vec3 worldPosition(CameraGpuConstants camera, uvec2 pixel, uvec2 extent, float depth) {
  vec4 p = camera.clipToWorld * vec4(pixelNdc(pixel, extent), depth, 1.0);
  return p.xyz / p.w;
}

// The sky's radiance towards `direction`: its cubemap, black while it has none.
vec3 skyRadiance(SkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  return textureLod(samplerCube(waterCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                tavik_samplers[kLinearClampSampler]),
                    direction, 0.0)
      .rgb;
}

#endif  // WATER_GLSL
