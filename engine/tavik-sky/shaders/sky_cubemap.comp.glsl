#version 460
// Resamples the HDRI image onto the six faces of the sky cubemap (8×4 texels
// of one face per group), bilinear with the azimuth wrapping, rotated by the
// direction offset, each channel clamped to the intensity threshold. With a
// detection cache bound, every texel also competes for the sun: the brightest
// (unclamped luminance, ties to the lower index) wins the key of word 5, and
// texels above the threshold are counted in word 6 (the disk's solid angle);
// word 7 holds the face size.
#include "bindless.glsl"

struct Bindings {
  RawBuffer constants;
  Texture hdri;
  RwRawBuffer cache;
  RwTexture cubemap;
};
TAVIK_DECLARE_BINDINGS()
#include "cube_faces.glsl"

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform imageCube skyCubes[];

void cacheAtomicMax(RwRawBuffer raw, uint byteOffset, uint value) {
  atomicMax(tavik_rwRawBuffers[nonuniformEXT(handleIndex(raw.handle))].words[byteOffset >> 2], value);
}

vec3 hdriTexel(Texture image, ivec2 size, int x, int y) {
  x = ((x % size.x) + size.x) % size.x;
  y = clamp(y, 0, size.y - 1);
  return textureLoad(image, ivec2(x, y), 0).rgb;
}

layout(local_size_x = 8, local_size_y = 4) in;
void main() {
  Bindings b = loadBindings();
  uint face = gl_GlobalInvocationID.z;
  float inverseSize = uintBitsToFloat(rawLoad(b.constants, 0u));
  uint size = uint(round(1.0 / inverseSize));
  uvec2 texel = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(texel, uvec2(size)))) return;
  vec2 offset = vec2(uintBitsToFloat(rawLoad(b.constants, 8u)), uintBitsToFloat(rawLoad(b.constants, 12u)));
  float threshold = uintBitsToFloat(rawLoad(b.constants, 16u));

  vec3 color = vec3(0.0);
  if (handleIsValid(b.hdri.handle)) {
    vec3 d = cubeDirection(face, (vec2(texel) + 0.5) * inverseSize);
    vec2 uv = equirectUv(d);
    uv.x = fract(uv.x + offset.x);
    uv.y = clamp(uv.y + offset.y, 0.0, 1.0);
    ivec2 imageSize = textureSize(b.hdri, 0);
    vec2 p = uv * vec2(imageSize) - 0.5;
    vec2 base = floor(p);
    vec2 f = p - base;
    int x0 = int(base.x), y0 = int(base.y);
    color = mix(mix(hdriTexel(b.hdri, imageSize, x0, y0), hdriTexel(b.hdri, imageSize, x0 + 1, y0), f.x),
                mix(hdriTexel(b.hdri, imageSize, x0, y0 + 1), hdriTexel(b.hdri, imageSize, x0 + 1, y0 + 1), f.x),
                f.y);
    if (handleIsValid(b.cache.handle)) {
      float luminance = dot(color, vec3(0.2126, 0.7152, 0.0722));
      if (luminance > 0.0) {
        uint level = uint(clamp((log2(luminance) + 16.0) * 32.0, 0.0, 2047.0));
        uvec2 grid = texel * SUN_GRID / size;
        uint index = (face << 18) | (grid.y << 9) | grid.x;
        // Lower indices win ties: the key stores the index's complement.
        cacheAtomicMax(b.cache, 20u, (level << 21) | ((~index) & 0x1FFFFFu));
        if (luminance > threshold) rawAtomicAdd(b.cache, 24u, 1u);
      }
      if (texel == uvec2(0u) && face == 0u) cacheAtomicMax(b.cache, 28u, size);
    }
  }
  color = min(color, vec3(threshold));
  imageStore(skyCubes[nonuniformEXT(handleIndex(b.cubemap.handle))], ivec3(texel, face), vec4(color, 1.0));
}
