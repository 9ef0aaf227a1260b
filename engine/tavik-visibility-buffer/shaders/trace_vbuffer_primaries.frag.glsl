#version 460
// The visibility texel and depth of a pixel by one primary ray through its
// centre against the scene's top-level structure, in place of rasterizing
// the draw lists. An instance's custom index is its node and its geometries
// are the node's parts (traced_mesh_part.glsl); the primitive is the triangle
// within the part, as the raster passes number it. The ray starts on the near
// plane, so what the raster passes clip away is not hit either; a pixel whose
// ray meets nothing is written as cleared (an uncovered texel, the far depth).
// It is written rather than discarded: lavapipe crashes on a discard after a
// ray query in a fragment shader.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "traced_mesh_part.glsl"
#include "vbuffer_layout.glsl"

struct Bindings {
  // The trace constants: four of the view's matrices, its position, whether
  // water has targets of its own, and the target's size.
  mat4 clipToWorld;
  mat4 viewToClip;
  mat4 clipToView;
  mat4 worldToClip;
  vec3 cameraPosition;
  uint hasWaterTargets;
  uint width;
  uint height;
  uint frameTrace[9];
  Tlas tlas;
  // The scene's eight mesh slots: the nodes' part offsets are the second.
  RawBuffer meshSlots[8];
  // The scene set: material setting, four material slots, 34 virtual-texturing slots.
  uint materialSetting;
  RawBuffer conductorCoefficients;
  RawBuffer materialData;
  uint materialExtra[2];
  uint virtualTexturing[34];
  RawBuffer transforms[3];
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out uvec4 texel;

void main() {
  Bindings b = loadBindings();
  // Row 0 is the top of the image (y up in clip space).
  const vec2 size = vec2(b.width, b.height);
  const vec2 ndc = vec2(gl_FragCoord.x / size.x * 2.0 - 1.0, 1.0 - gl_FragCoord.y / size.y * 2.0);
  // Reversed depth: the near plane is at 1.
  const vec4 nearPoint = b.clipToWorld * vec4(ndc, 1.0, 1.0);
  // Towards the pixel's farthest point (depth 0), taken without its division:
  // the near point lies too close to the eye for its digits to give the direction.
  const vec4 farPoint = b.clipToWorld * vec4(ndc, 0.0, 1.0);
  const vec3 origin = nearPoint.xyz / nearPoint.w;
  const vec3 direction = normalize(farPoint.xyz - origin * farPoint.w);

  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, 1.0e30);
  while (rayQueryProceedEXT(query)) {
  }
  if (rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionTriangleEXT) {
    texel = uvec4(0u);
    gl_FragDepth = 0.0;
    return;
  }

  const uint node = uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true));
  const uint part = tracedMeshPart(b.meshSlots[1], node, uint(rayQueryGetIntersectionGeometryIndexEXT(query, true)));
  const uint triangle = uint(rayQueryGetIntersectionPrimitiveIndexEXT(query, true));
  const vec3 hit = origin + direction * rayQueryGetIntersectionTEXT(query, true);
  const vec4 clip = b.worldToClip * vec4(hit, 1.0);
  gl_FragDepth = clip.z / clip.w;
  texel = vbuffer_encode(node, part, triangle);
}
