#version 460
// The raw ray-query program: one ray query per ray of a grid. Mode 0 finds,
// per grid point over the view, the surface the camera sees (its point,
// lifted off the surface, and its normal facing the eye), which modes 1 to 3
// start from: 1 a shadow ray towards the sun that stops at the first hit
// (none from a surface facing away from the sun), 2 the mirror ray, 3 a
// cosine-distributed diffuse ray. Mode 4 starts from the points the host
// wrote (as mode 0 writes them, the normal unused) in a direction of the
// uniform sphere; mode 5 from the points the host wrote in the direction
// it wrote in place of the normal. Modes 2 to 5 find the closest hit. Points
// without a surface (w 0) trace nothing; every traced ray writes its hit
// distance, or -1 for a miss. Only shadow rays see cut-out levels as such:
// each candidate on one is tested at its hit point, from its triangle's
// corners, and blocks the ray
// (without bit 4 below none lets it pass); every other ray
// takes every triangle as opaque. Seven variant bits add to or take from that
// work, for floors that match a part of the engine's: bit 0 traces shadow
// rays opaque (no candidate tested), bit 1 has every ray of modes 2 to 5 read
// its hit's surface as well (the triangle's corners through its indices, in
// world space) and write its normal after the grid's hit distances (four
// floats a grid point, zero for a miss), bit 2 has the rays of modes 2 to 5
// test the candidates on cut-out levels as shadow rays do, and bit 3 has
// every ray of modes 2 to 5 shade its hit as a mirror ray's hit is stored:
// the triangle's part (one word a triangle), the corners' packed vertex
// normals carried to world space and turned to the ray's side, their texture
// coordinates and the position's derivatives along them, the normal map
// sampled there (finest level, repeating) and the normal bent by it; it
// writes ten words a grid point after the hit distances: the origin from the
// eye and the distance, the part, the octahedral normal, the wrapped texture
// coordinates and a zero (zeros for a miss, the part all ones). Bit 4 has
// the candidates on cut-out levels tested as the engine tests them, in place
// of their corners: the candidate triangle's part picks its map, alpha
// factor and cutoff (a map that is white and a cutoff of 0 for a part that
// is not cut out), the map is read at its finest level at the texture
// coordinates the corners' first ones interpolate to, and the candidate
// blocks the ray where the map's alpha times the factor reaches the cutoff;
// through a clearer texel the ray goes on. Bit 5 has mode 0 see through the
// clear texels so, as the camera does. Bit 6 has every ray of modes 2 to 5
// do at its hit what the engine's diffuse GI rays do there (`materialHit`)
// and write eleven words a grid point after the hit distances (those of no
// ray where a point has none); with bit 4 its rays, as those, test at most
// 16 candidates by their maps and take the rest as opaque. Bit 7 has every
// hit of modes 2 to 5 with bit 1 trace a shadow ray towards the sun from the
// hit's surface, lifted off it on the ray's side (none where that side faces
// away from the sun), which stops at the first hit and tests its candidates
// on cut-out levels as the ray before it did, and write in the word after
// the normal 1 where it is blocked, 0.5 where it is not, 0 where the hit
// traced none. With bit 6, bit 7 traces instead the shadow ray the hit's
// light choice asks for (none where it asks for none), from that choice's
// origin, in its direction and as far, which stops at the first hit and tests
// at most 16 candidates by their maps as the ray did, and writes 1 where it
// is blocked in the upper half of the eleventh word. Bit 8 has bit 6's hits
// find their cache entry as the cache's own rays do: a plain read of the
// cell's word, with no vote, claim or placement key (and none at all where
// the scene record's `cacheLight` is 0).
#extension GL_EXT_ray_query : require
#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_GOOGLE_include_directive : require

// The engine's instance masks and cull masks: every shadow ray here, as the
// engine's sun and light visibility rays, meets every instance but the
// water's; mode 0 finds the surface the frame's main view holds, which is
// not the water (drawn apart, over it); every other ray meets them all.
#include "ray_masks.glsl"
const uint kMainViewCullMask = 0xFFu & ~kWaterInstanceMask;

