// How a path's vertex scatters light, shared by the wavefront kernels and the
// pipeline tracer: the hit's material read as a surface (layered records by
// the model the raster passes evaluate: a Lambertian base under an optional
// GGX coat, a GGX reflector, or a dielectric interface that reflects and
// refracts by Fresnel's law; diffuse-specular records as Lambertian), the
// next direction drawn by importance, and the weights of the sun's and the
// emissive lights' samples.
//
// Light sampling and the surface's own rays share the work as multiple
// importance sampling does:
// - the sun is a disk of the angular radius its record gives: its shadow ray
//   aims at a point drawn uniformly on the disk, and a continuation ray that
//   escapes into the disk brings its radiance back; both are weighted by the
//   power heuristic (a disk of radius 0 is a direction only its shadow ray
//   finds);
// - emissive triangles are sampled for the Lambertian lobe and for GGX lobes
//   at least kPtNarrowAlpha wide; the light a narrower lobe or a dielectric
//   interface sees is what its own ray hits. The continuation's pdf is stored
//   negative when its hit's emission counts.
//
// The lobe a continuation takes is drawn by probability and its weight is
// that lobe's reflectance over its pdf and its probability, so each lobe is
// estimated on its own. Random dimensions at bounce b: bounceDimension(b)
// and the next one for the direction, the one after for Russian roulette,
// lobeDimension(b) for the lobe and sunDimension(b) and the next for the
// point on the sun.
#ifndef PATH_TRACING_SURFACE_GLSL
#define PATH_TRACING_SURFACE_GLSL

#include "path_tracing_geometry.glsl"
#include "path_tracing_water.glsl"

vec2 materialPreintegratedFg(float cosTheta, float roughness) { return materialFittedFg(cosTheta, roughness); }

uint lobeDimension(uint bounce) { return 512u + bounce; }
uint sunDimension(uint bounce) { return 768u + 2u * bounce; }

// The layered record's flag of the lake's material, whose normal map is the
// procedural wave map laid out in world units.
const uint kPtWaterFlag = 0x20u;
const float kPtWaterIor = 1.333;
// A dielectric interface whose record names no index of refraction.
const float kPtDefaultIor = 1.5;
// World units one tile of the water's normal map spans, as the raster water pass lays it.
const float kPtWaterMapTile = 32.0;
const uint kPtWaterMapSampler = 2u;
const float kPtNarrowAlpha = 0.1;
// The least chance of either side of a dielectric interface.
const float kPtLeastReflectionChance = 0.3;
// The magnitude of a stored pdf for a continuation whose vertex sent no ray to the sun.
const float kPtNoSunSample = 1.0e30;

struct PtSurface {
  vec3 normal;  // the shading normal, on the side the ray came from
  vec3 diffuse;
  vec3 f0;      // of the GGX lobe; black without one
  float alpha;  // the GGX lobe's width
  // The diffuse part lies under a dielectric coat of this F0 and roughness,
  // whose reflectance it loses on the way in and out; 0 without a coat.
  float coatF0;
  float coatRoughness;
  bool transmissive;
  bool thin;  // a sheet: what passes goes on unbent
  float ior;  // of the medium behind a transmissive interface
  vec3 tint;  // the colour of what passes
  vec3 emission;
};

// The tangent frame of the water's normal map about an upward normal: the
// tangent horizontal, as water.glsl's frame.
void ptWaterFrame(vec3 up, out vec3 tangent, out vec3 bitangent) {
  tangent = normalize(abs(up.y) < 0.999 ? cross(up, vec3(0.0, 1.0, 0.0)) : vec3(1.0, 0.0, 0.0));
  bitangent = cross(up, tangent);
}

