// What the occlusion kernels share: the working texel's input texel and the
// view-space position behind an input texel.
#ifndef GTAO_COMMON_GLSL
#define GTAO_COMMON_GLSL

mat4 gtaoMatrix(float m[64], uint index) {
  uint o = index * 16u;
  return mat4(m[o + 0u], m[o + 1u], m[o + 2u], m[o + 3u], m[o + 4u], m[o + 5u], m[o + 6u], m[o + 7u], m[o + 8u],
              m[o + 9u], m[o + 10u], m[o + 11u], m[o + 12u], m[o + 13u], m[o + 14u], m[o + 15u]);
}

// The input texel under the centre of a working texel.
ivec2 gtaoInputTexel(uvec2 working, float ratio, ivec2 inputSize) {
  return clamp(ivec2((vec2(working) + 0.5) * ratio), ivec2(0), inputSize - 1);
}

// Row 0 is the top of the image, where clip-space y is +1.
vec3 gtaoViewPosition(mat4 clipToView, ivec2 texel, ivec2 inputSize, float depth) {
  vec2 ndc = vec2((float(texel.x) + 0.5) / float(inputSize.x) * 2.0 - 1.0,
                  1.0 - (float(texel.y) + 0.5) / float(inputSize.y) * 2.0);
  vec4 view = clipToView * vec4(ndc, depth, 1.0);
  return view.xyz / view.w;
}

#endif
