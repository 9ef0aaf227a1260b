#version 460
#extension GL_EXT_ray_tracing : require
#include "validate_reservoirs.glsl"

layout(location = 0) rayPayloadEXT float hitT;

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_LaunchIDEXT.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  validate(b, t);
}
