#version 460
// The least work any light-sampling build does: read every 28-byte emissive
// triangle once and store its weight (area times luminance). Push word: the
// light count.
#include "bindless.glsl"

struct Bindings {
  RawBuffer lights;
  RwRawBuffer weights;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  const uint i = gl_GlobalInvocationID.x;
  if (i >= userData0) return;
  const uint base = i * 28u;
  const vec2 a = unpackHalf2x16(rawLoad(b.lights, base + 12u));
  const vec2 c = unpackHalf2x16(rawLoad(b.lights, base + 16u));
  const vec2 d = unpackHalf2x16(rawLoad(b.lights, base + 20u));
  const vec3 e1 = vec3(a.x, a.y, c.x);
  const vec3 e2 = vec3(c.y, d.x, d.y);
  const float luminance = uintBitsToFloat(rawLoad(b.lights, base + 24u));
  rawStore(b.weights, i * 4u, floatBitsToUint(0.5 * length(cross(e1, e2)) * luminance));
}
