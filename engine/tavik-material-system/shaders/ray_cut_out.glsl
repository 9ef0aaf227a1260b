// Whether a traced ray sees through a hit on a non-opaque triangle: the parts
// whose material is cut out (leaf cards) are built non-opaque, and a ray
// passes where the material's alpha at the hit (material_surface_alpha.glsl,
// its map read at the finest level) lies below the material's cutoff, as the
// raster's cut-out pass discards it. Shared by every ray-traced pass that
// tests such candidates (shadows, diffuse GI and its shadow rays). The hit is
// read through the classic world's mesh slots: the part records (three
// words, the first index in word 1), the nodes' part offsets of the level
// they show, and the nodes' "MeshData pointers" (six words, word 0 the
// indices, word 4 the texture coordinates, two floats a vertex). A hit whose
// records or buffers are missing or too short, a material of no known model,
// or the cluster world (whose slots hold none of these) blocks the ray.
//
// A virtual map is read from the finest data resident through the kernel's
// virtual-texturing set (`vtUseKernelSet`); a kernel that hands over none, or
// a map not yet resident, leaves the hit covered.
//
// A GI ray tests at most kCutOutMaxTestedCandidates candidates (cutOutTestLeft).
//
// Include after bindless.glsl.
#ifndef RAY_CUT_OUT_GLSL
#define RAY_CUT_OUT_GLSL

#define MATERIAL_SURFACE_ALPHA_FINEST_LEVEL
#define MATERIAL_SURFACE_ALPHA_VIRTUAL_MAPS
#include "materials.glsl"
#include "material_surface_alpha.glsl"
#include "mesh_tex_coord.glsl"

// Repeating linear filtering, as the raster passes sample material maps.
const uint kCutOutMaterialMapSampler = 2u;

// The most candidates one GI ray tests against their materials (the same
// number as kCutOutMaxTestedCandidates of ray_cut_out.hpp). A ray through a
// dense canopy meets a candidate per leaf card in its way, each a read of the
// card's records and of its map at the finest level. Past the bound a
// candidate is taken as opaque, untested: the ray ends in the foliage. That
// is where a ray that has crossed so many cards most likely ends anyway
// (with half of each card's texels clear, one ray in 65,536 passes sixteen),
// and a hit also shortens the ray, so its traversal stops soon; taken as
// clear, the candidates would still all be visited, and a ray would escape
// through the densest foliage to the sky, a light leak under every tree.
const uint kCutOutMaxTestedCandidates = 16u;

// Whether a ray that has tested `tested` candidates may test one more, which
// it counts; false: the candidate is opaque.
bool cutOutTestLeft(inout uint tested) {
  if (tested >= kCutOutMaxTestedCandidates) return false;
  ++tested;
  return true;
}

// Whether a ray passes through the hit on triangle `primitive` of geometry
// `geometry` of an instance of node `node` (the instance's custom index) at
// `barycentrics`. `world` holds the world's first four slots, `materials` the
// records of model `model`, one per global mesh part.
bool rayPassesCutOut(uint world[4], RawBuffer materials, uint model, uint node, uint geometry, uint primitive,
                     vec2 barycentrics) {
  if (model != kMaterialModelWeidlichWilkie && model != kMaterialModelDiffuseSpecular) return false;
  const RawBuffer partOffsets = RawBuffer(world[1]);
  if (!rawHandleHasWord(partOffsets, node * 4u)) return false;
  const uint part = rawLoad(partOffsets, node * 4u) + geometry;
  const uint recordBytes =
      model == kMaterialModelDiffuseSpecular ? kDiffuseSpecularRecordBytes : kWeidlichWilkieRecordBytes;
  if (!rawHandleHasWord(materials, part * recordBytes + recordBytes - 4u)) return false;
  vec2 texCoord;
  if (!meshTexCoord(RawBuffer(world[0]), RawBuffer(world[3]), part, node, primitive, barycentrics, texCoord)) {
    return false;
  }
  const MaterialSurfaceAlpha s = materialSurfaceAlpha(materials, model, part, kCutOutMaterialMapSampler, texCoord);
  return s.baseColor.a < s.alphaCutoff;
}

// The candidate hit of ray query `query` as rayPassesCutOut's node, geometry,
// primitive and barycentrics, for the inline kernels' traversal loops.
#define RAY_CUT_OUT_CANDIDATE(query)                                                          \
  uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, false)),                          \
      uint(rayQueryGetIntersectionGeometryIndexEXT(query, false)),                            \
      uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, false)),                           \
      rayQueryGetIntersectionBarycentricsEXT(query, false)

#endif  // RAY_CUT_OUT_GLSL
