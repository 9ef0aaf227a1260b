#version 460
// "convert-aces-output": ACEScg (or already converted) texels into the export's
// target. An LMT record when bound, then either the display output transform
// record when bound, or the scene encoding chosen by the flags. Push
// constants: pixel count, width, flags (bits 0-15 the scene colour-space
// index, 16 exchange red and blue on read, 17 integer target, 18 integer source).
#include "bindless.glsl"
#include "export_color.glsl"
#include "output_transform.glsl"

struct Bindings {
  Texture source;
  RawBuffer outputTransform;
  RawBuffer lmt;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

// The same storage images as the back end's `image2D` array, seen with an
// unsigned-integer result type for targets of *Uint formats.
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D export_rwUintTextures2D[];

const uint kSceneIndexMask = 0xFFFFu;
const uint kSwapRedBlue = 1u << 16;
const uint kIntegerTarget = 1u << 17;
const uint kIntegerSource = 1u << 18;

const uint kAcesCc = 1u;
const uint kAcesCct = 2u;
const uint kAces2065_1 = 3u;
const uint kLinearSrgb = 4u;

vec3 applySceneEncoding(uint index, vec3 rgb) {
  // Column-major: each vec3 below is a column of the row-major matrix.
  const mat3 ap1ToAp0 = mat3(0.6954522414, 0.0447945634, -0.0055258826, 0.1406786965, 0.8596711185, 0.0040252103,
                             0.1638690622, 0.0955343182, 1.0015006723);
  const mat3 ap1ToRec709 = mat3(1.70505, -0.13026, -0.02400, -0.62179, 1.14080, -0.12897, -0.08326, -0.01055, 1.15297);
  if (index == kAcesCc) return vec3(linearToAcesCc(rgb.r), linearToAcesCc(rgb.g), linearToAcesCc(rgb.b));
  if (index == kAcesCct) return vec3(linearToAcesCct(rgb.r), linearToAcesCct(rgb.g), linearToAcesCct(rgb.b));
  if (index == kAces2065_1) return ap1ToAp0 * rgb;
  if (index == kLinearSrgb) return ap1ToRec709 * rgb;
  return rgb;
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  const uint pixelCount = userData0;
  const uint width = userData1;
  const uint flags = userData2;
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= width || pixel.y >= pixelCount / width) return;

  Bindings b = loadBindings();
  vec4 texel = (flags & kIntegerSource) != 0u ? vec4(textureLoadUint(b.source, ivec2(pixel), 0))
                                              : textureLoad(b.source, ivec2(pixel), 0);
  if ((flags & kSwapRedBlue) != 0u) texel = texel.bgra;

  vec3 rgb = texel.rgb;
  if (handleIsValid(b.lmt.handle)) rgb = applyLmt(b.lmt, rgb);
  if (handleIsValid(b.outputTransform.handle)) {
    rgb = applyOutputTransform(b.outputTransform, rgb);
  } else {
    rgb = applySceneEncoding(flags & kSceneIndexMask, rgb);
  }

  const vec4 result = vec4(rgb, texel.a);
  if ((flags & kIntegerTarget) != 0u) {
    imageStore(export_rwUintTextures2D[nonuniformEXT(handleIndex(b.target.handle))], ivec2(pixel),
               uvec4(max(floor(result + 0.5), vec4(0.0))));
  } else {
    textureStore(b.target, ivec2(pixel), result);
  }
}
