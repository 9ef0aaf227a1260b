#version 460
// Camera and bounce rays: the nearest hit's distance, mesh part, face normal,
// shading normal, texture coordinates (packHitTexCoord) and their scale
// (triangleTexCoordScale). An instance's custom index is its node, whose first mesh part (of
// the detail level it shows) the node part offsets hold, and its geometries
// are its parts; a node without a part offset hits no part. Without its
// triangle's geometry the hit faces the ray head on. Asked to, it tells
// whether the hit is on a cut-out texel (cutOutHit; push constant word 1 is
// the model of the scene's material records).
#include "path_tracer_pipeline.glsl"

layout(location = 0) rayPayloadInEXT PathHit hit;
hitAttributeEXT vec2 barycentrics;

void main() {
  Bindings b = loadBindings();
  const uint node = uint(gl_InstanceCustomIndexEXT);
  hit.t = gl_HitTEXT;
  hit.part = tracedPart(b.geometry, node, uint(gl_GeometryIndexEXT));
  if (hit.cut == kTestCutOut) {
    hit.cut = cutOutHit(b.geometry, b.materials, userData1, hit.part, node, uint(gl_PrimitiveID), barycentrics)
                  ? kCutOut
                  : kOpaqueHit;
    if (hit.cut == kCutOut) return;
  }
  vec3 normal = triangleNormal(b.geometry, hit.part, node, uint(gl_PrimitiveID), gl_ObjectToWorldEXT);
  if (normal == vec3(0.0)) normal = -gl_WorldRayDirectionEXT;
  if (dot(normal, gl_WorldRayDirectionEXT) > 0.0) normal = -normal;
  hit.normal = normal;
  hit.shading = triangleShadingNormal(b.geometry, hit.part, node, uint(gl_PrimitiveID), barycentrics,
                                      gl_ObjectToWorldEXT, normal);
  hit.texCoord =
      packHitTexCoord(hitTexCoord(b.geometry, hit.part, node, uint(gl_PrimitiveID), barycentrics));
  hit.texScale = triangleTexCoordScale(b.geometry, hit.part, node, uint(gl_PrimitiveID), gl_ObjectToWorldEXT);
}
