#version 460
// One thread per pixel. A pixel the water visibility buffer covers names the
// node, mesh part and triangle of the water surface (vbuffer_layout.glsl);
// the triangle is read from the scene's mesh records and carried into world
// space by the node's transform, as the G-buffer build does for the scene's
// visibility buffer. The geometric normal is the world-space face normal; the
// shading normal is the vertex normals interpolated at the camera ray's hit,
// in the geometric normal's tangent frame (waterTangentFrame): the meshes
// carry no tangents. Both are stored octahedrally and tangent-space
// respectively; pixels without water get zeros in both. Without the scene's
// transforms (their slots empty) the mesh is taken as placed in world space.
#include "water.glsl"
#include "gbuffer_mesh.glsl"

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
};
TAVIK_DECLARE_BINDINGS()

// A shading normal this close to the face's plane, or behind it, is held at this height above it.
const float kMinShadingHeight = 1e-2;

void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  const uvec2 extent = uvec2(b.width, b.height);
  if (any(greaterThanEqual(pixel, extent))) return;
  const VbufferTexel texel = vbuffer_decode(textureLoadUint(b.waterVisibility, ivec2(pixel), 0));
  if (!texel.covered) {
    textureStore(b.geometricNormals, ivec2(pixel), vec4(0.0));
    textureStore(b.shadingNormals, ivec2(pixel), vec4(0.0));
    return;
  }

  const bool placed = handleIsValid(b.worldTransforms.handle) && handleIsValid(b.inverseTransposes.handle);
  const mat4 world = placed ? worldTransform(b.worldTransforms, texel.node) : mat4(1.0);
  const mat3 normalMatrix = placed ? normalTransform(b.inverseTransposes, texel.node) : mat3(1.0);
  const MeshTriangle triangle = meshTriangle(b.meshParts, b.meshData, texel.node, texel.mesh_part, texel.triangle);
  vec3 p0;
  vec3 e1;
  vec3 e2;
  worldTriangle(triangle, world, p0, e1, e2);
  const vec3 geometric = normalize(cross(e1, e2));

  vec3 origin;
  vec3 direction;
  rayThroughPixel(b.camera.clipToWorld, b.camera.position, pixel, extent, origin, direction);
  const vec3 shading = normalize(normalMatrix * interpolatedNormal(triangle, rayBarycentrics(origin, direction, p0, e1, e2)));
  vec3 tangent;
  vec3 bitangent;
  waterTangentFrame(geometric, tangent, bitangent);
  const vec2 tangentSpace =
      vec2(dot(shading, tangent), dot(shading, bitangent)) / max(dot(shading, geometric), kMinShadingHeight);

  textureStore(b.geometricNormals, ivec2(pixel), vec4(encodeNormal(geometric), 0.0, 0.0));
  textureStore(b.shadingNormals, ivec2(pixel), vec4(tangentSpace, 0.0, 0.0));
}
