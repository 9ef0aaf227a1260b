// The scene's classic geometry slots as the path tracers' kernels read them:
// mesh parts (three words each, the first index in word 1), the nodes' part
// offsets and selected detail levels, and the nodes' mesh records (six words,
// the index buffer first and the positions, three floats per vertex, second),
// then four slots the kernels do not read.
#ifndef PATH_TRACING_GEOMETRY_GLSL
#define PATH_TRACING_GEOMETRY_GLSL

#include "path_tracing.glsl"
#include "materials.glsl"
#include "mesh_tex_coord.glsl"
#include "ray_masks.glsl"
#include "virtual_texture.glsl"

struct WorldGeometry {
  RawBuffer meshParts;
  RawBuffer nodeMeshPartOffsets;
  RawBuffer nodeSelectedLod;
  RawBuffer meshData;
  uint unused[4];
};
// The scene's slot: its material records, one per mesh part, all of the
// model the tracer is told (the engine's material-model values).
#define PATH_TRACING_SCENE_SLOTS 1
const uint kPathTracingModelWeidlichWilkie = 0u;
const uint kPathTracingModelDiffuseSpecular = 1u;

vec3 meshPosition(RawBuffer positions, uint vertex) {
  return uintBitsToFloat(
      uvec3(rawLoad(positions, vertex * 12u), rawLoad(positions, vertex * 12u + 4u), rawLoad(positions, vertex * 12u + 8u)));
}

// Whether byte offset `byteOffset` of `raw` holds a word: the buffer is bound
// and long enough. A node whose mesh has not streamed in has no buffers.
// Neighbouring lanes' hits may lie on meshes of other buffers: the length is
// asked per lane (rawHasWord).
bool ptHasWord(RawBuffer raw, uint byteOffset) { return rawHandleHasWord(raw, byteOffset); }

// The world-space face normal of triangle `primitive` of mesh part `part` on
// `node`, or zero when a record or buffer it needs is missing or too short.
vec3 triangleNormal(WorldGeometry g, uint part, uint node, uint primitive, mat4x3 toWorld) {
  if (part == kNoPart || !ptHasWord(g.meshParts, (part * 3u + 1u) * 4u) || !ptHasWord(g.meshData, node * 24u + 4u)) {
    return vec3(0.0);
  }
  const uint firstIndex = rawLoad(g.meshParts, (part * 3u + 1u) * 4u);
  const RawBuffer indices = RawBuffer(rawLoad(g.meshData, node * 24u));
  const RawBuffer positions = RawBuffer(rawLoad(g.meshData, node * 24u + 4u));
  const uint first = (firstIndex + 3u * primitive) * 4u;
  if (!ptHasWord(indices, first + 8u)) return vec3(0.0);
  const uvec3 vertices = uvec3(rawLoad(indices, first), rawLoad(indices, first + 4u), rawLoad(indices, first + 8u));
  for (uint i = 0u; i < 3u; ++i) {
    if (!ptHasWord(positions, vertices[i] * 12u + 8u)) return vec3(0.0);
  }
  const vec3 p0 = toWorld * vec4(meshPosition(positions, vertices.x), 1.0);
  const vec3 p1 = toWorld * vec4(meshPosition(positions, vertices.y), 1.0);
  const vec3 p2 = toWorld * vec4(meshPosition(positions, vertices.z), 1.0);
  const vec3 n = cross(p1 - p0, p2 - p0);
  return dot(n, n) > 0.0 ? normalize(n) : vec3(0.0);
}

// Vertex `vertex`'s normal as the mesh buffers store it (the nodes' mesh
// records' word 2): one word, x, y and z as 10-bit signed normalised integers
// from bit 0 up.
vec3 meshPackedNormal(RawBuffer normals, uint vertex) {
  const int packed = int(rawLoad(normals, vertex * 4u));
  const vec3 v = vec3(bitfieldExtract(packed, 0, 10), bitfieldExtract(packed, 10, 10), bitfieldExtract(packed, 20, 10));
  return max(v / 511.0, vec3(-1.0));
}

