#version 460
// The mesh under the cursor by one camera ray through the pixel's centre,
// traced inline. The camera matrix is clip-to-world; the hit's part is the
// first part of the instance's node plus its geometry (`tracedMeshPart`),
// `kNone` for a node without parts. Word 4 of the record is the primitive,
// word 5 the hit distance (float bits), word 6 the instance's node.
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "mesh_picker_common.glsl"
#include "traced_mesh_part.glsl"

struct Bindings {
  PICK_QUERY_MEMBERS
  Tlas tlas;
  GeometryLayout0 geometry;
  uint sceneRecord;
  RwRawBuffer info;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  if (!cursorInside(b.cursorPixel, b.targetSize)) {
    writePick(b.info, b.cursorPixel, 0u, kNone, 0u, 0u);
    return;
  }
  // Row 0 is the top of the image (y up in clip space).
  const vec2 size = vec2(b.targetSize);
  const vec2 ndc = vec2((float(b.cursorPixel.x) + 0.5) / size.x * 2.0 - 1.0,
                        1.0 - (float(b.cursorPixel.y) + 0.5) / size.y * 2.0);
  const vec4 along = b.cameraMatrix * vec4(ndc, 0.5, 1.0);
  const vec3 origin = b.cameraPosition;
  const vec3 direction = normalize(along.xyz / along.w - origin);

  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, 1.0e30);
  while (rayQueryProceedEXT(query)) {
  }
  if (rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionTriangleEXT) {
    writePick(b.info, b.cursorPixel, 0u, kNone, 0u, 0u);
    return;
  }
  const uint part = tracedMeshPart(b.geometry.nodeMeshPartOffsets, uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)),
                                   uint(rayQueryGetIntersectionGeometryIndexEXT(query, true)));
  const uint instance = uint(rayQueryGetIntersectionInstanceIdEXT(query, true));
  writePick(b.info, b.cursorPixel, part, instance, uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true)),
            floatBitsToUint(rayQueryGetIntersectionTEXT(query, true)));
  // The instance's own node: the top level's instances lie in an order of
  // their own, which changes as nodes move.
  rawStore(b.info, 24u, uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)));
}
