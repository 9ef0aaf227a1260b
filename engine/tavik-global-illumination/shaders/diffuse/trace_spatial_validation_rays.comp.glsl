#version 460
#define TAVIK_BINDLESS_RAY_QUERY
#include "validate_reservoirs.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  validate(b, t);
}
