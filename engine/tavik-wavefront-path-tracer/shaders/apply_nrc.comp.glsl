#version 460
// "nrc-wfpt-apply-nrc": the neural cache's answers for the paths' last hits
// into the gathered radiance. A pixel whose path ended in the cache this
// sample (its vertex id names a query) adds the answer times the throughput
// the path had on reaching that hit, less the radiance of the answer that was
// already counted (the hit's emission, met by an earlier light sample); what
// a surface sends back is never negative, so neither is the sum added.
#include "wavefront_common.glsl"
#include "wavefront_cache_recording.glsl"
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
  RwRawBuffer accumulated;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint pixel = threadIndex();
  if (pixel >= b.width * b.height || pixel >= b.nrc.inferenceWidth * b.nrc.inferenceHeight) return;
  vec3 answer;
  if (!nrcQueryRadiance(b.radianceShape, b.radiance, RawBuffer(b.nrc.inferenceIds.handle), pixel, answer)) return;
  const vec3 throughput = unpackRgb9e5(rawLoad(b.nrcPathTracing.inferenceThroughput, pixel * 4u));
  const vec3 counted = loadVec3(b.nrcPathTracing.inferenceRadiance, pixel * 12u);
  addRadiance(b.accumulated, pixel, max(throughput * answer - counted, vec3(0.0)));
}
