#version 460
// "Debug Nan Inf Neg Inspection": red where a channel is NaN, green where one
// is infinite, blue where one is negative; other texels as a dimmed grey.
#include "bindless.glsl"

// The constants arrive in their own buffer, read whole.
struct Constants {
  uint width;
  uint height;
};
TAVIK_DECLARE_ARRAY_BUFFER(Constants)

struct Bindings {
  ArrayBuffer constants;
  RwTexture destination;
  Texture source;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const Constants params = arrayLoad_Constants(b.constants, 0u);
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= params.width || pixel.y >= params.height) return;
  const vec4 texel = textureLoad(b.source, ivec2(pixel), 0);
  vec4 colour;
  if (any(isnan(texel))) {
    colour = vec4(1.0, 0.0, 0.0, 1.0);
  } else if (any(isinf(texel))) {
    colour = vec4(0.0, 1.0, 0.0, 1.0);
  } else if (any(lessThan(texel, vec4(0.0)))) {
    colour = vec4(0.0, 0.0, 1.0, 1.0);
  } else {
    const float grey = clamp(dot(texel.rgb, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0) * 0.25;
    colour = vec4(vec3(grey), 1.0);
  }
  textureStore(b.destination, ivec2(pixel), colour);
}
