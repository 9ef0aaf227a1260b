#version 460
// What the irradiance clipmap holds for the surface seen through each pixel:
// mode 0 the irradiance of the entry serving the surface's cell towards the
// shading normal, mode 1 the votes its cell got this frame (a heat scale, one
// vote blue, 256 and more red). Pixels of the sky, or whose surface lies in no
// level, stay zero; a cell without an entry shows alpha 0, one with an entry 1.
#include "clipmap.glsl"

struct ViewConstants {
  uint width;
  uint height;
  uint mode;
  uint zero;
  float cameraPosition[3];
  mat4 clipToWorld;
};

struct Bindings {
  RawBuffer constants;
  ClipmapConstants k;
  ClipmapBuffers cache;
  Texture depth;
  Texture shadingNormals;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

float constantFloat(RawBuffer b, uint word) { return uintBitsToFloat(rawLoad(b, word * 4u)); }

vec3 octDecode(vec2 e) {
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
  return normalize(n);
}

vec3 heat(float t) { return clamp(vec3(t * 2.0 - 1.0, 1.0 - abs(t * 2.0 - 1.0), 1.0 - t * 2.0), 0.0, 1.0); }

void main() {
  Bindings b = loadBindings();
  uvec2 pixel = gl_GlobalInvocationID.xy;
  uint width = rawLoad(b.constants, 0u);
  uint height = rawLoad(b.constants, 4u);
  uint mode = rawLoad(b.constants, 8u);
  if (pixel.x >= width || pixel.y >= height) return;
  vec4 color = vec4(0.0);
  float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
  if (depth > 0.0) {
    mat4 clipToWorld;
    for (uint c = 0u; c < 4u; ++c) {
      for (uint r = 0u; r < 4u; ++r) clipToWorld[c][r] = constantFloat(b.constants, 7u + c * 4u + r);
    }
    vec2 uv = (vec2(pixel) + 0.5) / vec2(width, height);
    vec4 p = clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    vec3 world = p.xyz / p.w;
    uint level = clipmapLevelOf(b.k, world);
    if (level < kClipmapLevels) {
      uint word = loadWord(b.cache.clipmap, clipmapWordIndex(b.k, clipmapCellOf(b.k, world, level), level));
      uint entry = word & 0xffffu;
      bool served = entry < kEntryCount && entryTraced(b.cache, entry);
      if (mode == 0u) {
        vec3 normal = octDecode(textureLoad(b.shadingNormals, ivec2(pixel), 0).xy);
        color = served ? vec4(entryIrradiance(b.cache, entry, normal), 1.0) : vec4(0.0);
      } else {
        uint votes = clipmapVotes(word);
        color = vec4(votes == 0u ? vec3(0.0) : heat(log2(float(votes)) / 8.0), served ? 1.0 : 0.0);
      }
    }
  }
  textureStore(b.target, ivec2(pixel), color);
}
