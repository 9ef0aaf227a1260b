#version 460
// "upscaling-raster-pipeline-sample-easu" (FSR1_EASU) and
// "upscaling-raster-pipeline-sample-bilinear": the pixel under the fragment.
#include "bindless.glsl"
#include "fsr1_common.glsl"

struct Bindings {
  Fsr1UpsampleConstants constants;
  Texture colour;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec4 outColour;
void main() {
  Bindings bindings = loadBindings();
  outColour = vec4(fsr1Upsample(bindings.colour, bindings.constants, uvec2(gl_FragCoord.xy)), 1.0);
}
