#version 460
// One axis of the separable skin blur. Each tap's offset (kernel units) is
// scaled to pixels by the world-space radius the pixel's depth and the field
// of view give, and read with linear interpolation between the two texels it
// falls between. A tap that lands off the skin takes the centre's colour, so
// light does not bleed in from the background. Pixels off the skin are copied.
// The blur is deterministic: it takes no jitter from the blue noise.
#include "bindless.glsl"

// The renderer's 528-byte camera record.
struct SssCamera {
  mat4 clipToView;
  mat4 viewToClip;
  mat4 worldToView;
  mat4 viewToWorld;
  mat4 worldToClip;
  mat4 clipToWorld;
  mat4 clipToViewNoJitter;
  mat4 viewToClipNoJitter;
  vec3 position;
  float padding;
};

// 16 bytes per tap: weight R, G, B, then the offset.
const uint kMaxKernels = 64u;

struct Bindings {
  RawBuffer sobol;
  RawBuffer scrambling;
  RawBuffer ranking;
  uint kernelCount;
  RawBuffer kernels[kMaxKernels];
  SssCamera camera;
  uint direction;
  float blurGlobalRadius;
  float tanHalfFov;
  uint numSamples;
  uint width;
  uint height;
  uint frameCounter;
  Texture source;
  Texture mask;
  Texture depth;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

bool isSkin(Bindings b, ivec2 texel) { return textureLoad(b.mask, texel, 0).x > 0.0; }

// The colour at `position` texels along the blur axis from `texel`'s row or
// column, between the two nearest texels, clamped to the image.
vec3 sampleAlong(Bindings b, ivec2 texel, float position, vec3 centre) {
  ivec2 axis = b.direction == 0u ? ivec2(1, 0) : ivec2(0, 1);
  int last = b.direction == 0u ? int(b.width) - 1 : int(b.height) - 1;
  float base = floor(position);
  float t = position - base;
  int along = b.direction == 0u ? texel.x : texel.y;
  int first = clamp(along + int(base), 0, last);
  int second = clamp(along + int(base) + 1, 0, last);
  ivec2 a = texel + axis * (first - along);
  ivec2 c = texel + axis * (second - along);
  vec3 colourA = isSkin(b, a) ? textureLoad(b.source, a, 0).rgb : centre;
  vec3 colourC = isSkin(b, c) ? textureLoad(b.source, c, 0).rgb : centre;
  return mix(colourA, colourC, t);
}

void main() {
  Bindings b = loadBindings();
  ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  if (texel.x >= int(b.width) || texel.y >= int(b.height)) return;
  vec3 centre = textureLoad(b.source, texel, 0).rgb;
  vec4 mask = textureLoad(b.mask, texel, 0);
  if (!(mask.x > 0.0) || b.kernelCount == 0u) {
    textureStore(b.target, texel, vec4(centre, 1.0));
    return;
  }
  uint kernel = min(uint(mask.y * 255.0 + 0.5), b.kernelCount - 1u);
  RawBuffer taps = b.kernels[kernel];

  // View depth of the pixel; the image's half height covers tanHalfFov per unit of depth.
  vec2 uv = (vec2(texel) + 0.5) / vec2(b.width, b.height);
  vec4 view = b.camera.clipToView * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, textureLoad(b.depth, texel, 0).x, 1.0);
  float viewDepth = abs(view.z / view.w);
  float pixelsPerUnit = 0.0;
  if (viewDepth > 0.0 && b.tanHalfFov > 0.0 && !isinf(viewDepth)) {
    pixelsPerUnit = b.blurGlobalRadius * 0.5 * float(b.height) / (viewDepth * b.tanHalfFov);
  }

  vec3 sum = vec3(0.0);
  for (uint i = 0u; i < b.numSamples; ++i) {
    vec4 tap = uintBitsToFloat(rawLoad4(taps, i * 16u));
    sum += tap.rgb * sampleAlong(b, texel, tap.w * pixelsPerUnit, centre);
  }
  textureStore(b.target, texel, vec4(sum, 1.0));
}
