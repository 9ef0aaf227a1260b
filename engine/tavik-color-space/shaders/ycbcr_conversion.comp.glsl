#version 460
// "ycbcr-conversion": RGB texels into three planes of Y, Cb and Cr code
// values, laid out as consecutive 16-bit samples of an R16g16b16a16Uint
// target (Y of pixel i at sample i, Cb at pixelCount + i, Cr at
// 2 * pixelCount + i; the last quarter stays 0). Each invocation writes one
// whole target texel, so no two invocations touch the same texel. Push
// constants: pixel count, width.
#include "bindless.glsl"
#include "export_color.glsl"

struct Bindings {
  Texture source;
  RawBuffer constants;  // Kr, Kb (f32), bit depth (u32)
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D export_rwUintTextures2D[];

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  const uint pixelCount = userData0;
  const uint width = userData1;
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= width || pixel.y >= pixelCount / width) return;

  Bindings b = loadBindings();
  const float kr = uintBitsToFloat(rawLoad(b.constants, 0u));
  const float kb = uintBitsToFloat(rawLoad(b.constants, 4u));
  const uint bitDepth = rawLoad(b.constants, 8u);

  const uint texelIndex = pixel.y * width + pixel.x;
  uvec4 samples = uvec4(0u);
  for (uint k = 0u; k < 4u; ++k) {
    const uint sampleIndex = texelIndex * 4u + k;
    if (sampleIndex >= 3u * pixelCount) break;
    const uint plane = sampleIndex / pixelCount;
    const uint source = sampleIndex % pixelCount;
    const vec3 rgb = textureLoad(b.source, ivec2(source % width, source / width), 0).rgb;
    samples[k] = rgbToYCbCr(rgb, kr, kb, bitDepth)[plane];
  }
  imageStore(export_rwUintTextures2D[nonuniformEXT(handleIndex(b.target.handle))], ivec2(pixel), samples);
}