layout(buffer_reference, std430, buffer_reference_align = 16) buffer Surfaces { vec4 v[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Results { float t[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Floats { float f[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Indices { uint i[]; };
// Per instance: its mesh's positions, indices, packed normals and texture
// coordinates, its level's part of each triangle, its level's cut-out test
// of each part, and its row-major 3×4 world transform.
struct Instance {
  uint64_t positions;
  uint64_t indices;
  uint64_t normals;
  uint64_t texCoords;
  uint64_t parts;
  uint64_t cutOuts;
  vec4 rows[3];
};
// A part's cut-out test: its map (into `cutOutMaps`), its alpha factor and
// cutoff; and its material slot (the engine's global part index, all ones
// for none).
struct CutOut {
  uint map;
  float alphaFactor;
  float alphaCutoff;
  uint material;
};
layout(buffer_reference, std430, buffer_reference_align = 16) buffer CutOuts { CutOut c[]; };
layout(buffer_reference, std430, buffer_reference_align = 16) buffer Instances { Instance i[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words { uint w[]; };
// What bit 6's hits read beyond their surface: the engine's material records
// (their colour maps named as `cutOutMaps` binds them), the peer's copies of
// the irradiance cache's cell words, entry lifetimes, harmonics (six words an
// entry) and a placement word an entry, the emitters (seven words each, as
// the engine's light list holds them) with their running sums of area times
// luminance, the cache's cell size, resolution and camera, the
// indirect-light multiplier, the sun's colour and the radiance a miss brings
// back.
struct SceneRecord {
  uint64_t materials;
  uint64_t cells;
  uint64_t lifetime;
  uint64_t harmonics;
  uint64_t placement;
  uint64_t lights;
  uint64_t lightSums;
  uint materialCount;
  uint lightCount;
  float cellSize;
  uint resolution;
  float multiplier;
  uint cacheLight;  // with bit 8: 0 where the hits read no light from the cache
  vec4 camera;
  vec4 sunColour;
  vec4 sky;
};
layout(buffer_reference, std430, buffer_reference_align = 16) buffer PeerScene { SceneRecord r; };

layout(push_constant) uniform Constants {
  mat4 clipToWorld;
  vec3 eye;
  uint width;
  vec3 sun;
  uint height;
  uint64_t tlas;
  uint64_t surfaces;  // two vec4 a grid point: the lifted point (w 1 where the camera sees a surface), the normal
  uint64_t results;
  uint64_t instances;
  uint mode;
  uint seed;
  float maxT;
  uint variant;
  uint64_t scene;  // a `SceneRecord`, for bit 6
} c;

const uint kOpaqueShadowRays = 1u;
const uint kReadHitSurface = 2u;
const uint kCutOutTests = 4u;
const uint kShadeHit = 8u;
const uint kTexturedCutOuts = 16u;
const uint kSeeThroughView = 32u;
const uint kMaterialHit = 64u;
const uint kHitShadowRay = 128u;
const uint kCacheRayHit = 256u;
const uint kCutOutMapSlots = 256u;
// The most candidates one of bit 6's rays tests by their maps, as many as one
// of the engine's diffuse GI rays.
const uint kMostTestedCandidates = 16u;

layout(set = 0, binding = 0) uniform sampler2D normalMap;
layout(set = 0, binding = 1) uniform sampler2D cutOutMaps[kCutOutMapSlots];

// A PCG step: a well-spread 32-bit value of `x`.
uint hash(uint x) {
  uint state = x * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}

vec3 corner(Instance instance, uint index) {
  Floats p = Floats(instance.positions);
  vec4 local = vec4(p.f[index * 3u], p.f[index * 3u + 1u], p.f[index * 3u + 2u], 1.0);
  return vec3(dot(instance.rows[0], local), dot(instance.rows[1], local), dot(instance.rows[2], local));
}

// The world-space normal of triangle `primitive` of `instance`, unnormalised.
vec3 triangleNormal(Instance instance, uint primitive) {
  Indices indices = Indices(instance.indices);
  vec3 a = corner(instance, indices.i[primitive * 3u]);
  return cross(corner(instance, indices.i[primitive * 3u + 1u]) - a, corner(instance, indices.i[primitive * 3u + 2u]) - a);
}

vec3 packedNormal(Instance instance, uint vertex) {
  const int packed = int(Indices(instance.normals).i[vertex]);
  const vec3 v = vec3(bitfieldExtract(packed, 0, 10), bitfieldExtract(packed, 10, 10), bitfieldExtract(packed, 20, 10));
  return max(v / 511.0, vec3(-1.0));
}

vec2 texCoord(Instance instance, uint vertex) {
  Floats uv = Floats(instance.texCoords);
  return vec2(uv.f[vertex * 2u], uv.f[vertex * 2u + 1u]);
}

// Bit 4's test of candidate triangle `primitive` of `instance` at barycentrics `w`: whether it blocks the ray.
bool opaqueEnough(Instance instance, uint primitive, vec2 w) {
  const CutOut cutOut = CutOuts(instance.cutOuts).c[Indices(instance.parts).i[primitive]];
  Indices indices = Indices(instance.indices);
  const vec2 uv = texCoord(instance, indices.i[primitive * 3u]) * (1.0 - w.x - w.y) +
                  texCoord(instance, indices.i[primitive * 3u + 1u]) * w.x +
                  texCoord(instance, indices.i[primitive * 3u + 2u]) * w.y;
  return textureLod(cutOutMaps[nonuniformEXT(cutOut.map)], uv, 0.0).a * cutOut.alphaFactor >= cutOut.alphaCutoff;
}

vec2 octahedral(vec3 n) {
  n /= abs(n.x) + abs(n.y) + abs(n.z);
  vec2 folded = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
  return n.z >= 0.0 ? n.xy : folded;
}

// The surface of the closest hit of `query`, as the engine's hits read it:
// the triangle's part, its corners' packed vertex normals carried to world
// space and turned to the ray's side, their texture coordinates, and what
// the tangent frame is built from.
struct PeerSurface {
  Instance instance;
  uint part;
  vec3 normal;
  vec2 uv;
  mat3 linear;
  vec3 e1, e2;
  vec2 d1, d2;
  float side;
};
PeerSurface hitSurface(rayQueryEXT query, vec3 direction) {
  PeerSurface s;
  s.instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)];
  const uint primitive = uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true));
  s.part = Indices(s.instance.parts).i[primitive];
  Indices indices = Indices(s.instance.indices);
  const uvec3 corners = uvec3(indices.i[primitive * 3u], indices.i[primitive * 3u + 1u], indices.i[primitive * 3u + 2u]);
  const vec2 w = rayQueryGetIntersectionBarycentricsEXT(query, true);
  const vec3 weights = vec3(1.0 - w.x - w.y, w);
  s.linear = mat3(transpose(mat3x4(s.instance.rows[0], s.instance.rows[1], s.instance.rows[2])));
  const mat3 linear = s.linear;
  const mat3 cofactor = mat3(cross(linear[1], linear[2]), cross(linear[2], linear[0]), cross(linear[0], linear[1]));
  const float handedness = dot(linear[0], cofactor[0]) < 0.0 ? -1.0 : 1.0;
  vec3 n = normalize(cofactor * (weights.x * packedNormal(s.instance, corners.x) +
                                 weights.y * packedNormal(s.instance, corners.y) +
                                 weights.z * packedNormal(s.instance, corners.z)) * handedness);
  Floats p = Floats(s.instance.positions);
  const vec3 p0 = vec3(p.f[corners.x * 3u], p.f[corners.x * 3u + 1u], p.f[corners.x * 3u + 2u]);
  s.e1 = vec3(p.f[corners.y * 3u], p.f[corners.y * 3u + 1u], p.f[corners.y * 3u + 2u]) - p0;
  s.e2 = vec3(p.f[corners.z * 3u], p.f[corners.z * 3u + 1u], p.f[corners.z * 3u + 2u]) - p0;
  vec3 face = cofactor * cross(s.e1, s.e2);
  if (dot(face, direction) > 0.0) face = -face;
  s.side = dot(n, face) < 0.0 ? -1.0 : 1.0;
  s.normal = n * s.side;
  const vec2 uv0 = texCoord(s.instance, corners.x), uv1 = texCoord(s.instance, corners.y),
             uv2 = texCoord(s.instance, corners.z);
  s.uv = weights.x * uv0 + weights.y * uv1 + weights.z * uv2;
  s.d1 = uv1 - uv0;
  s.d2 = uv2 - uv0;
  return s;
}

// Bit 3's shading of a closest hit (or a miss) of `query`, written at grid point `ray`.
void shadeHit(rayQueryEXT query, bool hit, uint ray, vec3 origin, vec3 direction, float t) {
  uint part = 0xFFFFFFFFu;
  vec3 normal = vec3(0.0);
  vec2 uv = vec2(0.0);
  if (hit) {
    const PeerSurface s = hitSurface(query, direction);
    part = s.part;
    uv = s.uv;
    const vec3 n = s.normal;
    const float sense = (s.d1.x * s.d2.y - s.d2.x * s.d1.y < 0.0 ? -1.0 : 1.0) * s.side;
    const vec3 dPdu = s.linear * (s.e1 * s.d2.y - s.e2 * s.d1.y) * sense;
    const vec3 dPdv = s.linear * (s.e2 * s.d1.x - s.e1 * s.d2.x) * sense;
    const vec3 tangentNormal = textureLod(normalMap, uv, 0.0).xyz * 2.0 - 1.0;
    const vec3 along = dPdu - n * dot(n, dPdu);
    normal = n;
    if (dot(along, along) > 1e-20) {
      const vec3 tangent = normalize(along);
      const vec3 bitangent = cross(n, tangent) * (dot(cross(n, tangent), dPdv) < 0.0 ? -1.0 : 1.0);
      const vec3 mapped = tangent * tangentNormal.x + bitangent * tangentNormal.y + n * tangentNormal.z;
      if (dot(mapped, mapped) > 1e-20) normal = normalize(mapped);
    }
  }
  Results results = Results(c.results);
  const uint at = c.width * c.height + ray * 10u;
  const vec3 fromEye = origin - c.eye;
  results.t[at] = fromEye.x;
  results.t[at + 1u] = fromEye.y;
  results.t[at + 2u] = fromEye.z;
  results.t[at + 3u] = t;
  results.t[at + 4u] = uintBitsToFloat(part);
  const vec2 oct = hit ? octahedral(normal) : vec2(0.0);
  results.t[at + 5u] = oct.x;
  results.t[at + 6u] = oct.y;
  results.t[at + 7u] = hit ? fract(uv.x) : 0.0;
  results.t[at + 8u] = hit ? fract(uv.y) : 0.0;
  results.t[at + 9u] = 0.0;
}

// Bit 6's work at a diffuse ray's closest hit, as the engine's diffuse GI
// rays do it: the hit's surface, its part's material record (the engine's
// 68-byte records, the colour maps named as the peer binds them) with its
// emission and the top layer's colour, times its colour map at the hit's
// texture coordinates; the irradiance cache's entry of the hit's cell (its
// finest level holding the lifted point: a vote, a claim where the cell has
// none, the placement key while the entry is placed) and the light its
// harmonics hold; and the light for the hit's shadow ray, the sun or a point
// of an emitter drawn through the emitters' running sums, each taken by its
// share of the light the hit would receive unshadowed. It writes eleven
// words a grid point after the hit distances, as the engine writes a ray's
// result and its shadow ray's entry: the radiance, the packed sample, and
// the shadow ray's origin, octahedral direction, length (0: none) and the
// reflected light as halves.
const float kPi = 3.14159265358979;
const uint kClipmapLevels = 14u;
const uint kNoEntry = 0xffffu;
const uint kFreeLifetime = 0xffffffffu;
const uint kPlacingLifetime = 0xfffffffdu;
const uint kClaimBit = 0x80000000u;
const uint kMaxVotes = 0x7f00u;
const uint kLightWords = 7u;

vec3 decodeRgb9e5(uint word) {
  const float scale = exp2(float(word >> 27) - 24.0);
  return vec3(float(word & 0x1FFu), float((word >> 9) & 0x1FFu), float((word >> 18) & 0x1FFu)) * scale;
}

ivec3 cellOf(SceneRecord sc, vec3 point, uint level) {
  return ivec3(floor(point / (sc.cellSize * float(1u << level)))); }

uint wrapped(SceneRecord sc, int value) {
  const int r = int(sc.resolution);
  return uint(((value % r) + r) % r);
}

bool levelHolds(SceneRecord sc, ivec3 cell, uint level) {
  const ivec3 local = cell - (ivec3(floor(sc.camera.xyz / (sc.cellSize * float(1u << level)))) - ivec3(int(sc.resolution) / 2));
  return all(greaterThanEqual(local, ivec3(0))) && all(lessThan(local, ivec3(int(sc.resolution))));
}

uint cacheEntry(SceneRecord sc, vec3 point) {
  uint level = 0u;
  while (level < kClipmapLevels && !levelHolds(sc, cellOf(sc, point, level), level)) ++level;
  if (level == kClipmapLevels) return kNoEntry;
  const ivec3 cell = cellOf(sc, point, level);
  const uint r = sc.resolution;
  const uint word = ((level * r + wrapped(sc, cell.z)) * r + wrapped(sc, cell.y)) * r + wrapped(sc, cell.x);
  Words cells = Words(sc.cells);
  if ((c.variant & kCacheRayHit) != 0u) return cells.w[word] & 0xffffu;
  const uint votes = (cells.w[word] >> 16) & 0x7fffu;
  const uint value = atomicAdd(cells.w[word], votes < kMaxVotes ? 1u << 16 : 0u);
  const uint found = value & 0xffffu;
  if (found == kNoEntry) {
    if ((value & kClaimBit) == 0u) atomicOr(cells.w[word], kClaimBit);
    return kNoEntry;
  }
  if (Words(sc.lifetime).w[found] == kPlacingLifetime) {
    const vec3 inCell = point / (sc.cellSize * float(1u << level)) - vec3(cell);
    const uvec3 q = uvec3(clamp(floor(inCell * 1024.0), vec3(0.0), vec3(1023.0)));
    atomicMin(Words(sc.placement).w[found], (q.z << 20) | (q.y << 10) | q.x);
  }
  return found;
}

vec3 cachedLight(SceneRecord sc, uint entry, vec3 n) {
  if (entry == kNoEntry) return vec3(0.0);
  const uint life = Words(sc.lifetime).w[entry];
  if (life == kFreeLifetime || life == kPlacingLifetime) return vec3(0.0);
  Words harmonics = Words(sc.harmonics);
  vec2 w[6];
  for (uint i = 0u; i < 6u; ++i) w[i] = unpackHalf2x16(harmonics.w[entry * 6u + i]);
  const vec4 sh[3] = vec4[3](vec4(w[0], w[1]), vec4(w[2], w[3]), vec4(w[4], w[5]));
  vec3 irradiance;
  for (uint i = 0u; i < 3u; ++i) {
    irradiance[i] = max(3.141593 * sh[i].x * 0.282095 + 2.094395 * 0.488603 * (sh[i].y * n.y + sh[i].z * n.z + sh[i].w * n.x), 0.0);
  }
  return 0.5 / 3.141593 * irradiance;
}

vec2 octEncode(vec3 n) { return octahedral(n); }

uint packSample(vec3 direction, float distance) {
  const uvec2 e = uvec2(round(clamp(octEncode(direction) * 0.5 + 0.5, 0.0, 1.0) * 2047.0));
  const uint code = distance < 0.0 ? 0x3FFu : min((packHalf2x16(vec2(distance, 0.0)) + 16u) >> 5, 0x3DFu);
  return e.x | (e.y << 11) | (code << 22);
}

// Bit 7's shadow ray of a bit-6 hit towards the light its choice took:
// whether it is blocked. It stops at the first hit and, as the engine's
// shadow ray after a cache ray, tests at most kMostTestedCandidates
// candidates by their maps (with bit 4; the rest, or all without it, block).
bool hitShadowRayBlocked(vec3 from, vec3 towards, float maxT) {
  rayQueryEXT shadow;
  rayQueryInitializeEXT(shadow, accelerationStructureEXT(c.tlas), gl_RayFlagsTerminateOnFirstHitEXT,
                        kSunVisibilityCullMask, from, 0.0, towards, maxT);
  uint tested = 0u;
  while (rayQueryProceedEXT(shadow)) {
    if (rayQueryGetIntersectionTypeEXT(shadow, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
    const bool untested = (c.variant & kTexturedCutOuts) == 0u || tested >= kMostTestedCandidates;
    ++tested;
    if (untested || opaqueEnough(Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(shadow, false)],
                                 uint(rayQueryGetIntersectionPrimitiveIndexEXT(shadow, false)),
                                 rayQueryGetIntersectionBarycentricsEXT(shadow, false))) {
      rayQueryConfirmIntersectionEXT(shadow);
    }
  }
  return rayQueryGetIntersectionTypeEXT(shadow, true) != gl_RayQueryCommittedIntersectionNoneEXT;
}

void materialHit(rayQueryEXT query, bool hit, uint ray, vec3 origin, vec3 direction, float t) {
  const SceneRecord sc = PeerScene(c.scene).r;
  vec3 radiance = vec3(0.0);
  vec3 shadowOrigin = vec3(0.0), towardsLight = vec3(0.0, 1.0, 0.0), lit = vec3(0.0);
  float shadowMaxT = 0.0;
  if (hit) {
    const PeerSurface surface = hitSurface(query, direction);
    const vec3 normal = surface.normal;
    // The material: the part's record, its emission and the top layer's colour times its map.
    vec3 albedo = vec3(0.5), emission = vec3(0.0);
    const uint slot = CutOuts(surface.instance.cutOuts).c[surface.part].material;
    if (slot != 0xFFFFFFFFu && slot < sc.materialCount) {
      Words records = Words(sc.materials);
      emission = decodeRgb9e5(records.w[slot * 17u]);
      albedo = vec3(0.0);
      if (((records.w[slot * 17u + 1u] >> 24) & 0x7Fu) > 0u) {
        const uint colour = records.w[slot * 17u + 5u];
        albedo = (colour & 0x80000000u) != 0u
                     ? textureLod(cutOutMaps[nonuniformEXT(min(colour & 0xFFFFFFu, kCutOutMapSlots - 1u))], surface.uv, 0.0).rgb
                     : vec3(float(colour & 0xFFu), float((colour >> 8) & 0xFFu), float((colour >> 16) & 0xFFu)) / 256.0;
      }
    }
    const vec3 lifted = origin + direction * t + normal * 1e-3;
    const bool cacheLight = (c.variant & kCacheRayHit) == 0u || sc.cacheLight != 0u;
    radiance = (cacheLight ? albedo / 0.5 * cachedLight(sc, cacheEntry(sc, lifted), normal) * sc.multiplier : vec3(0.0)) +
               emission;
    // The light for the shadow ray.
    const uint a = hash(ray ^ hash(c.seed ^ 0x5bd1e995u));
    const uint b = hash(a), d = hash(b), e = hash(d);
    const vec4 xi = vec4(a >> 8, b >> 8, d >> 8, e >> 8) / 16777216.0;
    const float choice = float(hash(e) >> 8) / 16777216.0;
    const vec3 sunColour = sc.sunColour.rgb;
    const bool sunUp = dot(normal, c.sun) > 0.0 && max(sunColour.r, max(sunColour.g, sunColour.b)) > 0.0;
    float emitterShare = 0.0;
    vec3 toEmitter = vec3(0.0);
    float emitterWeight = 0.0, emitterReach = 0.0;
    if (sc.lightCount > 0u) {
      Floats sums = Floats(sc.lightSums);
      const float total = sums.f[sc.lightCount - 1u];
      uint low = 0u, high = sc.lightCount - 1u;
      while (low < high) {
        const uint middle = (low + high) / 2u;
        if (sums.f[middle] > xi.x * total) high = middle; else low = middle + 1u;
      }
      const float pdf = (sums.f[low] - (low > 0u ? sums.f[low - 1u] : 0.0)) / total;
      Words lights = Words(sc.lights);
      uint w[kLightWords];
      for (uint i = 0u; i < kLightWords; ++i) w[i] = lights.w[low * kLightWords + i];
      const vec3 v0 = uintBitsToFloat(uvec3(w[0], w[1], w[2]));
      const vec2 h0 = unpackHalf2x16(w[3]), h1 = unpackHalf2x16(w[4]), h2 = unpackHalf2x16(w[5]);
      const vec3 edge1 = vec3(h0, h1.x), edge2 = vec3(h1.y, h2);
      const float luminance = uintBitsToFloat(w[6]);
      const vec3 ln = cross(edge1, edge2);
      const float twiceArea = length(ln);
      const float su = sqrt(xi.z);
      const vec3 toLight = v0 + edge1 * (su * (1.0 - xi.w)) + edge2 * (su * xi.w) - lifted;
      const float distance2 = dot(toLight, toLight);
      if (pdf > 0.0 && twiceArea > 0.0 && luminance > 0.0 && distance2 > 0.0) {
        const float distance = sqrt(distance2);
        toEmitter = toLight / distance;
        const float cosLight = abs(dot(ln, toEmitter)) / twiceArea;
        if (dot(normal, toEmitter) > 0.0 && cosLight > 0.0) {
          emitterWeight = luminance * cosLight * 0.5 * twiceArea / (pdf * distance2);
          emitterReach = max(distance - (1.0e-2 * distance + 2.0e-3), 0.0);
          if (isinf(emitterWeight)) emitterWeight = 0.0;
          emitterShare = emitterWeight * dot(normal, toEmitter);
        }
      }
    }
    const float sunShare = sunUp ? dot(sunColour, vec3(0.2126, 0.7152, 0.0722)) * dot(normal, c.sun) : 0.0;
    const float sunChance = sunShare > 0.0 ? sunShare / (sunShare + emitterShare) : 0.0;
    const vec3 reflectance = albedo / kPi * sc.multiplier;
    if (sunShare > 0.0 && choice < sunChance) {
      shadowOrigin = lifted;
      towardsLight = c.sun;
      shadowMaxT = 10000.0;
      lit = reflectance * sunColour * dot(normal, c.sun) / sunChance;
    } else if (emitterShare > 0.0) {
      shadowOrigin = lifted;
      towardsLight = toEmitter;
      shadowMaxT = emitterReach;
      lit = reflectance * emitterWeight * dot(normal, toEmitter) / (1.0 - sunChance);
    }
  } else {
    radiance = sc.sky.rgb * sc.multiplier;
  }
  const float blocked = (c.variant & kHitShadowRay) != 0u && shadowMaxT > 0.0
                            ? (hitShadowRayBlocked(shadowOrigin, towardsLight, shadowMaxT) ? 1.0 : 0.0)
                            : 0.0;
  radiance = any(isnan(radiance)) ? vec3(0.0) : min(radiance, vec3(1024.0));
  lit = any(isnan(lit)) ? vec3(0.0) : min(lit, vec3(1024.0));
  Results results = Results(c.results);
  const uint at = c.width * c.height + ray * 11u;
  results.t[at] = radiance.r;
  results.t[at + 1u] = radiance.g;
  results.t[at + 2u] = radiance.b;
  results.t[at + 3u] = uintBitsToFloat(packSample(direction, t));
  results.t[at + 4u] = shadowOrigin.x;
  results.t[at + 5u] = shadowOrigin.y;
  results.t[at + 6u] = shadowOrigin.z;
  results.t[at + 7u] = uintBitsToFloat(packSnorm2x16(octEncode(towardsLight)));
  results.t[at + 8u] = shadowMaxT;
  results.t[at + 9u] = uintBitsToFloat(packHalf2x16(lit.rg));
  results.t[at + 10u] = uintBitsToFloat(packHalf2x16(vec2(lit.b, blocked)));
}

// Bit 6's eleven words for a grid point without a ray, as the engine writes
// them: no radiance, the sample of no ray, and no shadow ray.
void storeNoRay(uint ray) {
  Results results = Results(c.results);
  const uint at = c.width * c.height + ray * 11u;
  for (uint i = 0u; i < 11u; ++i) results.t[at + i] = 0.0;
  results.t[at + 3u] = uintBitsToFloat(0x3FEu << 22);
  results.t[at + 7u] = uintBitsToFloat(packSnorm2x16(octEncode(vec3(0.0, 1.0, 0.0))));
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, uvec2(c.width, c.height)))) return;
  uint ray = p.y * c.width + p.x;
  Surfaces surfaces = Surfaces(c.surfaces);
  rayQueryEXT query;
  if (c.mode == 0u) {
    vec2 uv = (vec2(p) + 0.5) / vec2(c.width, c.height);
    vec4 far = c.clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.5, 1.0);
    vec3 view = normalize(far.xyz / far.w - c.eye);
    const bool seeThrough = (c.variant & kSeeThroughView) != 0u;
    rayQueryInitializeEXT(query, accelerationStructureEXT(c.tlas), seeThrough ? gl_RayFlagsNoneEXT : gl_RayFlagsOpaqueEXT,
                          kMainViewCullMask, c.eye, 0.0, view, 100000.0);
    while (rayQueryProceedEXT(query)) {
      if (rayQueryGetIntersectionTypeEXT(query, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
      Instance instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, false)];
      if (opaqueEnough(instance, uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, false)),
                       rayQueryGetIntersectionBarycentricsEXT(query, false))) {
        rayQueryConfirmIntersectionEXT(query);
      }
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT) {
      surfaces.v[ray * 2u] = vec4(0.0);
      return;
    }
    Instance instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)];
    vec3 n = normalize(triangleNormal(instance, uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true))));
    if (dot(n, view) > 0.0) n = -n;
    vec3 point = c.eye + view * rayQueryGetIntersectionTEXT(query, true) + n * 1e-3;
    surfaces.v[ray * 2u] = vec4(point, 1.0);
    surfaces.v[ray * 2u + 1u] = vec4(n, 0.0);
    return;
  }
  vec4 origin = surfaces.v[ray * 2u];
  if (origin.w == 0.0) {
    // As the engine's diffuse rays store a pixel without a ray: no sample, no shadow ray.
    if (c.mode != 1u && (c.variant & kMaterialHit) != 0u) storeNoRay(ray);
    return;
  }
  vec3 n = surfaces.v[ray * 2u + 1u].xyz;
  vec3 direction;
  uint flags = (c.variant & kCutOutTests) != 0u ? gl_RayFlagsNoneEXT : gl_RayFlagsOpaqueEXT;
  if (c.mode == 1u) {
    // A surface facing away from the sun is in its own shadow: no ray.
    if (dot(n, c.sun) <= 0.0) return;
    direction = c.sun;
    flags = gl_RayFlagsTerminateOnFirstHitEXT | ((c.variant & kOpaqueShadowRays) != 0u ? gl_RayFlagsOpaqueEXT : 0u);
  } else if (c.mode == 2u) {
    direction = reflect(normalize(origin.xyz - c.eye), n);
  } else if (c.mode == 5u) {
    direction = n;
  } else if (c.mode == 4u) {
    uint h = hash(ray ^ hash(c.seed));
    float z = 1.0 - 2.0 * (float(h & 0xFFFFu) + 0.5) / 65536.0;
    float phi = 6.28318530718 * float(h >> 16) / 65536.0;
    float r = sqrt(max(0.0, 1.0 - z * z));
    direction = vec3(r * cos(phi), r * sin(phi), z);
  } else {
    uint h = hash(ray ^ hash(c.seed));
    float u1 = float(h & 0xFFFFu) / 65536.0;
    float u2 = float(h >> 16) / 65536.0;
    float r = sqrt(u1);
    float phi = 6.28318530718 * u2;
    vec3 t = normalize(abs(n.x) > 0.5 ? cross(n, vec3(0.0, 1.0, 0.0)) : cross(n, vec3(1.0, 0.0, 0.0)));
    vec3 b = cross(n, t);
    direction = normalize(t * (r * cos(phi)) + b * (r * sin(phi)) + n * sqrt(max(0.0, 1.0 - u1)));
  }
  rayQueryInitializeEXT(query, accelerationStructureEXT(c.tlas), flags, c.mode == 1u ? kSunVisibilityCullMask : 0xFFu,
                        origin.xyz, 0.0, direction, c.maxT);
  uint tested = 0u;
  while (rayQueryProceedEXT(query)) {
    if (rayQueryGetIntersectionTypeEXT(query, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
    Instance instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, false)];
    Indices indices = Indices(instance.indices);
    uint first = uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, false)) * 3u;
    vec2 w = rayQueryGetIntersectionBarycentricsEXT(query, false);
    if ((c.variant & kTexturedCutOuts) != 0u) {
      // Bit 6's rays, as the engine's diffuse GI rays, test at most
      // kMostTestedCandidates candidates; past them a candidate is opaque.
      const bool untested = (c.variant & kMaterialHit) != 0u && tested >= kMostTestedCandidates;
      ++tested;
      if (untested || opaqueEnough(instance, first / 3u, w)) rayQueryConfirmIntersectionEXT(query);
      continue;
    }
    vec3 point = corner(instance, indices.i[first]) * (1.0 - w.x - w.y) + corner(instance, indices.i[first + 1u]) * w.x +
                 corner(instance, indices.i[first + 2u]) * w.y;
    if (!any(isnan(point))) rayQueryConfirmIntersectionEXT(query);
  }
  bool hit = rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT;
  Results results = Results(c.results);
  results.t[ray] = hit ? rayQueryGetIntersectionTEXT(query, true) : -1.0;
  if (c.mode != 1u && (c.variant & kMaterialHit) != 0u) {
    materialHit(query, hit, ray, origin.xyz, direction, hit ? rayQueryGetIntersectionTEXT(query, true) : -1.0);
    return;
  }
  if (c.mode != 1u && (c.variant & kShadeHit) != 0u) {
    shadeHit(query, hit, ray, origin.xyz, direction, hit ? rayQueryGetIntersectionTEXT(query, true) : -1.0);
    return;
  }
  if (c.mode == 1u || (c.variant & kReadHitSurface) == 0u) return;
  vec3 normal = vec3(0.0);
  float blocked = 0.0;
  if (hit) {
    Instance instance = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)];
    normal = normalize(triangleNormal(instance, uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true))));
    vec3 side = dot(normal, direction) > 0.0 ? -normal : normal;
    if ((c.variant & kHitShadowRay) != 0u && dot(side, c.sun) > 0.0) {
      vec3 from = origin.xyz + direction * rayQueryGetIntersectionTEXT(query, true) + side * 1e-3;
      rayQueryEXT shadow;
      rayQueryInitializeEXT(shadow, accelerationStructureEXT(c.tlas), gl_RayFlagsTerminateOnFirstHitEXT | flags,
                            kSunVisibilityCullMask, from, 0.0, c.sun, 100000.0);
      uint shadowTested = 0u;
      while (rayQueryProceedEXT(shadow)) {
        if (rayQueryGetIntersectionTypeEXT(shadow, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
        Instance candidate = Instances(c.instances).i[rayQueryGetIntersectionInstanceCustomIndexEXT(shadow, false)];
        uint primitive = uint(rayQueryGetIntersectionPrimitiveIndexEXT(shadow, false));
        vec2 w = rayQueryGetIntersectionBarycentricsEXT(shadow, false);
        if ((c.variant & kTexturedCutOuts) != 0u) {
          const bool untested = shadowTested >= kMostTestedCandidates;
          ++shadowTested;
          if (untested || opaqueEnough(candidate, primitive, w)) rayQueryConfirmIntersectionEXT(shadow);
          continue;
        }
        Indices indices = Indices(candidate.indices);
        vec3 point = corner(candidate, indices.i[primitive * 3u]) * (1.0 - w.x - w.y) +
                     corner(candidate, indices.i[primitive * 3u + 1u]) * w.x +
                     corner(candidate, indices.i[primitive * 3u + 2u]) * w.y;
        if (!any(isnan(point))) rayQueryConfirmIntersectionEXT(shadow);
      }
      blocked = rayQueryGetIntersectionTypeEXT(shadow, true) != gl_RayQueryCommittedIntersectionNoneEXT ? 1.0 : 0.5;
    }
  }
  uint at = c.width * c.height + ray * 4u;
  results.t[at] = normal.x;
  results.t[at + 1u] = normal.y;
  results.t[at + 2u] = normal.z;
  results.t[at + 3u] = blocked;
}