// The water's normal map `ref` at world point `point` about the geometric
// normal `geometric` (facing the ray), its level picked by the ray's
// footprint on the surface in world units (0: the finest level).
vec3 ptWaterNormal(uint ref, vec3 point, vec3 geometric, float footprint) {
  if (!materialHasTexture(ref) || materialTextureIsVirtual(ref)) return geometric;
  // The map is laid over the side facing up; seen from below, its normal turns over.
  const float side = geometric.y < 0.0 ? -1.0 : 1.0;
  const vec3 up = geometric * side;
  vec3 tangent;
  vec3 bitangent;
  ptWaterFrame(up, tangent, bitangent);
  const uint index = materialTextureIndex(ref);
  const float size = float(textureSize(tavik_textures2D[nonuniformEXT(index)], 0).x);
  const float level = log2(max(footprint * size / kPtWaterMapTile, 1.0));
  const vec2 uv = vec2(dot(point, tangent), dot(point, bitangent)) / kPtWaterMapTile;
  const vec3 ts = materialTangentNormal(
      textureLod(sampler2D(tavik_textures2D[nonuniformEXT(index)], tavik_samplers[kPtWaterMapSampler]), uv, level));
  const vec3 bent = tangent * ts.x + bitangent * ts.y + up * ts.z;
  if (!(dot(bent, bent) > 1e-12)) return geometric;
  return normalize(bent) * side;
}

PtSurface ptBlankSurface(vec3 geometric) {
  PtSurface s;
  s.normal = geometric;
  s.diffuse = vec3(0.0);
  s.f0 = vec3(0.0);
  s.alpha = 1.0;
  s.coatF0 = 0.0;
  s.coatRoughness = 1.0;
  s.transmissive = false;
  s.thin = false;
  s.ior = 1.0;
  s.tint = vec3(1.0);
  s.emission = vec3(0.0);
  return s;
}

// Mesh part `part`'s material at a hit on the world point `point` of
// geometric normal `geometric` (facing the ray), its maps read at `h`. The
// surface is shaded about `shading`, the interpolated vertex normal on the
// side of `geometric` (triangleShadingNormal), as the raster passes shade it;
// the water about its wave normals. `footprint` is the ray's footprint in
// world units (ptFootprint). False as diffuseMaterial is: such a hit shades
// black.
bool ptReadSurface(RawBuffer materials, uint model, uint part, HitTexCoord h, vec3 point, vec3 geometric,
                   vec3 shading, float footprint, out PtSurface s) {
  s = ptBlankSurface(shading);
  h.footprint = footprint * h.scale;
  if (model != kPathTracingModelWeidlichWilkie) return diffuseMaterial(materials, model, part, h, s.diffuse, s.emission);
  if (part == kNoPart) return false;
  if (!ptHasWord(materials, part * kWeidlichWilkieRecordBytes + kWeidlichWilkieRecordBytes - 4u)) return false;
  WeidlichWilkieMaterial m = materialRecordWeidlichWilkie(materials, part);
  s.emission = m.radiance;
  const uint count = min(m.layerCount, 4u);
  if (count == 0u) return true;
  for (uint i = 0u; i < count; ++i) {
    if (m.layers[i].hasBaseColorTexture) m.layers[i].baseColor *= ptMappedColor(m.layers[i].baseColorTexture, h);
    if (m.layers[i].hasRoughnessTexture) m.layers[i].roughness *= ptMappedColor(m.layers[i].roughnessTexture, h).g;
  }
  const WeidlichWilkieLayer base = m.layers[0];
  const uint type = m.layerTypes[0];
  const float eta = max(base.ior, 1.0) / max(base.farIor, 1.0);
  if (type == kLayerLambertianDiffuse || type == kLayerSkin) {
    s.diffuse = base.baseColor;
    if (count > 1u) {
      const WeidlichWilkieLayer coat = m.layers[count - 1u];
      s.coatF0 = materialDielectricF0(max(coat.ior, 1.0) / max(coat.farIor, 1.0));
      s.coatRoughness = coat.roughness;
      s.f0 = vec3(s.coatF0);
      s.alpha = materialGgxAlpha(coat.roughness);
    }
  } else if (type == kLayerGgxSpecularTransmission) {
    const bool water = (m.flags & kPtWaterFlag) != 0u;
    s.transmissive = true;
    s.thin = !water;
    s.ior = water ? kPtWaterIor : (eta > 1.0 ? eta : kPtDefaultIor);
    // Water takes its colour over the distance light travels in it
    // (ptWaterPassed), not once where light enters.
    s.tint = water ? vec3(1.0) : base.baseColor;
    s.alpha = materialGgxAlpha(base.roughness);
    if (water && m.hasNormalTexture) s.normal = ptWaterNormal(m.normalTexture, point, geometric, footprint);
  } else {
    s.f0 = base.isConductor ? base.baseColor : vec3(materialDielectricF0(eta));
    s.alpha = materialGgxAlpha(base.roughness);
  }
  return true;
}

