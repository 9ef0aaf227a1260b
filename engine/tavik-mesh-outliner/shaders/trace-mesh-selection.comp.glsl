#version 460
// The selection mask by ray: one camera ray per pixel through its centre
// (clip-to-world matrix, as the traced pick); the mask is 1 where the first
// hit is the selected instance and part, the part named as the traced pick
// names it (`tracedMeshPart`); a hit on a node without parts is never
// selected. Push constants: the width, 1 / width and 1 / height.
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "traced_mesh_part.glsl"

struct Bindings {
  RawBuffer constants;  // camera matrix, eye, a zero word, instance, part
  Tlas tlas;
  uint meshParts;
  RawBuffer nodeMeshPartOffsets;  // the second of the scene's eight geometry slots
  uint otherGeometry[6];
  uint sceneRecord;
  RwTexture mask;
};
TAVIK_DECLARE_BINDINGS()

float rawFloat(RawBuffer raw, uint offset) { return uintBitsToFloat(rawLoad(raw, offset)); }

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const ivec2 size = imageSize(tavik_rwTextures2D[nonuniformEXT(handleIndex(b.mask.handle))]);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(pixel, size))) return;
  mat4 cameraMatrix;
  for (uint column = 0u; column < 4u; ++column) {
    cameraMatrix[column] = vec4(rawFloat(b.constants, column * 16u), rawFloat(b.constants, column * 16u + 4u),
                                rawFloat(b.constants, column * 16u + 8u), rawFloat(b.constants, column * 16u + 12u));
  }
  const vec3 origin = vec3(rawFloat(b.constants, 64u), rawFloat(b.constants, 68u), rawFloat(b.constants, 72u));
  const int selectedInstance = int(rawLoad(b.constants, 80u));
  const int selectedPart = int(rawLoad(b.constants, 84u));

  const vec2 inverseSize = vec2(uintBitsToFloat(userData1), uintBitsToFloat(userData2));
  const vec2 ndc = vec2((float(pixel.x) + 0.5) * inverseSize.x * 2.0 - 1.0, 1.0 - (float(pixel.y) + 0.5) * inverseSize.y * 2.0);
  const vec4 along = cameraMatrix * vec4(ndc, 0.5, 1.0);
  const vec3 direction = normalize(along.xyz / along.w - origin);

  bool selected = false;
  if (selectedInstance >= 0) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, 1.0e30);
    while (rayQueryProceedEXT(query)) {
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
      const uint part = tracedMeshPart(b.nodeMeshPartOffsets, uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)),
                                       uint(rayQueryGetIntersectionGeometryIndexEXT(query, true)));
      selected = rayQueryGetIntersectionInstanceIdEXT(query, true) == selectedInstance && part != kNoMeshPart &&
                 part == uint(selectedPart);
    }
  }
  textureStore(b.mask, pixel, vec4(selected ? 1.0 : 0.0));
}
