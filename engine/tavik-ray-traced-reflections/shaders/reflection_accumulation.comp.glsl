#version 460
// The running mean of the traced radiance at full resolution: each full
// pixel takes the traced pixel it stands for; the reset word starts the mean
// again. The sample count lives in the output's fourth channel.
#include "reflections.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  Extent2 traceExtent;
  uint frameValue;
  uint reset;
  Extent2 fullExtent;
  CameraWords camera;
  uint cameraBlock[9];
  uint scene[1];
  uint world[REFLECTION_WORLD_SLOTS];
  Texture inputA;
  Texture texCoords;
  Texture velocity;
  Texture directions;
  Texture samplingPdf;
  Texture incomingRadiance;
  Texture shadingNormals;
  RwTexture accumulated;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 q = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(q, extentOf(b.fullExtent)))) return;
  uvec2 p = min(q * extentOf(b.traceExtent) / extentOf(b.fullExtent), extentOf(b.traceExtent) - 1u);
  vec3 radiance = textureLoad(b.incomingRadiance, ivec2(p), 0).rgb;
  vec4 previous = b.reset != 0u ? vec4(0.0) : textureLoad(b.accumulated, ivec2(q));
  float count = previous.w + 1.0;
  textureStore(b.accumulated, ivec2(q), vec4(mix(previous.rgb, radiance, 1.0 / count), count));
}
