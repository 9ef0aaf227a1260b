#version 460
// Level-of-detail selection, one thread per entry of the nodes-with-mesh list.
// With screen-size selection on, a node takes the highest LOD whose activation
// size is above the node's projected size: the share of the view's solid
// angle its mesh box's bounding sphere covers, placed by the node's world
// transform, times the size factor. The bias is added
// (up to the last LOD) and the world editor's forced LOD replaces the choice
// for its node. Writes, per node slot, the LOD, the global index of its first
// mesh part and its part count, from the mesh's level-of-detail table (words:
// LOD count, part count, first global part, then per LOD activation size,
// first part, part count). userData0: node count; userData1..3: the forced
// LOD's presence, node slot and LOD. The same rule runs on the CPU in
// `designated_lod`.
#include "bindless.glsl"

struct Bindings {
  // The constant record (LodConstants).
  float cameraPosition[3];
  float solidAngle;
  uint selection;
  float factor;
  uint bias;
  RawBuffer nodesWithMesh;
  RawBuffer lodInfoOffsets;  // u32 per node slot: word offset of the mesh's table
  RawBuffer nodeAabbs;       // per node slot: min xyz, max xyz
  RawBuffer worldTransforms;
  RawBuffer inverseTransposeTransforms;
  RawBuffer lodInfos;
  RwRawBuffer selectedLod;
  RwRawBuffer meshPartOffsets;
  RwRawBuffer meshPartCounts;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

#define loadFloat(buffer, byteOffset) uintBitsToFloat(rawLoad(buffer, byteOffset))

void main() {
  Bindings bindings = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  if (entry >= userData0) return;
  uint node = rawLoad(bindings.nodesWithMesh, entry * 4u);
  uint table = rawLoad(bindings.lodInfoOffsets, node * 4u);
  uint lodCount = rawLoad(bindings.lodInfos, table * 4u);
  uint firstGlobalPart = rawLoad(bindings.lodInfos, (table + 2u) * 4u);

  vec3 camera = vec3(bindings.cameraPosition[0], bindings.cameraPosition[1], bindings.cameraPosition[2]);
  float solidAngle = bindings.solidAngle;
  uint selection = bindings.selection;
  float factor = bindings.factor;
  uint bias = bindings.bias;

  uint lod = 0u;
  if (lodCount > 0u) {
    vec3 boxMin = vec3(loadFloat(bindings.nodeAabbs, node * 24u), loadFloat(bindings.nodeAabbs, node * 24u + 4u),
                       loadFloat(bindings.nodeAabbs, node * 24u + 8u));
    vec3 boxMax = vec3(loadFloat(bindings.nodeAabbs, node * 24u + 12u), loadFloat(bindings.nodeAabbs, node * 24u + 16u),
                       loadFloat(bindings.nodeAabbs, node * 24u + 20u));
    bool valid = boxMin.x <= boxMax.x && boxMin.y <= boxMax.y && boxMin.z <= boxMax.z;
    if (selection != 0u && lodCount > 1u && valid) {
      // The box's bounding sphere, carried into the world by the node's transform (column-major).
      float radiusSquared = 0.0;
      float scaleSquared = 0.0;
      vec3 centre;
      for (uint axis = 0u; axis < 3u; ++axis) {
        float extent = (boxMax[axis] - boxMin[axis]) * 0.5;
        radiusSquared += extent * extent;
        centre[axis] = (boxMin[axis] + boxMax[axis]) * 0.5;
      }
      for (uint column = 0u; column < 3u; ++column) {
        float lengthSquared = 0.0;
        for (uint row = 0u; row < 3u; ++row) {
          float m = loadFloat(bindings.worldTransforms, node * 64u + (column * 4u + row) * 4u);
          lengthSquared += m * m;
        }
        scaleSquared = max(scaleSquared, lengthSquared);
      }
      float distanceSquared = 0.0;
      for (uint row = 0u; row < 3u; ++row) {
        float placed = loadFloat(bindings.worldTransforms, node * 64u + row * 4u) * centre.x +
                       loadFloat(bindings.worldTransforms, node * 64u + (4u + row) * 4u) * centre.y +
                       loadFloat(bindings.worldTransforms, node * 64u + (8u + row) * 4u) * centre.z +
                       loadFloat(bindings.worldTransforms, node * 64u + (12u + row) * 4u);
        float offset = placed - camera[row];
        distanceSquared += offset * offset;
      }
      distanceSquared = max(distanceSquared, 1e-6);
      float size = factor * (3.14159265 * radiusSquared * scaleSquared) / (distanceSquared * solidAngle);
      for (uint i = 1u; i < lodCount; ++i) {
        if (size < uintBitsToFloat(rawLoad(bindings.lodInfos, (table + 3u + 3u * i) * 4u))) lod = i;
      }
    }
    lod += min(bias, lodCount - 1u - lod);
    if (userData1 != 0u && userData2 == node) lod = min(userData3, lodCount - 1u);
  }
  uint first = 0u;
  uint count = 0u;
  if (lodCount > 0u) {
    first = rawLoad(bindings.lodInfos, (table + 4u + 3u * lod) * 4u);
    count = rawLoad(bindings.lodInfos, (table + 5u + 3u * lod) * 4u);
  }
  rawStore(bindings.selectedLod, node * 4u, lod);
  rawStore(bindings.meshPartOffsets, node * 4u, firstGlobalPart + first);
  rawStore(bindings.meshPartCounts, node * 4u, count);
}
