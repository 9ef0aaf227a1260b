#version 460
// Direct sun lighting of one neural BTF material's pixels (one dispatch per
// material, sized by its indirect arguments): thread t shades bucket entry
// offset + t. The surface comes from texture B (world position, texture
// coordinate u) and texture C (shading normal, texture coordinate v); texture
// D is not read.
//
// Per pixel, with v the direction to the eye and l the direction to the sun:
//   offset network input: the offset grid's level-0 texel at uv (4 values), v
//   uv' = uv + the offset network's first two outputs
//   main network input: the main grid's level-0 texel at uv' (4 values), l, v
//   lighting = max(main outputs 0-2, 0) * sun radiance * max(dot(n, l), 0),
//              0 when a ray toward the sun hits anything
//   albedo = the albedo texel at uv'
// Inputs past a network's width are dropped, missing ones are zero. Grids are
// read at the nearest texel of the wrapped coordinate.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "neubtf.glsl"
#include "neubtf_buckets.glsl"

struct Bindings {
  NeuBtfBindings material;
  uint sky[6];
  Tlas tlas;
  uint mesh[8];
  // The frame constant block: eight matrices, the camera position. Scalars
  // only: the block does not start at a 16-byte boundary.
  float cameraMatrices[128];
  float cameraPosition[3];
  float cameraZero;
  // The light record: direction toward the sun, its radiance, three unused words.
  float sunDirection[3];
  float sunRadiance[3];
  float sunUnused[3];
  uint width;
  uint height;
  uint materialIndex;
  float offsetOmega;
  RawBuffer bucketOffsets;
  RawBuffer bucketCounts;
  RawBuffer buckets;
  Texture materialSlots;  // texture A
  Texture positions;      // texture B
  Texture normals;        // texture C
  Texture extra;          // texture D, may be empty
  RwTexture lighting;     // "Sun Direct Lighting"
  RwTexture albedo;       // "Albedo buffer"
};
TAVIK_DECLARE_BINDINGS()

// Shadow rays start this far off the surface along the normal.
const float kShadowRayOffset = 1e-3;
const float kShadowRayMaxT = 10000.0;

layout(local_size_x = NEUBTF_SHADING_GROUP_SIZE) in;

ivec2 nearestTexel(Texture grid, vec2 uv) {
  const ivec2 size = textureSize(grid, 0);
  return clamp(ivec2(floor(fract(uv) * vec2(size))), ivec2(0), size - 1);
}

bool sunVisible(Tlas tlas, vec3 origin, vec3 direction) {
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(tlas), gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT, 0xFF,
                        origin, 0.0, direction, kShadowRayMaxT);
  while (rayQueryProceedEXT(query)) {
  }
  return rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT;
}

void main() {
  Bindings b = loadBindings();
  const uint t = gl_GlobalInvocationID.x;
  if (t >= rawLoad(b.bucketCounts, b.materialIndex * 4u)) return;
  const uvec2 pixel = neubtfUnpackPixel(rawLoad(b.buckets, (rawLoad(b.bucketOffsets, b.materialIndex * 4u) + t) * 4u));
  if (any(greaterThanEqual(pixel, uvec2(b.width, b.height)))) return;

  const vec4 positionU = textureLoad(b.positions, ivec2(pixel), 0);
  const vec4 normalV = textureLoad(b.normals, ivec2(pixel), 0);
  const vec3 position = positionU.xyz;
  const vec3 normal = normalize(normalV.xyz);
  const vec2 uv = vec2(positionU.w, normalV.w);
  const vec3 eye = vec3(b.cameraPosition[0], b.cameraPosition[1], b.cameraPosition[2]);
  const vec3 toEye = normalize(eye - position);
  const vec3 toSun = normalize(vec3(b.sunDirection[0], b.sunDirection[1], b.sunDirection[2]));
  const vec3 sunRadiance = vec3(b.sunRadiance[0], b.sunRadiance[1], b.sunRadiance[2]);

  const uvec3 offsetWidths = neubtfNetworkWidths(b.material.offsetNetwork);
  const uvec3 mainWidths = neubtfNetworkWidths(b.material.mainNetwork);
  float x[NEUBTF_MAX_WIDTH];
  float y[NEUBTF_MAX_WIDTH];
  float offsetIn[7];
  const vec4 offsetFeatures = textureLoad(b.material.offsetInput, nearestTexel(b.material.offsetInput, uv), 0);
  offsetIn = float[7](offsetFeatures.x, offsetFeatures.y, offsetFeatures.z, offsetFeatures.w, toEye.x, toEye.y, toEye.z);
  for (uint k = 0u; k < NEUBTF_MAX_WIDTH; ++k) x[k] = k < min(offsetWidths.x, 7u) ? offsetIn[k] : 0.0;
  neubtfEvaluateSiren(b.material.offsetNetwork, offsetWidths, b.offsetOmega, x, y);
  const vec2 shifted = uv + vec2(offsetWidths.y > 0u ? y[0] : 0.0, offsetWidths.y > 1u ? y[1] : 0.0);

  float mainIn[10];
  const vec4 mainFeatures = textureLoad(b.material.mainInput, nearestTexel(b.material.mainInput, shifted), 0);
  mainIn = float[10](mainFeatures.x, mainFeatures.y, mainFeatures.z, mainFeatures.w, toSun.x, toSun.y, toSun.z, toEye.x,
                     toEye.y, toEye.z);
  for (uint k = 0u; k < NEUBTF_MAX_WIDTH; ++k) x[k] = k < min(mainWidths.x, 10u) ? mainIn[k] : 0.0;
  neubtfEvaluateSiren(b.material.mainNetwork, mainWidths, neubtfLoad(b.material.mainOmega, 0u), x, y);
  vec3 response = vec3(0.0);
  for (uint k = 0u; k < min(mainWidths.y, 3u); ++k) response[k] = max(y[k], 0.0);

  const float cosine = max(dot(normal, toSun), 0.0);
  const bool lit = cosine > 0.0 && sunVisible(b.tlas, position + normal * kShadowRayOffset, toSun);
  const vec3 lighting = lit ? response * sunRadiance * cosine : vec3(0.0);
  textureStore(b.lighting, ivec2(pixel), vec4(lighting, 1.0));
  textureStore(b.albedo, ivec2(pixel), textureLoad(b.material.albedo, nearestTexel(b.material.albedo, shifted), 0));
}
