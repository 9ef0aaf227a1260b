#version 460
// "resolve": folds this frame's gathered radiance (three floats per pixel,
// summed over the frame's samples) into the accumulation texture as a running
// mean over the frames since the restart, so that k frames give the mean of
// their k single-frame images. Push constants: the frame's index since the
// restart, then its samples per pixel; index 0 overwrites whatever the texture
// held. One thread per pixel, in groups of 64 over (x, y) group pairs.
#include "bindless.glsl"

struct Bindings {
  uint constants[68];  // the 272-byte tracer constants; words 54 and 55 are the texture's extent
  RawBuffer accumulated;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint width = b.constants[54];
  const uint height = b.constants[55];
  const uint pixel = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationIndex;
  if (pixel >= width * height) return;
  const uint index = userData0;
  const uint samples = max(userData1, 1u);
  const uvec4 bits = uvec4(rawLoad(b.accumulated, pixel * 12u), rawLoad(b.accumulated, pixel * 12u + 4u),
                           rawLoad(b.accumulated, pixel * 12u + 8u), 0u);
  const vec3 radiance = uintBitsToFloat(bits.xyz) / float(samples);
  const ivec2 texel = ivec2(pixel % width, pixel / width);
  vec3 mean = radiance;
  if (index > 0u) mean = mix(textureLoad(b.target, texel).rgb, radiance, 1.0 / float(index + 1u));
  textureStore(b.target, texel, vec4(mean, 1.0));
}
