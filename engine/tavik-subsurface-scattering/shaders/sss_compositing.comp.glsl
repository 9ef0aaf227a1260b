#version 460
// Adds the skin's lighting to the frame's direct lighting: where the data
// mask marks skin, the output gains the blurred skin diffuse lighting times
// the surface's diffuse colour (the first frame texture) plus the skin's
// specular lighting; elsewhere it is left as it is. The scene and world
// slots keep the layout the renderer's lighting passes share; the second and
// third frame textures are bound for the same reason and not read. Push
// words: the extent W, H.
#include "bindless.glsl"

struct Bindings {
  uint scene[1];
#ifdef FEATURE_MESHLET_RENDERING
  uint world[7];
#else
  uint world[8];
#endif
  Texture albedo;
  Texture frameB;
  Texture frameC;
  Texture skinDiffuse;
  Texture skinSpecular;
  Texture skinMask;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (texel.x >= int(userData0) || texel.y >= int(userData1)) return;
  if (!(textureLoad(b.skinMask, texel, 0).x > 0.0)) return;
  const vec3 albedo = textureLoad(b.albedo, texel, 0).rgb;
  const vec3 diffuse = textureLoad(b.skinDiffuse, texel, 0).rgb;
  const vec3 specular = textureLoad(b.skinSpecular, texel, 0).rgb;
  const vec4 lit = textureLoad(b.target, texel);
  textureStore(b.target, texel, vec4(lit.rgb + albedo * diffuse + specular, lit.a));
}
