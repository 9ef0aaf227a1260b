#version 460
// One thread per pixel. A pixel the water visibility buffer covers names the
// node, mesh part and triangle of the water surface (vbuffer_layout.glsl);
// the triangle is read from the scene's mesh records and carried into world
// space by the node's transform, as the G-buffer build does for the scene's
// visibility buffer. The geometric normal is the world-space face normal on
// the side the camera sees; the shading normal is the vertex normals
// interpolated at the camera ray's hit, turned to that side, in the geometric
// normal's tangent frame (waterTangentFrame): the meshes carry no tangents.
// Both are stored octahedrally and tangent-space respectively; pixels without
// water get zeros in both. Without the scene's transforms (their slots empty)
// the mesh is taken as placed in world space.
//
// The cluster form (MESHLET_WATER) reads the meshlet water visibility buffer
// instead (cluster, instance and triangle per texel,
// meshlet_cluster_layout.glsl): the triangle comes from the cluster's page
// through the cluster bindings that follow the pass's other bindings, the
// node from the instance, the mesh part (for the material) is the node's
// first, as the G-buffer's cluster build takes it. It also writes each
// pixel's water texel in the visibility buffer's layout (node, that mesh
// part and VBUFFER_SURFACE_TEX_COORDS; zero where no water is) for the
// passes after it, which only ask whether water covers a pixel.
//
// The water's material bends the shading normal by its normal map: the
// record of the surface's mesh part in the scene's material buffer, in the
// model the last binding names, gives the map (a texture, or the procedural
// water normal map, whose waves are sized in world units: a tile of the map
// spans kWaterMapTile units along the tangent frame, whatever the mesh's
// texture coordinates). The map's tangent-space normal is taken about the
// interpolated vertex normal. Without a known model, a record or a map (or
// for a virtual map) the vertex normal stays.
#include "water.glsl"
#include "gbuffer_mesh.glsl"
#include "materials.glsl"
#ifdef MESHLET_WATER
#include "meshlet_cluster_layout.glsl"
#endif

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  CameraGpuConstants camera;
  uint width;
  uint height;
  uint scene[1];
  uint world[8];
  // The scene's eight mesh slots.
  RawBuffer meshParts;
  RawBuffer nodeMeshPartOffsets;
  RawBuffer nodeSelectedLod;
  RawBuffer meshData;
  RawBuffer previousMeshData;
  RawBuffer nodeAabbs;
  RawBuffer particleSystemProperties;
  RawBuffer meshAabbs;
  Texture waterVisibility;
  RwTexture geometricNormals;
  RwTexture shadingNormals;
  // The scene's transforms.
  RawBuffer worldTransforms;
  RawBuffer inverseTransposes;
  RawBuffer previousTransforms;
  uint materialModel;  // of every record in the scene's material buffer (the engine's values); other: none read
#ifdef MESHLET_WATER
  uint sliceShift;  // the main pool's pages per slice, as a power of two
  RwTexture resolvedVisibility;
  MESHLET_CLUSTER_BINDINGS
#endif
};
TAVIK_DECLARE_BINDINGS()

#ifdef MESHLET_WATER
// The storage images seen with an unsigned result type, for the resolved visibility.
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D waterUintImages[];
#endif

// A shading normal this close to the face's plane, or behind it, is held at this height above it.
const float kMinShadingHeight = 1e-2;

const uint kWaterModelWeidlichWilkie = 0u;
const uint kWaterModelDiffuseSpecular = 1u;
// World units a tile of the normal map spans: the procedural map's wave model is laid out over this length.
const float kWaterMapTile = 32.0;
// Linear filtering between texels and mips, repeating.
const uint kWaterMapSampler = 2u;

// The normal-map reference of mesh part `part`'s record, or kMaterialNoTexture
// without a known model, a buffer long enough or a map. Each test is a
// branch of its own: lavapipe runs the loads of lanes a branch left idle.
uint waterNormalMap(uint sceneMaterials, uint model, uint part) {
  uint recordBytes = 0u;
  if (model == kWaterModelDiffuseSpecular) recordBytes = kDiffuseSpecularRecordBytes;
  if (model == kWaterModelWeidlichWilkie) recordBytes = kWeidlichWilkieRecordBytes;
  if (recordBytes == 0u) return kMaterialNoTexture;
  const RawBuffer materials = RawBuffer(sceneMaterials);
  if (!handleIsValid(materials.handle)) return kMaterialNoTexture;
  // Parts whose records would end past 2^32 bytes cannot be in the buffer.
  if (part >= 0xFFFFFFFFu / recordBytes - 1u) return kMaterialNoTexture;
  if (!rawHasWord(materials, (part + 1u) * recordBytes - 4u)) return kMaterialNoTexture;
  if (model == kWaterModelDiffuseSpecular) return materialRecordDiffuseSpecular(materials, part).normalTexture;
  const WeidlichWilkieMaterial m = materialRecordWeidlichWilkie(materials, part);
  return m.hasNormalTexture ? m.normalTexture : kMaterialNoTexture;
}