// The shading normal of triangle `primitive` of mesh part `part` on `node` at
// `barycentrics` (the weights of corners 1 and 2): its vertex normals
// interpolated, carried to world space by the inverse transpose of `toWorld`
// and turned to the side of `face`, the face normal facing the ray, so a face
// seen from behind is shaded on the side seen, as the raster passes shade it.
// `face` itself where a record or buffer it needs is missing or too short or
// the normals cancel.
vec3 triangleShadingNormal(WorldGeometry g, uint part, uint node, uint primitive, vec2 barycentrics, mat4x3 toWorld,
                           vec3 face) {
  if (part == kNoPart || !ptHasWord(g.meshParts, (part * 3u + 1u) * 4u) || !ptHasWord(g.meshData, node * 24u + 8u)) {
    return face;
  }
  const uint firstIndex = rawLoad(g.meshParts, (part * 3u + 1u) * 4u);
  const RawBuffer indices = RawBuffer(rawLoad(g.meshData, node * 24u));
  const RawBuffer normals = RawBuffer(rawLoad(g.meshData, node * 24u + 8u));
  const uint first = (firstIndex + 3u * primitive) * 4u;
  if (!ptHasWord(indices, first + 8u)) return face;
  const uvec3 vertices = uvec3(rawLoad(indices, first), rawLoad(indices, first + 4u), rawLoad(indices, first + 8u));
  for (uint i = 0u; i < 3u; ++i) {
    if (!ptHasWord(normals, vertices[i] * 4u)) return face;
  }
  const vec3 weights = vec3(1.0 - barycentrics.x - barycentrics.y, barycentrics);
  const vec3 local = weights.x * meshPackedNormal(normals, vertices.x) + weights.y * meshPackedNormal(normals, vertices.y) +
                     weights.z * meshPackedNormal(normals, vertices.z);
  const mat3 linear = mat3(toWorld);
  // The cofactor matrix: the inverse transpose times the determinant; a
  // mirroring transform turns its normals inside out.
  const mat3 cofactor = mat3(cross(linear[1], linear[2]), cross(linear[2], linear[0]), cross(linear[0], linear[1]));
  const float handedness = dot(linear[0], cofactor[0]) < 0.0 ? -1.0 : 1.0;
  const vec3 n = cofactor * local * handedness;
  // Also false for NaN.
  if (!(dot(n, n) > 0.0)) return face;
  const vec3 unit = normalize(n);
  return dot(unit, face) < 0.0 ? -unit : unit;
}

// Repeating linear filtering, as the raster passes sample material maps.
const uint kPathTracingMaterialMapSampler = 2u;
// The threshold of a diffuse-specular material, whose record names none.
const float kPathTracingDefaultAlphaCutoff = 0.8;

// The texture coordinates of triangle `primitive` of mesh part `part` on
// `node` at `barycentrics`; false when a record or buffer they need is
// missing or too short.
bool triangleTexCoord(WorldGeometry g, uint part, uint node, uint primitive, vec2 barycentrics, out vec2 texCoord) {
  texCoord = vec2(0.0);
  if (part == kNoPart) return false;
  return meshTexCoord(g.meshParts, g.meshData, part, node, primitive, barycentrics, texCoord);
}

// Whether a ray passes through the hit on triangle `primitive` of mesh part
// `part` at `barycentrics`: its material's alpha there (the base colour's, or
// the base layer's, times its map's) lies below the material's cutoff, as the
// raster passes cut foliage out. A part past the records, or a map that
// needs pages found, is not cut.
bool cutOutHit(WorldGeometry g, RawBuffer materials, uint model, uint part, uint node, uint primitive,
               vec2 barycentrics) {
  if (part == kNoPart) return false;
  float alpha = 1.0;
  float cutoff = 0.0;
  uint map = kMaterialNoTexture;
  if (model == kPathTracingModelDiffuseSpecular) {
    if (!ptHasWord(materials, part * kDiffuseSpecularRecordBytes + kDiffuseSpecularRecordBytes - 4u)) return false;
    const DiffuseSpecularMaterial m = materialRecordDiffuseSpecular(materials, part);
    alpha = m.baseColor.a;
    cutoff = kPathTracingDefaultAlphaCutoff;
    map = m.baseColorTexture;
  } else if (model == kPathTracingModelWeidlichWilkie) {
    if (!ptHasWord(materials, part * kWeidlichWilkieRecordBytes + kWeidlichWilkieRecordBytes - 4u)) return false;
    const WeidlichWilkieMaterial m = materialRecordWeidlichWilkie(materials, part);
    if (m.layerCount == 0u) return false;
    alpha = m.layers[0].alpha;
    cutoff = m.alphaCutoff;
    if (m.layers[0].hasBaseColorTexture) map = m.layers[0].baseColorTexture;
  } else {
    return false;
  }
  if (materialHasTexture(map) && !materialTextureIsVirtual(map)) {
    vec2 texCoord;
    if (triangleTexCoord(g, part, node, primitive, barycentrics, texCoord)) {
      alpha *= textureLod(sampler2D(tavik_textures2D[nonuniformEXT(materialTextureIndex(map))],
                                    tavik_samplers[kPathTracingMaterialMapSampler]),
                          texCoord, 0.0)
                   .a;
    }
  }
  return alpha < cutoff;
}

