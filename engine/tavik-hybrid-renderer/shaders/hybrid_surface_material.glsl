// The analytic material of a pixel's surface, for the passes that light or
// composite it. Include after hybrid_common.glsl.
//
// The scene's material buffer (the scene bindings' slot) holds one record
// per global mesh part, the part the visibility buffer names, all of the
// model the pass's constants name (the engine's material-model values). These
// passes evaluate the diffuse-specular model: a layered record is read as its
// base layer's colour, alpha, roughness and conductor flag (they have no
// conductor table; a conductor reflects with its colour as F0). A record's
// base-colour map is sampled at the surface's
// texture coordinates, which the classic path's mesh slots give: the part
// records (three words each: material, first index, index count) and the
// nodes' "MeshData pointers" (six words each, bindless handles: word 0 the
// indices, word 4 the first texture coordinates, two floats a vertex). The
// G-buffer's first texture holds the barycentrics of corners 1 and 2, or,
// for a surface decoded from clusters (triangle VBUFFER_SURFACE_TEX_COORDS),
// the texture coordinates themselves.
//
// A virtual base-colour map is read through the virtual-texturing set the
// pass binds last (`VtSlots`, handed over with
// `hybridUseVirtualTextures` before any material is read), at the level a
// sampler would choose from the texture coordinates' change to the
// neighbouring pixels of the same surface (the pass names its pixel with
// `hybridUsePixel`; without it, or with no such neighbour, the finest
// level), filtered within that level as the classical maps are, from the
// finest data resident; the page of that level is asked for through the
// feedback table, so the service brings it in for a later frame.
#ifndef HYBRID_SURFACE_MATERIAL_GLSL
#define HYBRID_SURFACE_MATERIAL_GLSL

#include "materials.glsl"
#include "virtual_texture.glsl"

// The material database's FG texture, for a pass that evaluates the models
// and was given it (it sets this first); the fitted curve without it.
Texture hybridFg = Texture(TAVIK_INVALID_HANDLE);
vec2 materialPreintegratedFg(float cosTheta, float roughness) {
  return materialFgOrFitted(hybridFg, cosTheta, roughness);
}

const uint kHybridModelWeidlichWilkie = 0u;
const uint kHybridModelDiffuseSpecular = 1u;

const uint kHybridMeshPartBytes = 12u;
const uint kHybridMeshPartFirstIndex = 4u;
const uint kHybridMeshDataBytes = 24u;
const uint kHybridMeshDataIndices = 0u;
const uint kHybridMeshDataTexCoords = 16u;
const uint kHybridMeshPartsSlot = 0u;
const uint kHybridMeshDataSlot = 3u;
// Material maps are sampled linearly and repeat, at their finest level.
const uint kHybridMaterialMapSampler = 2u;

// Any buffer read here may be unbound or too short. A handle is tested in a
// branch of its own before a length query or a load touches it, and no load
// depends on a test having passed (lavapipe runs the loads of lanes a branch
// left idle): every load stays within its buffer. Neighbouring texels may show
// meshes of other buffers: the length is asked per lane (rawHasWord).
bool hybridHasWord(RawBuffer raw, uint byteOffset) { return rawHasWord(raw, byteOffset); }

// Word `byteOffset` of bound buffer `raw`, or the invalid handle where it has none.
uint hybridWord(RawBuffer raw, uint byteOffset) {
  const bool held = hybridHasWord(raw, byteOffset);
  const uint word = rawLoad(raw, held ? byteOffset : 0u);
  return held ? word : TAVIK_INVALID_HANDLE;
}

