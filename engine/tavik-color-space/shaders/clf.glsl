// `applyClf`: a colour transform chain uploaded by `transform_data` (its word
// buffer and the 1D and 3D tables the words name), applied to one colour. The
// chain's input is what its tables were made on: ACEScct for the output
// transforms and the looks. The fourth channel passes through. An invalid
// buffer handle leaves the colour unchanged.
#ifndef TAVIK_CLF_GLSL
#define TAVIK_CLF_GLSL

#include "bindless.glsl"

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform texture1D clf_textures1D[];
layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform texture3D clf_textures3D[];

const uint kClfRange = 0u;
const uint kClfLut1D = 1u;
const uint kClfLut3D = 2u;
const uint kClfPerChannelBit = 1u << 31;

float clfLoad1D(uint handle, int index) {
  return texelFetch(clf_textures1D[nonuniformEXT(handleIndex(handle))], index, 0).r;
}
vec3 clfLoad3D(uint handle, ivec3 rgb) {
  // x addresses blue, y green, z red: the table's blue index varies fastest.
  return texelFetch(clf_textures3D[nonuniformEXT(handleIndex(handle))], rgb.bgr, 0).rgb;
}

// Entry i sits at input i / (size - 1); the last entry repeats beyond the end.
float sampleLinearLut1D(uint handle, uint size, float c) {
  const float position = clamp(c, 0.0, 1.0) * float(size - 1u);
  const int base = int(floor(position));
  const int next = min(base + 1, int(size) - 1);
  return mix(clfLoad1D(handle, base), clfLoad1D(handle, next), position - float(base));
}

vec3 tetrahedralInterpolation(uint handle, uint size, vec3 c) {
  const vec3 position = clamp(c, 0.0, 1.0) * float(size - 1u);
  const ivec3 last = ivec3(int(size) - 1);
  const ivec3 base = min(ivec3(floor(position)), last);
  const vec3 f = position - vec3(base);
  const ivec3 far = min(base + 1, last);
  // The two corners between the base and the far corner, walking the axes in
  // the order of decreasing fraction.
  ivec3 first, second;
  float wBase, wFirst, wSecond, wFar;
  if (f.r >= f.g) {
    if (f.g >= f.b) {  // r >= g >= b
      first = ivec3(far.r, base.g, base.b);
      second = ivec3(far.r, far.g, base.b);
      wBase = 1.0 - f.r; wFirst = f.r - f.g; wSecond = f.g - f.b; wFar = f.b;
    } else if (f.r >= f.b) {  // r >= b > g
      first = ivec3(far.r, base.g, base.b);
      second = ivec3(far.r, base.g, far.b);
      wBase = 1.0 - f.r; wFirst = f.r - f.b; wSecond = f.b - f.g; wFar = f.g;
    } else {  // b > r >= g
      first = ivec3(base.r, base.g, far.b);
      second = ivec3(far.r, base.g, far.b);
      wBase = 1.0 - f.b; wFirst = f.b - f.r; wSecond = f.r - f.g; wFar = f.g;
    }
  } else {
    if (f.b > f.g) {  // b > g > r
      first = ivec3(base.r, base.g, far.b);
      second = ivec3(base.r, far.g, far.b);
      wBase = 1.0 - f.b; wFirst = f.b - f.g; wSecond = f.g - f.r; wFar = f.r;
    } else if (f.b > f.r) {  // g >= b > r
      first = ivec3(base.r, far.g, base.b);
      second = ivec3(base.r, far.g, far.b);
      wBase = 1.0 - f.g; wFirst = f.g - f.b; wSecond = f.b - f.r; wFar = f.r;
    } else {  // g > r >= b
      first = ivec3(base.r, far.g, base.b);
      second = ivec3(far.r, far.g, base.b);
      wBase = 1.0 - f.g; wFirst = f.g - f.r; wSecond = f.r - f.b; wFar = f.b;
    }
  }
  return wBase * clfLoad3D(handle, base) + wFirst * clfLoad3D(handle, first) +
         wSecond * clfLoad3D(handle, second) + wFar * clfLoad3D(handle, far);
}

vec4 applyClf(RawBuffer chain, vec4 color) {
  if (!handleIsValid(chain.handle)) return color;
  vec3 rgb = color.rgb;
  const uint count = rawLoad(chain, 0u);
  uint at = 4u;
  for (uint op = 0u; op < count; ++op) {
    const uint code = rawLoad(chain, at);
    const uint a = rawLoad(chain, at + 4u);
    const uint b = rawLoad(chain, at + 8u);
    at += 12u;
    if (code == kClfRange) {
      rgb = clamp(rgb * uintBitsToFloat(a) + uintBitsToFloat(b), 0.0, 1.0);
    } else if (code == kClfLut1D) {
      const uint size = a & ~kClfPerChannelBit;
      uvec3 handles = uvec3(b);
      if ((a & kClfPerChannelBit) != 0u) {
        handles.g = rawLoad(chain, at);
        handles.b = rawLoad(chain, at + 4u);
        at += 8u;
      }
      rgb = vec3(sampleLinearLut1D(handles.r, size, rgb.r), sampleLinearLut1D(handles.g, size, rgb.g),
                 sampleLinearLut1D(handles.b, size, rgb.b));
    } else {
      rgb = tetrahedralInterpolation(b, a, rgb);
    }
  }
  return vec4(rgb, color.a);
}
vec3 applyClf(RawBuffer chain, vec3 rgb) { return applyClf(chain, vec4(rgb, 1.0)).rgb; }

#endif  // TAVIK_CLF_GLSL
