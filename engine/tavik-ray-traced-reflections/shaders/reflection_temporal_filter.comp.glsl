#version 460
// An exponential blend of the resolved reflection into last frame's filtered
// one (a tenth of new light per frame); the fourth channel counts the blended
// frames, so the first frames weigh in as a plain mean.
#include "reflections.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

const float kMinimumWeight = 0.1;

struct Bindings {
  CameraWords currentCamera;
  CameraWords previousCamera;
  uint cameraBlock[9];
  float cameraMatrix[16];
  Extent2 fullExtent;
  Extent2 traceExtent;
  Texture inputA;
  Texture filterInput;
  Texture resolve;
  Texture previous;
  Texture reprojection;
  Texture hitTCosTheta;
  Texture depth;
  Texture roughness;
  RwTexture current;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 q = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(q, extentOf(b.fullExtent)))) return;
  vec3 resolved = textureLoad(b.resolve, ivec2(q), 0).rgb;
  // The history is tested in a branch of its own: as a selection, the load
  // was seen to run for an empty slot too and crash lavapipe.
  vec4 previous = vec4(0.0);
  if (handleIsValid(b.previous.handle)) previous = textureLoad(b.previous, ivec2(q), 0);
  float count = min(previous.w + 1.0, 1.0 / kMinimumWeight);
  textureStore(b.current, ivec2(q), vec4(mix(previous.rgb, resolved, 1.0 / count), count));
}
