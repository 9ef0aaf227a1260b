#version 460
// The reference frame's lighting with the frame's sky behind the mesh: texels
// the mesh does not cover show the sky's cubemap along their camera ray (the
// constant background while the sky has no cubemap). The light and albedo
// stay the reference's, so covered texels match the CPU reference image.
#include "bindless.glsl"
#include "gbuffer_common.glsl"

// The six slots of the sky, in its binding order.
struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

struct Bindings {
  CameraConstants camera;
  uint width;
  uint height;
  // Three-component values as loose floats: the set's words are packed without alignment.
  float albedo[3];
  float towardsLight[3];  // unit length
  float ambient;
  float background[3];
  Texture shadingNormal;  // empty while nothing is drawn
  Texture stencil;        // empty while nothing is drawn
  RwTexture lit;
  SkySlots sky;
};
TAVIK_DECLARE_BINDINGS()

const uint kLinearClampSampler = 3u;
layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube skyCubeTextures[];

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  vec3 colour = vec3(b.background[0], b.background[1], b.background[2]);
  // The stencil's handle is tested in a branch of its own: folded into one
  // condition, the load ran for an empty slot too.
  bool covered = false;
  if (handleIsValid(b.stencil.handle)) {
    covered = textureLoadUint(b.stencil, ivec2(pixel), 0).x != 0u;
  }
  if (covered) {
    const vec3 n = decodeNormal(textureLoad(b.shadingNormal, ivec2(pixel), 0).xy);
    const vec3 albedo = vec3(b.albedo[0], b.albedo[1], b.albedo[2]);
    const vec3 towardsLight = vec3(b.towardsLight[0], b.towardsLight[1], b.towardsLight[2]);
    colour = albedo * (b.ambient + (1.0 - b.ambient) * max(dot(n, towardsLight), 0.0));
  } else if (handleIsValid(b.sky.cubemap.handle)) {
    vec3 origin;
    vec3 direction;
    cameraRay(b.camera, pixel, uvec2(b.width, b.height), origin, direction);
    colour = textureLod(samplerCube(skyCubeTextures[nonuniformEXT(handleIndex(b.sky.cubemap.handle))],
                                    tavik_samplers[kLinearClampSampler]),
                        direction, 0.0)
                 .rgb;
  }
  textureStore(b.lit, ivec2(pixel), vec4(colour, 1.0));
}
