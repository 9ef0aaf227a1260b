// The FSR 1 arithmetic shared by the compute and raster entry points: EASU
// (a 12-tap, direction-adaptive, Lanczos-like kernel clamped to the four
// nearest texels), bilinear upsampling and RCAS (a 5-tap sharpening lobe
// limited so it cannot overshoot the neighbourhood). Texels are fetched one by
// one with edge clamping instead of gathers, so results do not depend on the
// sampler state; reciprocals are exact and guarded against zero.
#ifndef FSR1_COMMON_GLSL
#define FSR1_COMMON_GLSL

// The upsampling passes' constant rows: row 0 is (in/out scale, offset).
struct Fsr1UpsampleConstants {
  vec4 con0;
  vec4 con1;
  vec4 con2;
  vec4 con3;
  vec4 con4;
};

// Row 0 holds the sharpness as f32 bits (x) and as two packed halves (y).
struct Fsr1RcasConstants {
  uvec4 con0;
  uvec4 con1;
  uvec4 con2;
  uvec4 con3;
  uvec4 con4;
};

const float kFsr1Epsilon = 1.0e-20;

vec3 fsr1Load(Texture source, ivec2 texel) {
  const ivec2 last = textureSize(source, 0) - 1;
  return textureLoad(source, clamp(texel, ivec2(0), last), 0).rgb;
}

float fsr1Luma(vec3 c) { return c.b * 0.5 + (c.r * 0.5 + c.g); }

// Direction and edge length from one bilinear corner's cross of five lumas:
// a above, b left, c centre, d right, e below.
void fsr1EasuSet(inout vec2 dir, inout float len, float w, float la, float lb, float lc, float ld, float le) {
  const float dc = ld - lc;
  const float cb = lc - lb;
  const float dirX = ld - lb;
  float lenX = clamp(abs(dirX) / max(max(abs(dc), abs(cb)), kFsr1Epsilon), 0.0, 1.0);
  lenX *= lenX;
  const float ec = le - lc;
  const float ca = lc - la;
  const float dirY = le - la;
  float lenY = clamp(abs(dirY) / max(max(abs(ec), abs(ca)), kFsr1Epsilon), 0.0, 1.0);
  lenY *= lenY;
  dir += vec2(dirX, dirY) * w;
  len += (lenX + lenY) * w;
}

void fsr1EasuTap(inout vec3 aC, inout float aW, vec2 off, vec2 dir, vec2 len2, float lob, float clp, vec3 c) {
  vec2 v = vec2(off.x * dir.x + off.y * dir.y, off.x * (-dir.y) + off.y * dir.x);
  v *= len2;
  const float d2 = min(v.x * v.x + v.y * v.y, clp);
  float wB = 2.0 / 5.0 * d2 - 1.0;
  float wA = lob * d2 - 1.0;
  wB *= wB;
  wA *= wA;
  wB = 25.0 / 16.0 * wB - (25.0 / 16.0 - 1.0);
  const float w = wB * wA;
  aC += c * w;
  aW += w;
}

