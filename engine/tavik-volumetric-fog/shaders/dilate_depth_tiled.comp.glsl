#version 460
// The nearest surface around each tile: the largest (reversed) depth among
// the maxima of the tile and its eight neighbours, so a froxel column at a
// silhouette counts as occluded where any neighbouring tile is.
#include "bindless.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  Texture minMax;
  RwTexture dilated;
  uvec2 tileExtent;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  ivec2 tile = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(tile), b.tileExtent))) return;
  ivec2 last = ivec2(b.tileExtent) - 1;
  float nearest = 0.0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      ivec2 at = clamp(tile + ivec2(dx, dy), ivec2(0), last);
      nearest = max(nearest, textureLoad(b.minMax, at, 0).g);
    }
  }
  textureStore(b.dilated, tile, vec4(nearest, 0.0, 0.0, 0.0));
}
