// The reflection trace's bindings and what its inline and pipeline kernels
// share: launch cell g of the tile-padded trace extent takes the ray of entry
// (g mod 16) of its tile's bin, and stores the hit: its distance, its mesh
// part, the hit triangle's interpolated vertex normal bent by its part's
// normal map, and its texture coordinates. No kernel has an any-hit stage, so every ray is opaque whatever
// the opaque flag says.
#ifndef REFLECTION_TRACE_GLSL
#define REFLECTION_TRACE_GLSL

#include "reflections.glsl"
#include "materials.glsl"
#include "reflection_surface.glsl"
#include "mesh_hit_surface.glsl"

struct Bindings {
  Tlas tlas;
  uint world[REFLECTION_WORLD_SLOTS];
  MeshSlots mesh;
  uint scene[1];
  CameraWords camera;
  Extent2 traceExtent;
  uint binsX;
  uint traceFlag;
  uint traceMask;
  uint upscaleFactor;
  uint materialModel;  // the scene's material model, or kReflectionNoModel
  uint zero;
  RawBuffer binResults;
  RawBuffer binSizes;
  Texture directions;
  RwTexture hitDistance;
  RwTexture hitVbuffer;
  RwTexture hitNormals;
  RwTexture hitTexCoords;
};
TAVIK_DECLARE_BINDINGS()

struct BinnedRay {
  bool valid;
  uvec2 pixel;
  vec3 origin;  // world space
  vec3 direction;
};

BinnedRay binnedRay(Bindings b, uvec2 cell) {
  BinnedRay ray;
  uvec2 tileOf = cell / 16u;
  uvec2 inTile = cell % 16u;
  uint tile = tileOf.y * b.binsX + tileOf.x;
  uint entry = inTile.y * 16u + inTile.x;
  ray.valid = entry < rawLoad(b.binSizes, tile * 4u);
  if (!ray.valid) return ray;
  uint packed = rawLoad(b.binResults, (tile * 256u + entry) * 4u);
  ray.pixel = uvec2(packed & 0xFFFFu, packed >> 16);
  ray.direction = unpackDirection(textureLoadUint(b.directions, ivec2(ray.pixel), 0).x);
  ray.origin = textureLoad(b.hitDistance, ivec2(ray.pixel)).xyz + toCamera(b.camera).position;
  return ray;
}

// `t` negative: a miss. `customIndex` and `geometry` are the hit instance's
// custom index and the hit geometry's index within its structure,
// `primitive` the triangle's index within that geometry and `toWorld` the
// instance's object-to-world. A part without a normal map, or of a scene
// whose material model is not known, keeps the vertex normal. The texture coordinates are stored wrapped into
// [0, 1): the material samplers repeat, and the 16-bit target keeps its
// precision there.
void storeHit(Bindings b, BinnedRay ray, float t, uint customIndex, uint geometry, uint primitive, vec2 barycentrics,
              mat4x3 toWorld) {
  ivec2 p = ivec2(ray.pixel);
  bool hit = t >= 0.0;
  textureStore(b.hitDistance, p, vec4(ray.origin - toCamera(b.camera).position, hit ? t : kMissT));
  uint part = kNoRay;
  HitSurface surface = rayFacingSurface(ray.direction);
  if (hit) {
    bool byNode;
    part = hitMeshPart(b.world, customIndex, geometry, byNode);
    // Without the world's part offsets the custom index names no node.
    if (byNode) {
      surface = hitSurface(b.mesh, customIndex, part, primitive, barycentrics, toWorld, ray.direction);
      // The map repeats: it is sampled at the coordinates before they wrap.
      const uint normalMap = surfaceNormalMap(b.scene[0], b.materialModel, part);
      if (materialHasTexture(normalMap)) {
        surface.normal = hitMappedNormal(surface, surfaceTangentNormal(normalMap, surface.texCoord));
      }
    }
  }
  storeUint(b.hitVbuffer, p, uvec4(part));
  textureStore(b.hitNormals, p, vec4(hit ? octEncode(surface.normal) : vec2(0.0), 0.0, 0.0));
  textureStore(b.hitTexCoords, p, vec4(hit ? fract(surface.texCoord) : vec2(0.0), 0.0, 0.0));
}

#endif  // REFLECTION_TRACE_GLSL