// What the surface reflects, as the radiance caches take a vertex's albedo.
vec3 ptReflectance(PtSurface s) { return min(s.diffuse + s.f0 + (s.transmissive ? s.tint : vec3(0.0)), vec3(1.0)); }

float ptLuminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// The shading normal, or the geometric one where the viewer sees the shading
// normal's back.
vec3 ptShadingNormal(PtSurface s, vec3 geometric, vec3 v) { return dot(s.normal, v) > 1e-3 ? s.normal : geometric; }

// The chance that a reflecting surface's continuation takes its GGX lobe.
float ptSpecularChance(PtSurface s, float nv) {
  if (max(s.f0.r, max(s.f0.g, s.f0.b)) <= 0.0) return 0.0;
  if (max(s.diffuse.r, max(s.diffuse.g, s.diffuse.b)) <= 0.0) return 1.0;
  const float specular = ptLuminance(materialFresnelSchlick(s.f0, nv));
  return clamp(specular / (specular + ptLuminance(s.diffuse) * (1.0 - specular)), 0.1, 0.9);
}

// The share of the diffuse part's light that passes its coat in and out.
float ptCoatPassed(PtSurface s, float nv, float nl) {
  if (s.coatF0 <= 0.0) return 1.0;
  return (1.0 - materialDirectionalAlbedo(s.coatF0, nv, s.coatRoughness)) *
         (1.0 - materialDirectionalAlbedo(s.coatF0, nl, s.coatRoughness));
}

float ptGgxG1(float c, float alpha) { return 1.0 / (1.0 + materialSmithLambda(c, alpha)); }

// GGX's pdf of reflecting v into l by a microfacet normal drawn from its
// distribution of visible normals: D(h) G1(v) / (4 n·v).
float ptGgxReflectionPdf(vec3 n, vec3 v, vec3 l, float alpha) {
  const vec3 h = normalize(v + l);
  const vec3 nxh = cross(n, h);
  const float nv = dot(n, v);
  return materialGgxDistribution(max(dot(n, h), 0.0), dot(nxh, nxh), alpha) * ptGgxG1(nv, alpha) / (4.0 * nv);
}

// A microfacet normal drawn from GGX's distribution of the normals visible
// from `v` (Heitz 2018), about `n`.
vec3 ptSampleGgxNormal(vec3 n, vec3 v, float alpha, vec2 u) {
  const mat3 frame = basisAbout(n);
  return frame * sampleVisibleNormal(transpose(frame) * v, alpha, u);
}

// Fresnel's reflectance of a dielectric interface for light at cos θ to the
// normal, `eta` the index on the incoming side over the far side's; 1 past
// total internal reflection.
float ptFresnelDielectric(float cosI, float eta) {
  const float sinT2 = eta * eta * max(1.0 - cosI * cosI, 0.0);
  if (sinT2 >= 1.0) return 1.0;
  const float cosT = sqrt(1.0 - sinT2);
  const float rs = (eta * cosI - cosT) / (eta * cosI + cosT);
  const float rp = (cosI - eta * cosT) / (cosI + eta * cosT);
  return 0.5 * (rs * rs + rp * rp);
}

float ptPowerHeuristic(float chosen, float other) {
  const float a = chosen * chosen;
  return a / (a + other * other);
}