// The mesh part of geometry `geometry` of an instance of node `node` (the
// instance's custom index): the node's first part of the detail level it
// shows, plus the geometry. No part for a node without a part offset.
uint tracedPart(WorldGeometry g, uint node, uint geometry) {
  return ptHasWord(g.nodeMeshPartOffsets, node * 4u) ? rawLoad(g.nodeMeshPartOffsets, node * 4u) + geometry : kNoPart;
}

// cutOutHit for a hit given by its instance's node, geometry and primitive.
bool cutOutTracedHit(WorldGeometry g, RawBuffer materials, uint model, uint node, uint geometry, uint primitive,
                     vec2 barycentrics) {
  return cutOutHit(g, materials, model, tracedPart(g, node, geometry), node, primitive, barycentrics);
}

#ifdef TAVIK_BINDLESS_RAY_QUERY
// A ray query's nearest hit up to `tMax`, by its instance's node, geometry
// and primitive, and where on the primitive it lies. With `alphaTested` it
// passes through cut-out texels, up to kMaxCutOutHits of them: each traces the
// ray on from just past it.
struct NearestHit {
  bool hit;
  float t;
  uint node;
  uint geometry;
  uint primitive;
  vec2 barycentrics;
  mat4x3 toWorld;
};
// `cullMask` picks the instances the ray meets: every one for a path, all but
// the water for a light's visibility (kSunVisibilityCullMask).
NearestHit traceNearest(Tlas tlas, WorldGeometry g, RawBuffer materials, uint model, vec3 origin, vec3 direction,
                        float tMax, bool alphaTested, uint cullMask) {
  float tMin = 0.0;
  for (uint passed = 0u;; ++passed) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, TAVIK_TLAS(tlas), gl_RayFlagsOpaqueEXT, cullMask, origin, tMin, direction, tMax);
    while (rayQueryProceedEXT(query)) {
    }
    NearestHit h;
    h.hit = rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT;
    h.t = -1.0;
    h.node = 0u;
    h.geometry = 0u;
    h.primitive = 0u;
    h.barycentrics = vec2(0.0);
    h.toWorld = mat4x3(1.0);
    if (!h.hit) return h;
    h.t = rayQueryGetIntersectionTEXT(query, true);
    h.node = uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true));
    h.geometry = uint(rayQueryGetIntersectionGeometryIndexEXT(query, true));
    h.primitive = uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true));
    h.barycentrics = rayQueryGetIntersectionBarycentricsEXT(query, true);
    h.toWorld = rayQueryGetIntersectionObjectToWorldEXT(query, true);
    if (!alphaTested || passed >= kMaxCutOutHits ||
        !cutOutTracedHit(g, materials, model, h.node, h.geometry, h.primitive, h.barycentrics)) {
      return h;
    }
    tMin = h.t + kCutOutStep;
  }
}
#endif

// Where a hit reads its material's maps: its texture coordinates, when its
// mesh has them; how far they move per world unit across its triangle
// (triangleTexCoordScale), and the width of the ray's footprint there in
// texture-coordinate units, which picks the level a camera's hit reads of a
// virtual map (0, the finest level, for every other hit).
struct HitTexCoord {
  bool held;
  vec2 at;
  float scale;
  float footprint;
};
HitTexCoord hitTexCoord(WorldGeometry g, uint part, uint node, uint primitive, vec2 barycentrics) {
  HitTexCoord h;
  h.held = triangleTexCoord(g, part, node, primitive, barycentrics, h.at);
  h.scale = 0.0;
  h.footprint = 0.0;
  return h;
}
HitTexCoord noHitTexCoord() { return HitTexCoord(false, vec2(0.0), 0.0, 0.0); }

