#version 460
// The debug view: the chosen quantity of the chosen stage, scaled by the
// brightness and, with accumulation on, averaged over up to `count` + 1
// frames in the persistent image (its alpha counts the frames).
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint width, height, accumulationEnabled, accumulationCount, debugType, debugMode;
  float ratio, brightness;
  mat4 clipToWorld;
  Texture depth;
  Texture shadingNormals;
  Texture candidateOutput;
  Texture candidateRadiance;
  Texture temporalOutput;
  Texture reservoirsB;
  Texture hitNormals;
  Texture reservoirsA;
  Texture spatialReservoirs0;
  Texture spatialReservoirs1;
  Texture previousAccumulated;
  RwTexture accumulated;
  RwTexture debugOutput;
  Texture mask;
  Texture resolveValidity;
  Texture resolveOutput;
  Texture result;
  Texture restirValidity;
};
TAVIK_DECLARE_BINDINGS()

// Stage of the ReSTIR passes, in the order of the debug type's variants.
vec3 stageIrradiance(Bindings b, uint type, ivec2 t, ivec2 p) {
  switch (type) {
    case 0u: return uintBitsToFloat(loadUint(b.candidateOutput, t).xyz);
    case 1u: return reservoirIrradiance(loadUint(b.reservoirsA, t).xy);
    case 2u: return reservoirIrradiance(loadUint(b.spatialReservoirs0, t).xy);
    case 3u:
    case 7u: return reservoirIrradiance(loadUint(b.spatialReservoirs1, t).xy);
    case 4u: return unpackRgb9e5(loadUint(b.resolveOutput, p).x);
    default: return textureLoad(b.result, p, 0).rgb;
  }
}

void main() {
  Bindings b = loadBindings();
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, ivec2(b.width, b.height)))) return;
  ivec2 traceExtent = textureSize(b.candidateOutput, 0);
  ivec2 t = min(p * traceExtent / ivec2(b.width, b.height), traceExtent - 1);
  vec3 value;
  switch (b.debugMode) {
    case 1u:
    case 0u: value = octDecode(textureLoad(b.shadingNormals, p, 0).xy) * 0.5 + 0.5; break;
    case 3u: value = vec3(float(loadUint(b.reservoirsB, t).x)); break;
    case 4u: value = stageIrradiance(b, b.debugType, t, p); break;
    case 7u: value = vec3(textureLoad(b.restirValidity, t, 0).r); break;
    case 8u: value = vec3(textureLoad(b.resolveValidity, p, 0).r); break;
    default: value = textureLoad(b.result, p, 0).rgb; break;
  }
  vec4 accumulated = vec4(value * b.brightness, 1.0);
  if (b.accumulationEnabled != 0u && handleIsValid(b.previousAccumulated.handle)) {
    vec4 previous = textureLoad(b.previousAccumulated, p, 0);
    float frames = min(previous.a, float(b.accumulationCount));
    accumulated = vec4((previous.rgb * frames + accumulated.rgb) / (frames + 1.0), frames + 1.0);
  }
  textureStore(b.accumulated, p, accumulated);
  textureStore(b.debugOutput, p, vec4(accumulated.rgb, 1.0));
}
