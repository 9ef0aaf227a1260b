#version 460
// One thread per pixel. Water the visibility buffer covers is the world's
// water level: its geometric normal is the world's up axis, stored
// octahedrally, and its tangent-space shading normal is unperturbed (0, 0).
// Pixels without water get zeros in both.
#include "water.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  CameraRecord camera;
  uint width;
  uint height;
  uint scene[1];
  uint world[8];
  uint mesh[8];
  Texture waterVisibility;
  RwTexture geometricNormals;
  RwTexture shadingNormals;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 pixel = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(pixel, uvec2(b.width, b.height)))) return;
  bool water = textureLoadUint(b.waterVisibility, ivec2(pixel), 0).x != 0u;
  vec2 geometric = water ? octEncode(vec3(0.0, 1.0, 0.0)) : vec2(0.0);
  textureStore(b.geometricNormals, ivec2(pixel), vec4(geometric, 0.0, 0.0));
  textureStore(b.shadingNormals, ivec2(pixel), vec4(0.0));
}