// How far the texture coordinates of triangle `primitive` of mesh part `part`
// on `node` move per world unit: the square root of the triangle's area in
// texture space over its area in world space (`toWorld` applied). 0 where a
// record or buffer it needs is missing or too short, or the triangle has no
// area.
float triangleTexCoordScale(WorldGeometry g, uint part, uint node, uint primitive, mat4x3 toWorld) {
  if (part == kNoPart || !ptHasWord(g.meshParts, (part * 3u + 1u) * 4u) || !ptHasWord(g.meshData, node * 24u + 16u)) {
    return 0.0;
  }
  const uint firstIndex = rawLoad(g.meshParts, (part * 3u + 1u) * 4u);
  const RawBuffer indices = RawBuffer(rawLoad(g.meshData, node * 24u));
  const RawBuffer positions = RawBuffer(rawLoad(g.meshData, node * 24u + 4u));
  const RawBuffer texCoords = RawBuffer(rawLoad(g.meshData, node * 24u + 16u));
  const uint first = (firstIndex + 3u * primitive) * 4u;
  if (!ptHasWord(indices, first + 8u)) return 0.0;
  const uvec3 corners = uvec3(rawLoad(indices, first), rawLoad(indices, first + 4u), rawLoad(indices, first + 8u));
  vec3 p[3];
  vec2 t[3];
  for (uint i = 0u; i < 3u; ++i) {
    if (!ptHasWord(positions, corners[i] * 12u + 8u) || !ptHasWord(texCoords, corners[i] * 8u + 4u)) return 0.0;
    p[i] = toWorld * vec4(meshPosition(positions, corners[i]), 1.0);
    t[i] = uintBitsToFloat(uvec2(rawLoad(texCoords, corners[i] * 8u), rawLoad(texCoords, corners[i] * 8u + 4u)));
  }
  const float world = length(cross(p[1] - p[0], p[2] - p[0]));
  const vec2 a = t[1] - t[0];
  const vec2 b = t[2] - t[0];
  const float texture = abs(a.x * b.y - a.y * b.x);
  // Also 0 for NaN.
  if (!(world > 0.0) || !(texture > 0.0)) return 0.0;
  return sqrt(texture / world);
}

// A hit's texture coordinates in one word, for a hit record: the fractions of
// both coordinates in 16 bits each (the maps repeat, so a whole number of
// repeats changes nothing), or all ones without coordinates.
const uint kNoHitTexCoord = 0xFFFFFFFFu;
uint packHitTexCoord(HitTexCoord h) {
  if (!h.held) return kNoHitTexCoord;
  const uvec2 q = min(uvec2(fract(h.at) * 65535.0), uvec2(65534u));
  return q.x | (q.y << 16);
}
HitTexCoord unpackHitTexCoord(uint word) {
  HitTexCoord h;
  h.held = word != kNoHitTexCoord;
  h.at = (vec2(uvec2(word & 0xFFFFu, word >> 16)) + 0.5) / 65535.0;
  h.scale = 0.0;
  h.footprint = 0.0;
  return h;
}
// As `unpackHitTexCoord`, with the triangle's texture-coordinate scale.
HitTexCoord unpackHitTexCoord(uint word, float scale) {
  HitTexCoord h = unpackHitTexCoord(word);
  h.scale = scale;
  return h;
}

// The kernel's virtual-texturing set, handed over by `ptUseVirtualTextures`
// (a kernel that shades hits does so first); a kernel without one reads every
// virtual map as white.
bool ptVirtualTexturesBound = false;
VtSlots ptVirtualTextures;
void ptUseVirtualTextures(VtSlots slots) {
  ptVirtualTextures = slots;
  ptVirtualTexturesBound = true;
}

// Whether the hit being shaded names the pages of its virtual maps in the
// feedback table: the camera's hits do (a kernel sets it per hit); a later
// bounce, a light sample's hit or a shadow ray lands anywhere in the scene and
// reads whatever is resident, or a still view would keep streaming in pages
// for surfaces it never shows, each arrival restarting its accumulation.
bool ptVirtualFeedback = false;

