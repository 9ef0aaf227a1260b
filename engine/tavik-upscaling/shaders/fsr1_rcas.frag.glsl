#version 460
// "upscaling-raster-pipeline-sample-rcas": the sharpened pixel under the fragment.
#include "bindless.glsl"
#include "fsr1_common.glsl"

struct Bindings {
  Fsr1RcasConstants constants;
  Texture source;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec4 outColour;
void main() {
  Bindings bindings = loadBindings();
  outColour = vec4(fsr1Rcas(bindings.source, bindings.constants, uvec2(gl_FragCoord.xy)), 1.0);
}
