#version 460
// "upscaling-pipeline-sample-rcas": sharpens the upsampled image into the
// output, one thread per output pixel.
#include "bindless.glsl"
#include "fsr1_common.glsl"

struct Bindings {
  Fsr1RcasConstants constants;
  Texture source;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  const ivec2 size = imageSize(tavik_rwTextures2D[nonuniformEXT(handleIndex(bindings.target.handle))]);
  if (pixel.x >= uint(size.x) || pixel.y >= uint(size.y)) return;
  textureStore(bindings.target, ivec2(pixel), vec4(fsr1Rcas(bindings.source, bindings.constants, pixel), 1.0));
}