// What the surface sends towards v of the light arriving from l, per unit of
// irradiance, the cosine included, weighted against the surface's own rays:
// `lightPdf` is the light sample's pdf per solid angle (0 for a direction
// only the light's sample finds); with `emissive`, lobes too narrow for
// light samples leave the light to their rays. Interfaces take no light samples.
vec3 ptLightResponse(PtSurface s, vec3 geometric, vec3 v, vec3 l, float lightPdf, bool emissive) {
  if (s.transmissive || dot(geometric, l) <= 0.0) return vec3(0.0);
  const vec3 n = ptShadingNormal(s, geometric, v);
  const float nv = dot(n, v);
  const float nl = dot(n, l);
  if (nv <= 0.0 || nl <= 0.0) return vec3(0.0);
  const float chance = ptSpecularChance(s, nv);
  vec3 result = vec3(0.0);
  if (chance < 1.0) {
    const float pdf = (1.0 - chance) * nl / kPi;
    const float weight = lightPdf > 0.0 ? ptPowerHeuristic(lightPdf, pdf) : 1.0;
    result += s.diffuse * (nl / kPi * ptCoatPassed(s, nv, nl) * weight);
  }
  if (chance > 0.0 && !(emissive && s.alpha < kPtNarrowAlpha)) {
    const float pdf = chance * ptGgxReflectionPdf(n, v, l, s.alpha);
    const float weight = lightPdf > 0.0 ? ptPowerHeuristic(lightPdf, pdf) : 1.0;
    result += materialGgxReflection(s.f0, s.alpha, n, v, l, nv, nl) * weight;
  }
  return result;
}

struct PathContinuation {
  bool alive;
  vec3 throughput;
  vec3 direction;
  // The pdf of the direction times the lobe's chance; negative when the
  // emission its ray meets counts, kPtNoSunSample in magnitude when the
  // vertex sent no ray to the sun.
  float pdf;
  bool through;  // the ray passed into the surface: it starts on the far side
  float mediumIor;
};

