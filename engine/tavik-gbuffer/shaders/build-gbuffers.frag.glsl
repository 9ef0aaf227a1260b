#version 460
// "build-gbuffers-reference-mesh": resolves the reference frame's one-mesh
// visibility texture against its mesh, under the reference camera record. A
// visibility texel holds the triangle's index plus one (zero: nothing drawn).
// The camera ray through the pixel is intersected with that
// triangle, which gives exact barycentrics without interpolants.
//
// Targets: barycentrics of vertices 1 and 2; the interpolated vertex normal
// and the face normal, both on the side the camera sees and
// octahedron-encoded; velocity (static geometry: 0) and the mip level (0);
// the stencil 1 where a triangle was drawn.
#include "bindless.glsl"
#include "gbuffer_common.glsl"

struct Bindings {
  CameraConstants camera;
  uint flag;
  uint frameSeed;
  uint width;
  uint height;
  Texture visibility;
  RawBuffer positions;  // three floats per vertex
  RawBuffer normals;    // three floats per vertex
  RawBuffer indices;    // three indices per triangle
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec2 texCoords;
layout(location = 1) out vec2 shadingNormal;
layout(location = 2) out vec2 geometricNormal;
layout(location = 3) out vec4 velocityAndMip;
layout(location = 4) out uint stencil;

void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = uvec2(gl_FragCoord.xy);
  const uint visible = textureLoadUint(b.visibility, ivec2(pixel), 0).x;
  if (visible == 0u) discard;
  const uint triangle = visible - 1u;
  const uvec3 corner = uvec3(rawLoad(b.indices, triangle * 12u), rawLoad(b.indices, triangle * 12u + 4u),
                             rawLoad(b.indices, triangle * 12u + 8u));
  const vec3 p0 = loadVec3(b.positions, corner.x);
  const vec3 e1 = loadVec3(b.positions, corner.y) - p0;
  const vec3 e2 = loadVec3(b.positions, corner.z) - p0;

  vec3 origin;
  vec3 direction;
  cameraRay(b.camera, pixel, uvec2(b.width, b.height), origin, direction);
  const vec2 bary = rayBarycentrics(origin, direction, p0, e1, e2);
  const vec3 n = (1.0 - bary.x - bary.y) * loadVec3(b.normals, corner.x) + bary.x * loadVec3(b.normals, corner.y) +
                 bary.y * loadVec3(b.normals, corner.z);

  const vec3 geometric = faceNormalTowards(e1, e2, direction);
  texCoords = bary;
  shadingNormal = encodeNormal(shadingNormalBeside(n, geometric));
  geometricNormal = encodeNormal(geometric);
  velocityAndMip = vec4(0.0);
  stencil = 1u;
}
