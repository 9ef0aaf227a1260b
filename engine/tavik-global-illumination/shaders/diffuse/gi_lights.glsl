// What the diffuse GI rays know of the surfaces they hit and of the scene's
// emitters.
//
// A hit's material: the record of its mesh part in the scene slot's material
// buffer, in the model the pass pushes (the engine's values: 0 layered, 1
// diffuse-specular). The albedo is the diffuse-specular base colour times its
// map at the hit's texture coordinates, or the layered base layer's colour
// times its map; the emission is the record's radiance. A virtual map is read
// through the kernel's virtual-texturing set (`vtUseKernelSet`) at the
// finest level resident, asking for no pages: the frame's own passes do. A hit without a
// record (no model, no buffer, a part past its end, the cluster world) is
// grey diffuse of albedo 0.5 and emits nothing.
//
// An emitter: one emissive triangle drawn through the frame's light sampler
// (the CDF hierarchy's six slots, or with LIGHT_BVH the light BVH's five),
// then a point drawn uniformly on it. Emission is two-sided, as a hit reads
// it, so the cosine at the light is taken in absolute value; the light's
// radiance is its record's, in colour (the draw follows its luminance).
#ifndef GI_LIGHTS_GLSL
#define GI_LIGHTS_GLSL

#include "cdf_hierarchy.glsl"
#include "diffuse_gi.glsl"
#include "light_bvh.glsl"
#include "materials.glsl"
#include "mesh_hit_surface.glsl"
#include "ray_cut_out.glsl"
#include "ray_hit_payload.glsl"
#include "virtual_texture.glsl"

const uint kGiModelLayered = 0u;
const uint kGiModelDiffuseSpecular = 1u;
// The reflectance of a hit whose material is not known.
const float kGiGreyAlbedo = 0.5;
// Material maps are sampled linearly and repeat, at their finest level.
const uint kGiMaterialMapSampler = 2u;

RayHitPayload noHit() { return RayHitPayload(-1.0, 0u, 0u, 0u, vec2(0.0), mat4x3(1.0), 0u); }

// Ray query `query`'s committed triangle hit, if any, into payload `hit`.
#define GI_TAKE_COMMITTED_HIT(query, hit)                                                              \
  if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {    \
    hit.t = rayQueryGetIntersectionTEXT(query, true);                                                  \
    hit.instance = rayQueryGetIntersectionInstanceCustomIndexEXT(query, true);                         \
    hit.geometry = rayQueryGetIntersectionGeometryIndexEXT(query, true);                               \
    hit.primitive = rayQueryGetIntersectionPrimitiveIndexEXT(query, true);                             \
    hit.barycentrics = rayQueryGetIntersectionBarycentricsEXT(query, true);                            \
    hit.toWorld = rayQueryGetIntersectionObjectToWorldEXT(query, true);                                \
  }

// Whether a ray goes on through a candidate hit on a non-opaque triangle of
// node `node` (the instance's custom index), the scene's material records
// (handle `materials`) of model `model` read through the classic world's mesh
// slots (ray_cut_out.glsl); the cluster world's candidates block.
bool giCutOutPasses(MeshSlots world, uint materials, uint model, uint node, uint geometry, uint primitive,
                    vec2 barycentrics) {
#ifdef FEATURE_MESHLET_RENDERING
  return false;
#else
  const uint slots[4] = uint[4](world.meshParts.handle, world.nodeMeshPartOffsets.handle,
                                world.nodeSelectedLod.handle, world.meshData.handle);
  return rayPassesCutOut(slots, RawBuffer(materials), model, node, geometry, primitive, barycentrics);
#endif
}

// The surface hit, facing the ray, and its mesh part: the mesh's where the
// hit names a node whose records are bound, else the ray's reverse and no part.
struct TracedSurface {
  HitSurface surface;
  uint part;
};
const uint kNoPart = 0xFFFFFFFFu;
TracedSurface tracedSurface(MeshSlots geometry, RayHitPayload hit, vec3 direction) {
  TracedSurface s = TracedSurface(rayFacingSurface(direction), kNoPart);
#ifdef FEATURE_MESHLET_RENDERING
  // The cluster world's slots hold no mesh records.
  return s;
#endif
  if (!handleIsValid(geometry.nodeMeshPartOffsets.handle)) return s;
  if (hit.instance >= 0x3FFFFFFFu) return s;
  if (!meshHasWord(geometry.nodeMeshPartOffsets, hit.instance * 4u)) return s;
  s.part = meshWord(geometry.nodeMeshPartOffsets, hit.instance * 4u) + hit.geometry;
  s.surface = hitSurface(geometry, hit.instance, s.part, hit.primitive, hit.barycentrics, hit.toWorld, direction);
  return s;
}

