#version 460
// Blends this frame's irradiance into last frame's at the same pixel (the
// first frame, or one without history, takes it as it is) and keeps the first
// two moments of its luminance. A pixel that showed no surface last frame (the
// sky through a gap that the camera's jitter moves over a leaf or an edge)
// holds no irradiance of any surface and is no history: its alpha, 0 where the
// pixel shows no surface and 1 elsewhere, says so.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint width, height;
  float ratio;
  uint historyValid;
  Texture depth;
  Texture reprojection;
  Texture fixedOutput;
  Texture previousOutput;
  Texture previousMoments;
  RwTexture outputIrradiance;
  RwTexture moments;
  Texture resolveValidity;
  Texture restirValidity;
};
TAVIK_DECLARE_BINDINGS()

// The weight of the current frame once history exists.
const float kCurrentWeight = 0.2;

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, uvec2(b.width, b.height)))) return;
  vec3 current = unpackRgb9e5(loadUint(b.fixedOutput, ivec2(p)).x);
  float luminance = dot(current, vec3(0.2126, 0.7152, 0.0722));
  vec2 moments = vec2(luminance, luminance * luminance);
  bool history = b.historyValid != 0u && handleIsValid(b.previousOutput.handle) &&
                 handleIsValid(b.previousMoments.handle) && textureLoad(b.resolveValidity, ivec2(p), 0).r > 0.0;
  // A branch of its own: as a selection the load ran for an empty slot too.
  vec4 previous = vec4(0.0);
  if (history) previous = textureLoad(b.previousOutput, ivec2(p), 0);
  if (history && previous.a > 0.5) {
    current = mix(previous.rgb, current, kCurrentWeight);
    moments = mix(textureLoad(b.previousMoments, ivec2(p), 0).rg, moments, kCurrentWeight);
  }
  const bool surface = textureLoad(b.depth, ivec2(p), 0).r > 0.0;
  textureStore(b.outputIrradiance, ivec2(p), vec4(current, surface ? 1.0 : 0.0));
  textureStore(b.moments, ivec2(p), vec4(moments, 0.0, 0.0));
}