// The texture coordinates of the surface `texel` names at `barycentrics`;
// false when a record or buffer they need is missing or too short (a mesh not
// streamed in, a mesh without texture coordinates, the cluster path).
bool hybridSurfaceTexCoord(uint geometry[8], VbufferTexel texel, vec2 barycentrics, out vec2 texCoord) {
  texCoord = vec2(0.0);
  if (texel.triangle == VBUFFER_SURFACE_TEX_COORDS) {
    texCoord = barycentrics;
    return true;
  }
#ifdef FEATURE_MESHLET_RENDERING
  return false;
#else
  const RawBuffer meshParts = RawBuffer(geometry[kHybridMeshPartsSlot]);
  const RawBuffer meshData = RawBuffer(geometry[kHybridMeshDataSlot]);
  if (!handleIsValid(meshParts.handle)) return false;
  if (!handleIsValid(meshData.handle)) return false;
  // Node and part are 21-bit indices: their byte offsets cannot wrap.
  const uint part = texel.mesh_part * kHybridMeshPartBytes + kHybridMeshPartFirstIndex;
  const uint record = texel.node * kHybridMeshDataBytes;
  if (!hybridHasWord(meshParts, part)) return false;
  if (!hybridHasWord(meshData, record + kHybridMeshDataTexCoords)) return false;
  const RawBuffer indices = RawBuffer(hybridWord(meshData, record + kHybridMeshDataIndices));
  const RawBuffer texCoords = RawBuffer(hybridWord(meshData, record + kHybridMeshDataTexCoords));
  if (!handleIsValid(indices.handle)) return false;
  if (!handleIsValid(texCoords.handle)) return false;
  const uint at = (hybridWord(meshParts, part) + 3u * texel.triangle) * 4u;
  if (!hybridHasWord(indices, at + 8u)) return false;
  const uvec3 corners = uvec3(hybridWord(indices, at), hybridWord(indices, at + 4u), hybridWord(indices, at + 8u));
  bool held = true;
  for (uint i = 0u; i < 3u; ++i) held = held && hybridHasWord(texCoords, corners[i] * 8u + 4u);
  if (!held) return false;
  const vec3 weights = vec3(1.0 - barycentrics.x - barycentrics.y, barycentrics);
  for (uint i = 0u; i < 3u; ++i) {
    texCoord += weights[i] * uintBitsToFloat(uvec2(hybridWord(texCoords, corners[i] * 8u),
                                                   hybridWord(texCoords, corners[i] * 8u + 4u)));
  }
  return true;
#endif
}

// Whether the node of `texel` has the classical index buffer its triangles
// are read from; a mesh drawn from clusters has none (nor texture coordinates).
bool hybridHasClassicTriangles(uint geometry[8], VbufferTexel texel) {
#ifdef FEATURE_MESHLET_RENDERING
  return false;
#else
  const RawBuffer meshData = RawBuffer(geometry[kHybridMeshDataSlot]);
  if (!handleIsValid(meshData.handle)) return false;
  const uint record = texel.node * kHybridMeshDataBytes;
  if (!hybridHasWord(meshData, record + kHybridMeshDataIndices)) return false;
  return handleIsValid(hybridWord(meshData, record + kHybridMeshDataIndices));
#endif
}

// The map's coarsest level: its average colour, where the surface has no
// texture coordinates to sample it at.
const float kHybridCoarsestMapLevel = 32.0;

vec4 hybridSampleMaterialMap(uint ref, vec2 texCoord) {
  return textureLod(
      sampler2D(tavik_textures2D[nonuniformEXT(materialTextureIndex(ref))], tavik_samplers[kHybridMaterialMapSampler]),
      texCoord, 0.0);
}

// The pass's virtual-texturing set, handed over by `hybridUseVirtualTextures`.
bool hybridVirtualTexturesBound = false;
VtSlots hybridVirtualTextures;

void hybridUseVirtualTextures(VtSlots slots) {
  hybridVirtualTextures = slots;
  hybridVirtualTexturesBound = true;
}

bool hybridVirtualTextureHeld(uint id) {
  if (!hybridVirtualTexturesBound) return false;
  return vtSlotsHold(hybridVirtualTextures, id);
}

// The pass's pixel and the textures its neighbours' surfaces are read from
// (the visibility texture and the G-buffer's first texture), handed over by
// `hybridUsePixel`; each handle is tested in a branch of its own.
bool hybridPixelBound = false;
Texture hybridPixelVisibility;
Texture hybridPixelTexCoords;
ivec2 hybridPixel;