// The path's next direction from a hit whose viewer lies along v, the path
// in a medium of index `mediumIor`. From the third bounce on, with Russian
// roulette in `flags`, the path survives with the probability of its
// largest throughput channel (at least 1/20) and is reweighted by it. A path
// whose throughput is black, or whose direction leaves on the wrong side of
// the surface, ends.
PathContinuation ptContinuePath(PtSurface s, vec3 geometric, vec3 v, float mediumIor, uint pixel, uint stream,
                                uint bounce, uint flags, vec3 throughput) {
  PathContinuation next;
  next.alive = false;
  next.direction = vec3(0.0);
  next.pdf = 0.0;
  next.through = false;
  next.mediumIor = mediumIor;
  next.throughput = vec3(0.0);
  const uint dimension = bounceDimension(bounce);
  const vec2 u = vec2(pcgRandom(pixel, stream, dimension), pcgRandom(pixel, stream, dimension + 1u));
  const vec3 n = ptShadingNormal(s, geometric, v);
  const float nv = dot(n, v);
  vec3 weight = vec3(0.0);
  if (s.transmissive) {
    const vec3 m = ptSampleGgxNormal(n, v, s.alpha, u);
    const float vm = dot(v, m);
    // Air on both sides of a sheet; else the path leaves the medium it is in.
    const bool entering = s.thin || mediumIor <= 1.0;
    const float eta = s.thin ? 1.0 / s.ior : (entering ? 1.0 / s.ior : mediumIor);
    const float fresnel = vm > 0.0 ? ptFresnelDielectric(vm, eta) : 1.0;
    const float g1 = ptGgxG1(nv, s.alpha);
    // Reflection is drawn with a chance near Fresnel's but kept from either
    // end, so that a view where the sky's reflection and a dark ground seen
    // through carry alike does not show as specks of the one over the other.
    const float chance = fresnel >= 1.0 ? 1.0 : clamp(fresnel, kPtLeastReflectionChance, 1.0 - kPtLeastReflectionChance);
    if (pcgRandom(pixel, stream, lobeDimension(bounce)) < chance) {
      next.direction = reflect(-v, m);
      next.pdf = -kPtNoSunSample;
      const float nl = dot(n, next.direction);
      if (nl <= 0.0 || dot(geometric, next.direction) <= 0.0) return next;
      weight = vec3(materialSmithG2(nv, nl, s.alpha) / g1 * (fresnel / chance));
    } else {
      next.through = true;
      next.pdf = -kPtNoSunSample;
      const float passed = (1.0 - fresnel) / (1.0 - chance);
      if (s.thin) {
        next.direction = -v;
        weight = s.tint * passed;
      } else {
        next.direction = refract(-v, m, eta);
        const float nl = -dot(n, next.direction);
        if (nl <= 0.0 || dot(geometric, next.direction) >= 0.0) return next;
        weight = vec3(materialSmithG2(nv, nl, s.alpha) / g1 * passed) * (entering ? s.tint : vec3(1.0));
        next.mediumIor = entering ? s.ior : 1.0;
      }
    }
  } else {
    const float chance = ptSpecularChance(s, nv);
    if (chance > 0.0 && (chance >= 1.0 || pcgRandom(pixel, stream, lobeDimension(bounce)) < chance)) {
      next.direction = reflect(-v, ptSampleGgxNormal(n, v, s.alpha, u));
      const float nl = dot(n, next.direction);
      if (nl <= 0.0 || dot(geometric, next.direction) <= 0.0) return next;
      const vec3 h = normalize(v + next.direction);
      weight = materialFresnelSchlick(s.f0, max(dot(v, h), 0.0)) *
               (materialSmithG2(nv, nl, s.alpha) / (ptGgxG1(nv, s.alpha) * chance));
      next.pdf = chance * ptGgxReflectionPdf(n, v, next.direction, s.alpha);
      if (s.alpha < kPtNarrowAlpha) next.pdf = -next.pdf;
    } else {
      const float r = sqrt(u.x);
      const float phi = 2.0 * kPi * u.y;
      const float cosine = sqrt(max(1.0 - u.x, 0.0));
      next.direction = normalize(basisAbout(n) * vec3(r * cos(phi), r * sin(phi), cosine));
      if (dot(geometric, next.direction) <= 0.0) return next;
      weight = chance > 0.0 ? s.diffuse * (ptCoatPassed(s, nv, cosine) / (1.0 - chance)) : s.diffuse;
      next.pdf = (1.0 - chance) * cosine / kPi;
    }
  }
  next.throughput = throughput * weight;
  if ((flags & kRussianRouletteFlag) != 0u && bounce >= 2u) {
    const float survival = clamp(max(next.throughput.r, max(next.throughput.g, next.throughput.b)), 0.05, 1.0);
    if (pcgRandom(pixel, stream, dimension + 2u) >= survival) return next;
    next.throughput /= survival;
  }
  if (!(max(next.throughput.r, max(next.throughput.g, next.throughput.b)) > 0.0)) return next;
  next.alive = true;
  return next;
}

// 1 − cos of the sun's angular radius, without the cancellation.
float ptSunSpread(float radius) {
  const float s = sin(0.5 * min(radius, 1.5));
  return 2.0 * s * s;
}

