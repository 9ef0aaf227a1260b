#version 460
// Six vertices per probe: a camera-facing square just larger than the
// probe's sphere, in front of it, which the fragment shader traces the sphere in.
#include "probe_debug.glsl"

layout(location = 0) flat out uint outProbe;
layout(location = 1) out vec3 outViewPosition;

const vec2 kCorners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));

void main() {
  Bindings b = loadBindings();
  uint probe = uint(gl_VertexIndex) / 6u;
  vec4 sphere = instanceSphere(b, probe);
  vec3 centre = (cameraMatrix(b, kWorldToView) * vec4(sphere.xyz, 1.0)).xyz;
  // Pulled towards the camera by the radius, the square covers the sphere's silhouette.
  float distance = max(length(centre), 1e-4);
  vec3 front = centre - centre / distance * sphere.w;
  float grow = distance / max(distance - sphere.w, 1e-4);
  vec3 position = front + vec3(kCorners[uint(gl_VertexIndex) % 6u] * sphere.w * grow * 1.05, 0.0);
  outProbe = probe;
  outViewPosition = position;
  gl_Position = cameraMatrix(b, kViewToClip) * vec4(position, 1.0);
}