void hybridUsePixel(Texture visibility, Texture texCoords, ivec2 pixel) {
  hybridPixelBound = false;
  if (!handleIsValid(visibility.handle)) return;
  if (!handleIsValid(texCoords.handle)) return;
  hybridPixelVisibility = visibility;
  hybridPixelTexCoords = texCoords;
  hybridPixel = pixel;
  hybridPixelBound = true;
}

// How the texture coordinates `texCoord` of surface `texel` at the pass's
// pixel change towards the pixel `step` away, from that neighbour or the one
// opposite: one that shows the same triangle first, else the shorter step to
// one that shows another triangle of the same node and part (a far surface's
// triangles may be narrower than a pixel); zero where neither neighbour shows
// the part. Neighbours past the edge are not read.
vec2 hybridTexCoordStep(uint geometry[8], VbufferTexel texel, vec2 texCoord, ivec2 step) {
  const ivec2 size = textureSize(hybridPixelVisibility, 0);
  vec2 best = vec2(0.0);
  bool found = false;
  bool sameTriangle = false;
  for (int side = 0; side < 2; ++side) {
    const ivec2 wanted = hybridPixel + (side == 0 ? step : -step);
    const ivec2 at = clamp(wanted, ivec2(0), size - 1);
    if (at != wanted) continue;
    const VbufferTexel n = hybridSurfaceTexel(hybridPixelVisibility, at);
    if (!n.covered || n.node != texel.node || n.mesh_part != texel.mesh_part) continue;
    vec2 t;
    if (!hybridSurfaceTexCoord(geometry, n, textureLoad(hybridPixelTexCoords, at, 0).xy, t)) continue;
    const vec2 d = t - texCoord;
    const bool same = n.triangle == texel.triangle;
    if (!found || (same && !sameTriangle) || (same == sameTriangle && dot(d, d) < dot(best, best))) {
      best = d;
      found = true;
      sameTriangle = same;
    }
  }
  return best;
}

// Virtual texture `id` at `texCoord` on surface `texel`, at the level its
// change across the pixel asks for, filtered within it as the classical maps
// are; white (the colour alone) while nothing of it is resident.
vec4 hybridSampleVirtualMap(uint id, vec2 texCoord, uint geometry[8], VbufferTexel texel) {
  uint level = 0u;
  if (hybridPixelBound) {
    level = vtGradientLevel(hybridVirtualTextures.descriptors, id,
                            hybridTexCoordStep(geometry, texel, texCoord, ivec2(1, 0)),
                            hybridTexCoordStep(geometry, texel, texCoord, ivec2(0, 1)));
  }
  bool held;
  const vec4 value = vtSampleLevel(hybridVirtualTextures.descriptors, hybridVirtualTextures.pageTable,
                                   hybridVirtualTextures.feedback, hybridVirtualTextures.feedbackShift, id, texCoord,
                                   level, held);
  return held ? value : vec4(1.0);
}

// About the mean colour of virtual texture `id`, for a surface without texture coordinates.
vec4 hybridVirtualMapAverage(uint id) {
  bool held;
  const vec4 value = vtSampleCoarsest(hybridVirtualTextures.descriptors, hybridVirtualTextures.pageTable,
                                      hybridVirtualTextures.feedback, hybridVirtualTextures.feedbackShift, id, held);
  return held ? value : vec4(1.0);
}