struct GiHitMaterial {
  vec3 albedo;
  vec3 emission;
};

// Texel of material map `ref` at `uv`, white without a map (or a virtual one
// of a set not bound, or of which nothing is resident). Each test is a branch
// of its own: an empty reference must never index the descriptor array.
vec3 giMaterialMap(uint ref, vec2 uv) {
  vec3 texel = vec3(1.0);
  if (materialHasTexture(ref)) {
    if (!materialTextureIsVirtual(ref)) {
      texel = textureLod(sampler2D(tavik_textures2D[nonuniformEXT(materialTextureIndex(ref))],
                                   tavik_samplers[kGiMaterialMapSampler]),
                         uv, 0.0)
                  .rgb;
    } else {
      texel = vtKernelMap(materialTextureIndex(ref), uv, vec4(1.0)).rgb;
    }
  }
  return texel;
}

GiHitMaterial giHitMaterial(uint sceneMaterials, uint model, uint part, vec2 uv) {
  GiHitMaterial m = GiHitMaterial(vec3(kGiGreyAlbedo), vec3(0.0));
  uint recordBytes = 0u;
  if (model == kGiModelDiffuseSpecular) recordBytes = kDiffuseSpecularRecordBytes;
  if (model == kGiModelLayered) recordBytes = kWeidlichWilkieRecordBytes;
  if (recordBytes == 0u) return m;
  if (!handleIsValid(sceneMaterials)) return m;
  // Parts whose records would end past 2^32 bytes cannot be in the buffer.
  if (part >= 0xFFFFFFFFu / recordBytes - 1u) return m;
  const RawBuffer materials = RawBuffer(sceneMaterials);
  if (!rawHasWord(materials, (part + 1u) * recordBytes - 4u)) return m;
  if (model == kGiModelDiffuseSpecular) {
    const DiffuseSpecularMaterial record = materialRecordDiffuseSpecular(materials, part);
    m.albedo = record.baseColor.rgb * giMaterialMap(record.baseColorTexture, uv);
    m.emission = record.radiance;
    return m;
  }
  const WeidlichWilkieMaterial record = materialRecordWeidlichWilkie(materials, part);
  m.emission = record.radiance;
  m.albedo = vec3(0.0);
  if (record.layerCount > 0u) {
    m.albedo = record.layers[0].baseColor;
    if (record.layers[0].hasBaseColorTexture) m.albedo *= giMaterialMap(record.layers[0].baseColorTexture, uv);
  }
  return m;
}

struct GiLightSample {
  bool valid;
  vec3 direction;  // from the surface towards the point on the light
  float distance;
  // The light's radiance times |cos| at the light over the point's
  // probability per solid angle: times the surface's cosine, the estimate of
  // the light's irradiance.
  vec3 radianceWeight;
};

// Whether the sampler is bound and holds at least one light.
bool giLightsPresent(LightHierarchySlots cdf, LightBvhSlots bvh) {
#ifdef LIGHT_BVH
  if (!handleIsValid(bvh.nodes.handle)) return false;
  if (!handleIsValid(bvh.lights.handle)) return false;
  return bvh.hashCapacity != 0u && bvh.hashCapacity != TAVIK_INVALID_HANDLE;
#else
  if (!handleIsValid(cdf.hierarchyConstants.handle)) return false;
  if (!handleIsValid(cdf.cdf.handle)) return false;
  if (!handleIsValid(cdf.lightIndices.handle)) return false;
  if (!handleIsValid(cdf.lights.handle)) return false;
  return rawLoad(cdf.hierarchyConstants, 4u) != 0u;
#endif
}