// `shading` bent by normal map `ref` at world point `point`, the map's axes
// along `tangent` and `bitangent`; `footprint` is the pixel's width on the
// surface in world units, which picks the map's level.
vec3 waterMappedNormal(uint ref, vec3 point, vec3 shading, vec3 tangent, vec3 bitangent, float footprint) {
  if (!materialHasTexture(ref)) return shading;
  if (materialTextureIsVirtual(ref)) return shading;
  const uint index = materialTextureIndex(ref);
  const float size = float(textureSize(tavik_textures2D[nonuniformEXT(index)], 0).x);
  const float level = log2(max(footprint * size / kWaterMapTile, 1.0));
  const vec2 uv = vec2(dot(point, tangent), dot(point, bitangent)) / kWaterMapTile;
  const vec3 ts = materialTangentNormal(
      textureLod(sampler2D(tavik_textures2D[nonuniformEXT(index)], tavik_samplers[kWaterMapSampler]), uv, level));
  // The map's frame about the vertex normal.
  const vec3 t = normalize(tangent - shading * dot(shading, tangent));
  const vec3 b = cross(shading, t);
  const vec3 bent = t * ts.x + b * ts.y + shading * ts.z;
  // Also false for NaN.
  if (!(dot(bent, bent) > 1e-12)) return shading;
  return normalize(bent);
}

void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  const uvec2 extent = uvec2(b.width, b.height);
  if (any(greaterThanEqual(pixel, extent))) return;
#ifdef MESHLET_WATER
  MeshletTexelTriangle cluster;
  const bool covered = meshletTexelTriangle(textureLoadUint(b.waterVisibility, ivec2(pixel), 0), b.instanceDescs,
                                            b.clusterDescs, b.pageTable, b.pageDataHandles, b.skinnedRootPages,
                                            b.skinnedPageTable, b.skinnedPoolPageTable, b.sliceShift, cluster) &&
                       handleIsValid(b.nodeMeshPartOffsets.handle) &&
                       cluster.node < meshletWordCount(b.nodeMeshPartOffsets);
  const uint node = cluster.node;
  const uint meshPart = covered ? rawLoad(b.nodeMeshPartOffsets, node * 4u) : 0u;
  imageStore(waterUintImages[nonuniformEXT(handleIndex(b.resolvedVisibility.handle))], ivec2(pixel),
             covered ? vbuffer_encode(node, meshPart, VBUFFER_SURFACE_TEX_COORDS) : uvec4(0u));
#else
  const VbufferTexel texel = vbuffer_decode(textureLoadUint(b.waterVisibility, ivec2(pixel), 0));
  const bool covered = texel.covered;
  const uint node = texel.node;
  const uint meshPart = texel.mesh_part;
#endif
  if (!covered) {
    textureStore(b.geometricNormals, ivec2(pixel), vec4(0.0));
    textureStore(b.shadingNormals, ivec2(pixel), vec4(0.0));
    return;
  }

  const bool placed = handleIsValid(b.worldTransforms.handle) && handleIsValid(b.inverseTransposes.handle);
  const mat4 world = placed ? worldTransform(b.worldTransforms, node) : mat4(1.0);
  const mat3 normalMatrix = placed ? normalTransform(b.inverseTransposes, node) : mat3(1.0);
  vec3 p0;
  vec3 e1;
  vec3 e2;
#ifdef MESHLET_WATER
  p0 = (world * vec4(cluster.positions[0], 1.0)).xyz;
  e1 = (world * vec4(cluster.positions[1], 1.0)).xyz - p0;
  e2 = (world * vec4(cluster.positions[2], 1.0)).xyz - p0;
#else
  const MeshTriangle triangle = meshTriangle(b.meshParts, b.meshData, node, meshPart, texel.triangle);
  worldTriangle(triangle, world, p0, e1, e2);
#endif
  vec3 origin;
  vec3 direction;
  rayThroughPixel(b.camera.clipToWorld, b.camera.position, pixel, extent, origin, direction);
  // The face normal on the side seen, whichever way the triangle is wound
  // (the cook winds faces clockwise about their normals), and the vertex
  // normals on its side, as the G-buffer takes them: water seen from the side
  // its normals turn from is shaded on the side seen.
  const vec3 geometric = faceNormalTowards(e1, e2, direction);
  const vec2 barycentrics = rayBarycentrics(origin, direction, p0, e1, e2);
#ifdef MESHLET_WATER
  const vec3 blended = (1.0 - barycentrics.x - barycentrics.y) * cluster.normals[0] +
                       barycentrics.x * cluster.normals[1] + barycentrics.y * cluster.normals[2];
#else
  const vec3 blended = interpolatedNormal(triangle, barycentrics);
#endif
  vec3 shading = shadingNormalBeside(normalMatrix * blended, geometric);
  vec3 tangent;
  vec3 bitangent;
  waterTangentFrame(geometric, tangent, bitangent);
  const uint normalMap = waterNormalMap(b.scene[0], b.materialModel, meshPart);
  if (materialHasTexture(normalMap)) {
    const vec3 point = p0 + e1 * barycentrics.x + e2 * barycentrics.y;
    // The neighbouring pixel's ray: the angle a pixel spans.
    vec3 nextOrigin;
    vec3 nextDirection;
    rayThroughPixel(b.camera.clipToWorld, b.camera.position, pixel + uvec2(1u, 0u), extent, nextOrigin, nextDirection);
    const float footprint = distance(origin, point) * length(nextDirection - direction) /
                            max(abs(dot(direction, geometric)), 0.05);
    shading = waterMappedNormal(normalMap, point, shading, tangent, bitangent, footprint);
  }
  const vec2 tangentSpace =
      vec2(dot(shading, tangent), dot(shading, bitangent)) / max(dot(shading, geometric), kMinShadingHeight);

  textureStore(b.geometricNormals, ivec2(pixel), vec4(encodeNormal(geometric), 0.0, 0.0));
  textureStore(b.shadingNormals, ivec2(pixel), vec4(tangentSpace, 0.0, 0.0));
}