// A point drawn uniformly on the sun's disk: false without a lit sun. The
// pdf is per solid angle, 0 for a disk of radius 0 (the sun's direction).
bool ptSampleSun(SkySlots sky, uint pixel, uint stream, uint bounce, out vec3 toSun, out vec3 irradiance,
                 out float pdf) {
  toSun = vec3(0.0);
  irradiance = vec3(0.0);
  pdf = 0.0;
  if (!handleIsValid(sky.diskConstants.handle)) return false;
  const vec3 axis = loadVec3(sky.diskConstants, 4u);
  irradiance = loadVec3(sky.diskConstants, 16u);
  if (!(dot(axis, axis) > 0.0) || !(max(irradiance.r, max(irradiance.g, irradiance.b)) > 0.0)) return false;
  toSun = normalize(axis);
  const float radius = uintBitsToFloat(rawLoad(sky.diskConstants, 0u));
  if (!(radius > 0.0)) return true;
  const float spread = ptSunSpread(radius);
  const float u1 = pcgRandom(pixel, stream, sunDimension(bounce));
  const float u2 = pcgRandom(pixel, stream, sunDimension(bounce) + 1u);
  const float cosine = 1.0 - u1 * spread;
  const float sine = sqrt(max(1.0 - cosine * cosine, 0.0));
  toSun = normalize(basisAbout(toSun) * vec3(sine * cos(2.0 * kPi * u2), sine * sin(2.0 * kPi * u2), cosine));
  pdf = 1.0 / (2.0 * kPi * spread);
  return true;
}

// The sun's radiance a continuation ray of stored pdf `pdf` brings back when
// it escapes along `direction` into the sun's disk, weighted against the
// vertex's sample of the sun; black outside the disk or for a disk of radius 0.
vec3 ptEscapedSun(SkySlots sky, vec3 direction, float pdf) {
  if (!handleIsValid(sky.diskConstants.handle)) return vec3(0.0);
  const float radius = uintBitsToFloat(rawLoad(sky.diskConstants, 0u));
  const vec3 axis = loadVec3(sky.diskConstants, 4u);
  if (!(radius > 0.0) || !(dot(axis, axis) > 0.0)) return vec3(0.0);
  const float spread = ptSunSpread(radius);
  if (1.0 - dot(direction, normalize(axis)) > spread) return vec3(0.0);
  const float sunPdf = 1.0 / (2.0 * kPi * spread);
  const float chosen = abs(pdf);
  const float weight = chosen >= kPtNoSunSample ? 1.0 : ptPowerHeuristic(chosen, sunPdf);
  return loadVec3(sky.diskConstants, 16u) * (sunPdf * weight);
}

// What a path's ray brings back from the sky when it escapes: the camera's
// rays see the sky's image; a continuation sees it without the sun's disk
// (sun_disk.glsl), and the disk itself by ptEscapedSun.
vec3 escapedRadiance(SkySlots sky, vec3 direction, uint bounce, float pdf) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  if (bounce == 0u) return skyRadiance(sky, direction);
  const uint faceSize =
      uint(textureSize(samplerCube(pathTracingCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                   tavik_samplers[kLinearClampSampler]),
                       0)
               .x);
  if (inSunDisk(sky.diskConstants, direction, faceSize)) return ptEscapedSun(sky, direction, pdf);
  return skyRadiance(sky, direction);
}

// Whether the emission a path ray meets counts: always for the camera's rays
// and without emissive lights, else for continuations whose lobe leaves
// their light to them (a negative stored pdf).
bool ptEmissionCounts(uint bounce, bool lights, float pdf) { return bounce == 0u || !lights || pdf < 0.0; }

// The angle between neighbouring pixels' camera rays through the centre of an
// image `width` pixels wide, for a camera whose clip-to-world matrix is
// `clipToWorld` at `origin`.
float ptPixelAngle(mat4 clipToWorld, vec3 origin, uint width) {
  const vec4 a = clipToWorld * vec4(0.0, 0.0, 0.5, 1.0);
  const vec4 b = clipToWorld * vec4(2.0 / float(max(width, 1u)), 0.0, 0.5, 1.0);
  return length(normalize(b.xyz / b.w - origin) - normalize(a.xyz / a.w - origin));
}

// A camera ray's footprint on a surface it meets at distance t, its
// geometric normal `geometric`; 0 (the finest level) for later rays.
float ptFootprint(uint bounce, float pixelAngle, float t, vec3 direction, vec3 geometric) {
  if (bounce != 0u) return 0.0;
  return t * pixelAngle / max(abs(dot(direction, geometric)), 0.05);
}

#endif  // PATH_TRACING_SURFACE_GLSL
