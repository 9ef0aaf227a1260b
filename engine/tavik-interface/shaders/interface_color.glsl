// Colour and position helpers shared by the interface shaders: the sRGB
// transfer function (IEC 61966-2-1), the mapping from normalised target
// coordinates to clip space, and the input side of the output colour
// transform (linear sRGB to ACEScg, then ACEScct, then the colour
// management's output transform chain).
#ifndef INTERFACE_COLOR_GLSL
#define INTERFACE_COLOR_GLSL

#include "bindless.glsl"
#include "clf.glsl"

vec3 linearizeSrgb(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

vec3 delinearizeSrgb(vec3 c) {
  c = max(c, vec3(0.0));
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, greaterThan(c, vec3(0.0031308)));
}

// (0, 0) is the target's top-left corner and (1, 1) its bottom-right; the
// back end flips the viewport, so clip-space y grows upwards.
vec2 uvToClip(vec2 uv) { return vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0); }

// Linear sRGB (Rec. 709 primaries, D65) to ACEScg; row vector times the rows.
vec3 applyIdt(vec3 c) {
  const mat3 kSrgbToAcesCg = mat3(0.6131324224, 0.0701243808, 0.0205876575,
                                  0.3395380158, 0.9163940113, 0.1095745716,
                                  0.0474166960, 0.0134515240, 0.8697854040);
  return kSrgbToAcesCg * c;
}

float acesCgToAcesCct(float c) {
  return c <= 0.0078125 ? 10.5402377416545 * c + 0.0729055341958355 : (log2(c) + 9.72) / 17.52;
}
vec3 acesCgToAcesCct(vec3 c) { return vec3(acesCgToAcesCct(c.r), acesCgToAcesCct(c.g), acesCgToAcesCct(c.b)); }

// What the target receives for a linear colour: through the output transform
// when the application has one, else sRGB-encoded for the swapchain.
vec3 outputColor(vec3 linear, RawBuffer colorSpaceBindings) {
  if (handleIsValid(colorSpaceBindings.handle)) {
    return applyClf(colorSpaceBindings, acesCgToAcesCct(applyIdt(linear)));
  }
  return delinearizeSrgb(linear);
}

// Standard HSV to RGB with the hue in degrees (360 is the same as 0).
vec3 hsvToRgb(float hueDegrees, float saturation, float value) {
  const float h = mod(hueDegrees, 360.0) / 60.0;
  const vec3 k = mod(vec3(5.0, 3.0, 1.0) + h, 6.0);
  return value - value * saturation * clamp(min(k, 4.0 - k), 0.0, 1.0);
}

#endif
