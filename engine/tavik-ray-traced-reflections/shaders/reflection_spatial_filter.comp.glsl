#version 460
// A bilateral blur over one 16-offset set of the spatial table: the set of
// radius level 0 picked by the frame value, neighbours weighted by how
// closely their shading normal follows the centre's and dropped where
// nothing was drawn.
#include "reflections.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

const float kNormalPower = 32.0;

struct Bindings {
  CameraWords camera;
  Extent2 fullExtent;
  uint frameValue;
  uint reset;
  Texture filtered;
  Texture depth;
  Texture shadingNormals;
  RawBuffer offsets;
  Texture roughness;
  RwTexture filteredOutput;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 q = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(q, extentOf(b.fullExtent)))) return;
  vec3 centre = octDecode(textureLoad(b.shadingNormals, ivec2(q), 0).xy);
  uint set = b.frameValue % 4u;
  vec3 sum = vec3(0.0);
  float weights = 0.0;
  for (uint i = 0u; i < 16u; ++i) {
    uvec2 word = rawLoad2(b.offsets, (set * 16u + i) * 8u);
    ivec2 n = ivec2(q) + ivec2(int(word.x), int(word.y));
    if (any(lessThan(n, ivec2(0))) || any(greaterThanEqual(n, ivec2(extentOf(b.fullExtent))))) continue;
    if (textureLoad(b.depth, n, 0).r <= 0.0 && i != 0u) continue;
    float w = pow(max(dot(centre, octDecode(textureLoad(b.shadingNormals, n, 0).xy)), 0.0), kNormalPower);
    if (i == 0u) w = 1.0;
    sum += textureLoad(b.filtered, n, 0).rgb * w;
    weights += w;
  }
  textureStore(b.filteredOutput, ivec2(q), vec4(sum / weights, 0.0));
}