// The base-colour map reference `ref` (bit 23 a virtual texture) times
// `color` at the surface's texture coordinates. Each test is a branch of its
// own, so that an empty reference never indexes the descriptor array, nor a
// virtual one the tables of a set that is not bound. A classical surface
// without texture coordinates leaves the colour alone; a surface whose node
// has no classical triangles (the cluster form of the passes) takes the map's
// average colour.
vec4 hybridMappedColor(vec4 color, uint ref, uint geometry[8], VbufferTexel texel, vec2 barycentrics) {
  if (materialHasTexture(ref)) {
    const bool isVirtual = materialTextureIsVirtual(ref);
    if (!isVirtual || hybridVirtualTextureHeld(materialTextureIndex(ref))) {
      vec2 texCoord;
      if (hybridSurfaceTexCoord(geometry, texel, barycentrics, texCoord)) {
        color *= isVirtual ? hybridSampleVirtualMap(materialTextureIndex(ref), texCoord, geometry, texel)
                           : hybridSampleMaterialMap(ref, texCoord);
      } else if (!hybridHasClassicTriangles(geometry, texel)) {
        if (isVirtual) {
          color *= hybridVirtualMapAverage(materialTextureIndex(ref));
        } else {
          color *= textureLod(sampler2D(tavik_textures2D[nonuniformEXT(materialTextureIndex(ref))],
                                        tavik_samplers[kHybridMaterialMapSampler]),
                              vec2(0.5), kHybridCoarsestMapLevel);
        }
      }
    }
  }
  return color;
}

// The material of the surface `texel` names in a buffer of model `model`,
// its base colour times its base-colour map (none for a glass, whose base
// layer transmits) and the radiance it emits; false for a part past the
// buffer's records or a buffer of no known model: such a surface neither
// reflects, emits nor has an albedo.
bool hybridSurfaceMaterial(RawBuffer materials, uint model, uint geometry[8], VbufferTexel texel, vec2 barycentrics,
                           out DiffuseSpecularMaterial m) {
  m = materialDecodeDiffuseSpecular(uvec4(kMaterialNoTexture, kMaterialNoTexture, kMaterialNoTexture, 0u),
                                    uvec4(0u, 0u, 0u, 0xFFFFFFFFu));
  if (!handleIsValid(materials.handle)) return false;
  const uint part = texel.mesh_part;
  if (model == kHybridModelDiffuseSpecular) {
    if (!hybridHasWord(materials, (part + 1u) * kDiffuseSpecularRecordBytes - 4u)) return false;
    m = materialRecordDiffuseSpecular(materials, part);
    m.baseColor = hybridMappedColor(m.baseColor, m.baseColorTexture, geometry, texel, barycentrics);
    return true;
  }
  if (model == kHybridModelWeidlichWilkie) {
    if (!hybridHasWord(materials, (part + 1u) * kWeidlichWilkieRecordBytes - 4u)) return false;
    const WeidlichWilkieMaterial record = materialRecordWeidlichWilkie(materials, part);
    const WeidlichWilkieLayer base = record.layers[0];
    const uint ref = base.hasBaseColorTexture ? base.baseColorTexture : kMaterialNoTexture;
    m.baseColor = hybridMappedColor(vec4(base.baseColor, base.alpha), ref, geometry, texel, barycentrics);
    // Glass lets through what it does not reflect and scatters none of it:
    // its colour tints the light passing it, it is no diffuse albedo.
    if (record.layerTypes[0] == kLayerGgxSpecularTransmission) m.baseColor.rgb = vec3(0.0);
    m.radiance = record.radiance;
    m.isConductor = base.isConductor;
    m.roughness = base.roughness;
    m.ior = 1.0;
    return true;
  }
  return false;
}

// The layered record of the surface `texel` names, its base layer's colour
// times its base-colour map; false for a part past the buffer's records.
bool hybridSurfaceLayeredMaterial(RawBuffer materials, uint geometry[8], VbufferTexel texel, vec2 barycentrics,
                                  out WeidlichWilkieMaterial m) {
  m.layerCount = 0u;
  if (!handleIsValid(materials.handle)) return false;
  const uint part = texel.mesh_part;
  if (!hybridHasWord(materials, (part + 1u) * kWeidlichWilkieRecordBytes - 4u)) return false;
  m = materialRecordWeidlichWilkie(materials, part);
  const WeidlichWilkieLayer base = m.layers[0];
  const uint ref = base.hasBaseColorTexture ? base.baseColorTexture : kMaterialNoTexture;
  m.layers[0].baseColor = hybridMappedColor(vec4(base.baseColor, base.alpha), ref, geometry, texel, barycentrics).rgb;
  return true;
}

#endif  // HYBRID_SURFACE_MATERIAL_GLSL