// A point on an emitter for the surface point `p` of normal `normal`, from
// four uniform numbers: two draw the triangle, two the point. Invalid without
// lights, for a draw of zero probability, or when the point lies behind the
// surface.
GiLightSample giSampleLight(LightHierarchySlots cdf, LightBvhSlots bvh, vec3 p, vec3 normal, vec4 xi) {
  GiLightSample s = GiLightSample(false, vec3(0.0), 0.0, vec3(0.0));
  if (!giLightsPresent(cdf, bvh)) return s;
#ifdef LIGHT_BVH
  const LightBvhSample drawn = sampleLightBvh(bvh.nodes, bvh.hashCapacity, p, xi.x);
  const RawBuffer lights = bvh.lights;
  const uint index = drawn.light;
#else
  const CdfHierarchySample drawn = sampleCdfHierarchy(cdf.hierarchyConstants, cdf.cdf, cdf.lightIndices, xi.xy);
  const RawBuffer lights = cdf.lights;
  const uint index = drawn.light.y;
#endif
  if (!drawn.valid || !(drawn.pdf > 0.0)) return s;
  if (index >= 0xFFFFFFFFu / (CDF_LIGHT_WORDS * 4u) - 1u) return s;
  if (!rawHasWord(lights, (index * CDF_LIGHT_WORDS + CDF_LIGHT_WORDS - 1u) * 4u)) return s;
  uint w[CDF_LIGHT_WORDS];
  for (uint i = 0u; i < CDF_LIGHT_WORDS; ++i) w[i] = rawLoad(lights, (index * CDF_LIGHT_WORDS + i) * 4u);
  const CdfTriangleLight light = unpackCdfTriangleLight(w);
  const vec3 n = cross(light.edge1, light.edge2);
  const float twiceArea = length(n);
  if (!(twiceArea > 0.0) || !(light.luminance > 0.0)) return s;
  const float su = sqrt(xi.z);
  const vec3 point = light.v0 + light.edge1 * (su * (1.0 - xi.w)) + light.edge2 * (su * xi.w);
  const vec3 toLight = point - p;
  const float distance2 = dot(toLight, toLight);
  if (!(distance2 > 0.0)) return s;
  s.distance = sqrt(distance2);
  s.direction = toLight / s.distance;
  const float cosLight = abs(dot(n, s.direction)) / twiceArea;
  if (dot(normal, s.direction) <= 0.0 || !(cosLight > 0.0)) return s;
  // The point's density per area is pdf / area.
  s.radianceWeight = light.radiance * (cosLight * 0.5 * twiceArea / (drawn.pdf * distance2));
  const vec3 weight = s.radianceWeight;
  s.valid = max(weight.r, max(weight.g, weight.b)) > 0.0 && !any(isinf(weight));
  return s;
}

// How far a shadow ray towards a light sample may go: short of the sampled
// point, whose triangle's edges are stored as halves and so may lie a little
// off it.
float giShadowRayLength(GiLightSample s) { return max(s.distance - (1.0e-2 * s.distance + 2.0e-3), 0.0); }

float luminanceOf(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// The shadow ray a hit asks for, and the light it reflects towards its own
// ray when that shadow ray reaches the light; a longest distance of 0 asks
// for no ray (origin 0, direction +y, no light).
struct GiHitLight {
  vec3 origin;
  vec3 direction;
  float maxT;
  vec3 reflected;
};

// One light for the hit at `origin` (lifted off its surface) of normal
// `normal` and albedo `albedo`: the sun, or a point of an emitter drawn
// through the light sampler from `xi`. Each is chosen (by `choice`) by its
// share of the light the hit would receive unshadowed, and counts over the
// chance of its choice. The reflected light is albedo / pi times the light's
// irradiance at the hit, times `multiplier`.
GiHitLight giHitLight(SkySlots sky, LightHierarchySlots cdf, LightBvhSlots bvh, vec3 origin, vec3 normal, vec3 albedo,
                      float multiplier, vec4 xi, float choice) {
  GiHitLight h = GiHitLight(vec3(0.0), vec3(0.0, 1.0, 0.0), 0.0, vec3(0.0));
  vec3 l = sunDirection(sky);
  const vec3 sun = sunColor(sky);
  // Also false for a zero or NaN direction.
  const bool sunUp = dot(normal, l) > 0.0 && dot(l, l) > 0.0 && max(sun.r, max(sun.g, sun.b)) > 0.0;
  const GiLightSample emitter = giSampleLight(cdf, bvh, origin, normal, xi);
  const float sunShare = sunUp ? luminanceOf(sun) * dot(normal, normalize(l)) : 0.0;
  const float emitterShare =
      emitter.valid ? luminanceOf(emitter.radianceWeight) * dot(normal, emitter.direction) : 0.0;
  const float sunChance = sunShare > 0.0 ? sunShare / (sunShare + emitterShare) : 0.0;
  const vec3 reflectance = albedo / kPi * multiplier;
  if (sunShare > 0.0 && choice < sunChance) {
    l = normalize(l);
    h = GiHitLight(origin, l, kRayMaxT, reflectance * sun * dot(normal, l) / sunChance);
  } else if (emitterShare > 0.0) {
    h = GiHitLight(origin, emitter.direction, giShadowRayLength(emitter),
                   reflectance * emitter.radianceWeight * dot(normal, emitter.direction) / (1.0 - sunChance));
  }
  return h;
}

#endif  // GI_LIGHTS_GLSL