vec3 fsr1Easu(Texture source, Fsr1UpsampleConstants k, uvec2 pixel) {
  vec2 pp = vec2(pixel) * k.con0.xy + k.con0.zw;
  const vec2 fp = floor(pp);
  pp -= fp;
  const ivec2 p = ivec2(fp);
  const vec3 b = fsr1Load(source, p + ivec2(0, -1));
  const vec3 c = fsr1Load(source, p + ivec2(1, -1));
  const vec3 e = fsr1Load(source, p + ivec2(-1, 0));
  const vec3 f = fsr1Load(source, p + ivec2(0, 0));
  const vec3 g = fsr1Load(source, p + ivec2(1, 0));
  const vec3 h = fsr1Load(source, p + ivec2(2, 0));
  const vec3 i = fsr1Load(source, p + ivec2(-1, 1));
  const vec3 j = fsr1Load(source, p + ivec2(0, 1));
  const vec3 kk = fsr1Load(source, p + ivec2(1, 1));
  const vec3 l = fsr1Load(source, p + ivec2(2, 1));
  const vec3 n = fsr1Load(source, p + ivec2(0, 2));
  const vec3 o = fsr1Load(source, p + ivec2(1, 2));
  const float bL = fsr1Luma(b), cL = fsr1Luma(c), eL = fsr1Luma(e), fL = fsr1Luma(f);
  const float gL = fsr1Luma(g), hL = fsr1Luma(h), iL = fsr1Luma(i), jL = fsr1Luma(j);
  const float kL = fsr1Luma(kk), lL = fsr1Luma(l), nL = fsr1Luma(n), oL = fsr1Luma(o);

  vec2 dir = vec2(0.0);
  float len = 0.0;
  fsr1EasuSet(dir, len, (1.0 - pp.x) * (1.0 - pp.y), bL, eL, fL, gL, jL);
  fsr1EasuSet(dir, len, pp.x * (1.0 - pp.y), cL, fL, gL, hL, kL);
  fsr1EasuSet(dir, len, (1.0 - pp.x) * pp.y, fL, iL, jL, kL, nL);
  fsr1EasuSet(dir, len, pp.x * pp.y, gL, jL, kL, lL, oL);

  // Normalise the direction; a flat neighbourhood points along x.
  const float dirR2 = dir.x * dir.x + dir.y * dir.y;
  const bool uniformNeighbourhood = dirR2 < 1.0 / 32768.0;
  dir = uniformNeighbourhood ? vec2(1.0, 0.0) : dir * inversesqrt(dirR2);
  len = len * 0.5;
  len *= len;
  const float stretch = (dir.x * dir.x + dir.y * dir.y) / max(abs(dir.x), abs(dir.y));
  const vec2 len2 = vec2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
  const float lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
  const float clp = 1.0 / lob;

  vec3 aC = vec3(0.0);
  float aW = 0.0;
  fsr1EasuTap(aC, aW, vec2(0.0, -1.0) - pp, dir, len2, lob, clp, b);
  fsr1EasuTap(aC, aW, vec2(1.0, -1.0) - pp, dir, len2, lob, clp, c);
  fsr1EasuTap(aC, aW, vec2(-1.0, 1.0) - pp, dir, len2, lob, clp, i);
  fsr1EasuTap(aC, aW, vec2(0.0, 1.0) - pp, dir, len2, lob, clp, j);
  fsr1EasuTap(aC, aW, vec2(0.0, 0.0) - pp, dir, len2, lob, clp, f);
  fsr1EasuTap(aC, aW, vec2(-1.0, 0.0) - pp, dir, len2, lob, clp, e);
  fsr1EasuTap(aC, aW, vec2(1.0, 1.0) - pp, dir, len2, lob, clp, kk);
  fsr1EasuTap(aC, aW, vec2(2.0, 1.0) - pp, dir, len2, lob, clp, l);
  fsr1EasuTap(aC, aW, vec2(2.0, 0.0) - pp, dir, len2, lob, clp, h);
  fsr1EasuTap(aC, aW, vec2(1.0, 0.0) - pp, dir, len2, lob, clp, g);
  fsr1EasuTap(aC, aW, vec2(1.0, 2.0) - pp, dir, len2, lob, clp, o);
  fsr1EasuTap(aC, aW, vec2(0.0, 2.0) - pp, dir, len2, lob, clp, n);

  // Deringing: no result outside the four nearest texels' range.
  const vec3 lo = min(min(f, g), min(j, kk));
  const vec3 hi = max(max(f, g), max(j, kk));
  return clamp(aC / aW, lo, hi);
}

vec3 fsr1Bilinear(Texture source, Fsr1UpsampleConstants k, uvec2 pixel) {
  const vec2 pp = vec2(pixel) * k.con0.xy + k.con0.zw;
  const vec2 fp = floor(pp);
  const vec2 w = pp - fp;
  const ivec2 p = ivec2(fp);
  const vec3 top = mix(fsr1Load(source, p), fsr1Load(source, p + ivec2(1, 0)), w.x);
  const vec3 bottom = mix(fsr1Load(source, p + ivec2(0, 1)), fsr1Load(source, p + ivec2(1, 1)), w.x);
  return mix(top, bottom, w.y);
}

vec3 fsr1Upsample(Texture source, Fsr1UpsampleConstants k, uvec2 pixel) {
#ifdef FSR1_EASU
  return fsr1Easu(source, k, pixel);
#else
  return fsr1Bilinear(source, k, pixel);
#endif
}

// The largest negative lobe RCAS allows: 1/4 - 1/16.
const float kFsr1RcasLimit = 0.25 - 1.0 / 16.0;

vec3 fsr1Rcas(Texture source, Fsr1RcasConstants k, uvec2 pixel) {
  const ivec2 p = ivec2(pixel);
  const vec3 b = fsr1Load(source, p + ivec2(0, -1));
  const vec3 d = fsr1Load(source, p + ivec2(-1, 0));
  const vec3 e = fsr1Load(source, p);
  const vec3 f = fsr1Load(source, p + ivec2(1, 0));
  const vec3 h = fsr1Load(source, p + ivec2(0, 1));
  const vec3 mn4 = min(min(b, d), min(f, h));
  const vec3 mx4 = max(max(b, d), max(f, h));
  // The lobe weight that would take the ring to 0 or to 1, per channel.
  const vec3 hitMin = min(mn4, e) / max(4.0 * mx4, vec3(kFsr1Epsilon));
  const vec3 hitMax = (1.0 - max(mx4, e)) / min(4.0 * mn4 - 4.0, vec3(-kFsr1Epsilon));
  const vec3 lobeRgb = max(-hitMin, hitMax);
  const float sharpness = uintBitsToFloat(k.con0.x);
  const float lobe = max(-kFsr1RcasLimit, min(max(lobeRgb.r, max(lobeRgb.g, lobeRgb.b)), 0.0)) * sharpness;
  return (lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0);
}

#endif  // FSR1_COMMON_GLSL
