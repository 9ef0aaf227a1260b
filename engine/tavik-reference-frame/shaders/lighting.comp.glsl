#version 460
// One directional light and an ambient term over the G-buffer's shading
// normal; texels the mesh does not cover get the background colour. The
// constants (albedo, light, ambient, background) are those of
// reference_frame.hpp, so the CPU reference lights with the same numbers.
#include "bindless.glsl"
#include "gbuffer_common.glsl"

struct Bindings {
  uint width;
  uint height;
  // Three-component values as loose floats: the set's words are packed without alignment.
  float albedo[3];
  float towardsLight[3];  // unit length
  float ambient;
  float background[3];
  Texture shadingNormal;
  Texture stencil;
  RwTexture lit;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  vec3 colour = vec3(b.background[0], b.background[1], b.background[2]);
  if (textureLoadUint(b.stencil, ivec2(pixel), 0).x != 0u) {
    const vec3 n = decodeNormal(textureLoad(b.shadingNormal, ivec2(pixel), 0).xy);
    const vec3 albedo = vec3(b.albedo[0], b.albedo[1], b.albedo[2]);
    const vec3 towardsLight = vec3(b.towardsLight[0], b.towardsLight[1], b.towardsLight[2]);
    colour = albedo * (b.ambient + (1.0 - b.ambient) * max(dot(n, towardsLight), 0.0));
  }
  textureStore(b.lit, ivec2(pixel), vec4(colour, 1.0));
}
