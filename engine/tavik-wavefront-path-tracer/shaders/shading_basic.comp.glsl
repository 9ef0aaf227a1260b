#version 460
// "shading-basic": shades the hits of the input queue. A miss adds the sky
// towards the ray, weighted by the path's throughput, and ends the path. A
// hit adds its material's emission, sends a shadow ray towards the sun (its
// contribution the Lambertian reflection of the sun's radiance, added by the
// shadow pass if nothing blocks it), and continues the path into the output
// queue along a cosine-distributed direction about the hit's normal: the
// throughput takes the base colour, which is the Lambertian weight of that
// sampling. From the third bounce on, with Russian roulette in the settings
// flags, a path survives with the probability of its largest throughput
// channel (at least 1/20) and is reweighted by it. Materials are the scene's
// diffuse-specular records, taken as diffuse.
#include "wavefront_common.glsl"
#include "materials.glsl"
#include "wavefront_geometry.glsl"

struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

struct Bindings {
  WorldGeometry geometry;
  uint mesh[8];
  RawBuffer materials;
  uint lightCdf[6];
  uint lightBvh[5];
  SkySlots sky;
  uint blueNoise[3];
  Constants c;
  uint bounce;
  uint sampleIndex;
  uint sceneToggle;
  Queue rays;
  RawBuffer hits;
  uint isNeuralHit;
  RwRawBuffer rng;
  Queue next;
  RwRawBuffer lastPdf;
  RwRawBuffer pathIor;
  RwRawBuffer shadowPixelMapping;
  RwRawBuffer throughput;
  RwRawBuffer accumulated;
  RwRawBuffer shadowRays;
  RwRawBuffer shadowCounter;
  uint nrc[18];
  uint nrcPathTracing[10];
  uint hashGrid[22];
  uint cacheIndices;
  uint cacheNeeContributions;
  uint selectedRoughness;
  uint water[4];
};
TAVIK_DECLARE_BINDINGS()

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube wavefrontCubeTextures[];
const uint kLinearClampSampler = 3u;
const float kPi = 3.14159265358979;

vec3 skyRadiance(SkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  return textureLod(samplerCube(wavefrontCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                tavik_samplers[kLinearClampSampler]),
                    direction, 0.0)
      .rgb;
}

// An orthonormal basis about the unit vector n (Duff et al.).
mat3 basisAbout(vec3 n) {
  const float s = n.z >= 0.0 ? 1.0 : -1.0;
  const float a = -1.0 / (s + n.z);
  const float d = n.x * n.y * a;
  return mat3(vec3(1.0 + s * n.x * n.x * a, s * d, -s * n.x), vec3(d, s + n.y * n.y * a, -n.y), n);
}

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint slot = threadIndex();
  if (slot >= rawLoad(b.rays.counter, 0u)) return;
  const uint pixel = queuePixel(b.rays, slot);
  const vec3 direction = queueDirection(b.rays, slot);
  const vec3 throughput = unpackRgb9e5(rawLoad(b.throughput, pixel * 4u));
  const float t = uintBitsToFloat(rawLoad(b.hits, slot * kHitBytes));
  if (t < 0.0) {
    addRadiance(b.accumulated, pixel, throughput * skyRadiance(b.sky, direction));
    return;
  }
  const uint part = rawLoad(b.hits, slot * kHitBytes + 4u);
  const vec3 normal = unpackDirection(rawLoad(b.hits, slot * kHitBytes + 8u));
  // A part past the material records shades black: it neither emits nor reflects.
  if (part == kNoPart || !wavefrontHasWord(b.materials, part * kDiffuseSpecularRecordBytes + kDiffuseSpecularRecordBytes - 4u)) return;
  const DiffuseSpecularMaterial m = materialRecordDiffuseSpecular(b.materials, part);
  const vec3 albedo = m.baseColor.rgb;
  addRadiance(b.accumulated, pixel, throughput * m.radiance);

  const vec3 surface = loadVec3(b.rays.positions, slot * 12u) + direction * t + normal * kSurfaceOffset;
  if (handleIsValid(b.sky.diskConstants.handle)) {
    const vec3 toSun = normalize(loadVec3(b.sky.diskConstants, 4u));
    const vec3 sun = loadVec3(b.sky.diskConstants, 16u);
    const float cosine = dot(normal, toSun);
    if (cosine > 0.0 && max(sun.r, max(sun.g, sun.b)) > 0.0) {
      const uint shadow = rawAtomicAdd(b.shadowCounter, 0u, 1u);
      const uint at = shadow * kShadowRayBytes;
      storeVec3(b.shadowRays, at, surface);
      rawStore(b.shadowRays, at + 12u, packDirection(toSun));
      rawStore(b.shadowRays, at + 16u, floatBitsToUint(kRayMaxDistance));
      storeVec3(b.shadowRays, at + 20u, throughput * albedo * (cosine / kPi) * sun);
      rawStore(b.shadowPixelMapping, shadow * 4u, pixel);
    }
  }

  const uint stream = rawLoad(b.rng, pixel * 4u);
  const uint dimension = bounceDimension(b.bounce);
  const float u1 = pcgRandom(pixel, stream, dimension);
  const float u2 = pcgRandom(pixel, stream, dimension + 1u);
  vec3 next = throughput * albedo;
  if ((b.c.w[kWordSettingsFlags] & kRussianRouletteFlag) != 0u && b.bounce >= 2u) {
    const float survival = clamp(max(next.r, max(next.g, next.b)), 0.05, 1.0);
    if (pcgRandom(pixel, stream, dimension + 2u) >= survival) return;
    next /= survival;
  }
  if (max(next.r, max(next.g, next.b)) <= 0.0) return;
  const float r = sqrt(u1);
  const float phi = 2.0 * kPi * u2;
  const float cosine = sqrt(max(1.0 - u1, 0.0));
  const vec3 bounced = normalize(basisAbout(normal) * vec3(r * cos(phi), r * sin(phi), cosine));
  rawStore(b.throughput, pixel * 4u, packRgb9e5(next));
  rawStore(b.lastPdf, pixel * 4u, floatBitsToUint(cosine / kPi));
  const uint nextSlot = rawAtomicAdd(b.next.counter, 0u, 1u);
  storeVec3(b.next.positions, nextSlot * 12u, surface);
  rawStore(b.next.directions, nextSlot * 4u, packDirection(bounced));
  rawStore(b.next.pixelMapping, nextSlot * 4u, pixel);
}