// Virtual texture `id`'s colour at the hit, as a classical map's below, its
// pages named through the feedback table where the hit asks
// (`ptVirtualFeedback`); white while nothing of it is resident. A hit that
// asks reads the level of its footprint (vtFootprintLevel): a distant or
// grazing pixel's jittered samples then meet the few pages of a coarse
// level, not a new page of the finest one frame after frame.
vec3 ptVirtualMappedColor(uint id, HitTexCoord h) {
  bool held;
  vec4 value;
  if (ptVirtualFeedback) {
    value = h.held ? vtSampleLevel(ptVirtualTextures.descriptors, ptVirtualTextures.pageTable,
                                   ptVirtualTextures.feedback, ptVirtualTextures.feedbackShift, id, h.at,
                                   vtFootprintLevel(ptVirtualTextures.descriptors, id, h.footprint), held)
                   : vtSampleCoarsest(ptVirtualTextures.descriptors, ptVirtualTextures.pageTable,
                                      ptVirtualTextures.feedback, ptVirtualTextures.feedbackShift, id, held);
  } else {
    value = h.held ? vtSampleResident(ptVirtualTextures.descriptors, ptVirtualTextures.pageTable, id, h.at, held)
                   : vtSampleCoarsestResident(ptVirtualTextures.descriptors, ptVirtualTextures.pageTable, id, held);
  }
  return held ? value.rgb : vec3(1.0);
}

// A base-colour map reference's colour at the hit, sampled as the raster
// passes sample material maps (linearly, repeating, at the finest level). A
// hit without texture coordinates takes the map's coarsest level, its mean.
// Each test is a branch of its own, so that a virtual reference never reads
// the tables of a set that is not bound.
vec3 ptMappedColor(uint ref, HitTexCoord h) {
  if (!materialHasTexture(ref)) return vec3(1.0);
  if (materialTextureIsVirtual(ref)) {
    if (!ptVirtualTexturesBound) return vec3(1.0);
    if (!vtSlotsHold(ptVirtualTextures, materialTextureIndex(ref))) return vec3(1.0);
    return ptVirtualMappedColor(materialTextureIndex(ref), h);
  }
  const uint index = materialTextureIndex(ref);
  if (h.held) {
    return textureLod(sampler2D(tavik_textures2D[nonuniformEXT(index)], tavik_samplers[kPathTracingMaterialMapSampler]),
                      h.at, 0.0)
        .rgb;
  }
  return textureLod(sampler2D(tavik_textures2D[nonuniformEXT(index)], tavik_samplers[kLinearClampSampler]), vec2(0.5),
                    16.0)
      .rgb;
}

// The diffuse reading of mesh part `part`'s material in a buffer of model
// `model` at a hit with texture coordinates `h`: a layered record is read as
// its base layer's colour and its emission. False for a part past the
// material records or a model of no known value, which shades black (it
// neither emits nor reflects).
bool diffuseMaterial(RawBuffer materials, uint model, uint part, HitTexCoord h, out vec3 albedo, out vec3 emission) {
  albedo = vec3(0.0);
  emission = vec3(0.0);
  if (part == kNoPart) return false;
  if (model == kPathTracingModelDiffuseSpecular) {
    if (!ptHasWord(materials, part * kDiffuseSpecularRecordBytes + kDiffuseSpecularRecordBytes - 4u)) return false;
    const DiffuseSpecularMaterial m = materialRecordDiffuseSpecular(materials, part);
    albedo = m.baseColor.rgb * ptMappedColor(m.baseColorTexture, h);
    emission = m.radiance;
    return true;
  }
  if (model == kPathTracingModelWeidlichWilkie) {
    if (!ptHasWord(materials, part * kWeidlichWilkieRecordBytes + kWeidlichWilkieRecordBytes - 4u)) return false;
    const WeidlichWilkieMaterial m = materialRecordWeidlichWilkie(materials, part);
    emission = m.radiance;
    if (m.layerCount > 0u) {
      const WeidlichWilkieLayer base = m.layers[0];
      albedo = base.baseColor * (base.hasBaseColorTexture ? ptMappedColor(base.baseColorTexture, h) : vec3(1.0));
    }
    return true;
  }
  return false;
}

#endif  // PATH_TRACING_GEOMETRY_GLSL
