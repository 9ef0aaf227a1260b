#version 460
// "nrc-pt-apply-nrc": the neural cache's answers for the samples that the
// pipeline tracer ended in a query, added into its output. Each such sample
// adds its answer times the throughput it had on reaching the hit, less the
// answer's radiance already counted (the hit's emission, met by an earlier
// light sample); what a surface sends back is never negative, so neither is a
// sample's share. The tracer averaged the pixel's samples into a texel that
// holds the mean of alpha frames, so the samples' sum enters divided by both.
#include "nrc_path_recording.glsl"
#include "nrc_query_radiance.glsl"

struct Bindings {
  uint width;
  uint height;
  uint samples;
  uint bounces;
  uint frameCounter;
  NrcFrameSlots nrc;
  NrcPathTracingSlots nrcPathTracing;
  TensorShape radianceShape;
  RawBuffer radiance;
  RawBuffer radianceGradient;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint pixel = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 64u + gl_LocalInvocationIndex;
  if (pixel >= b.width * b.height || pixel >= b.nrc.inferenceWidth * b.nrc.inferenceHeight) return;
  const uint samples = min(b.samples, b.nrc.spp);
  vec3 added = vec3(0.0);
  for (uint s = 0u; s < samples; ++s) {
    const uint slot = pixel * b.nrc.spp + s;
    vec3 answer;
    if (!nrcQueryRadiance(b.radianceShape, b.radiance, RawBuffer(b.nrc.inferenceIds.handle), slot, answer)) continue;
    const vec3 throughput = unpackRgb9e5(rawLoad(b.nrcPathTracing.inferenceThroughput, slot * 4u));
    const vec3 counted = loadVec3(b.nrcPathTracing.inferenceRadiance, slot * 12u);
    added += max(throughput * answer - counted, vec3(0.0));
  }
  if (all(equal(added, vec3(0.0)))) return;
  const ivec2 texel = ivec2(pixel % b.width, pixel / b.width);
  const vec4 held = textureLoad(b.target, texel);
  const vec3 mean = added / float(max(b.samples, 1u));
  textureStore(b.target, texel, vec4(held.rgb + mean / max(held.a, 1.0), held.a));
}
