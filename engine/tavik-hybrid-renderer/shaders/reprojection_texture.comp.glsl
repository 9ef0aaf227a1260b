#version 460
// "Reproject Texture": where each pixel's surface was on the previous frame's
// screen. xy is the motion (previous uv minus this uv, in uv units), z the
// previous frame's reversed depth of the surface, w 1 where the surface was
// seen on the previous frame (on its screen and, with a previous depth, not
// hidden behind something nearer) and 0 elsewhere. The reprojection matrix
// maps this frame's clip space to the previous one's; it is applied to the
// homogeneous point, so pixels at infinity (depth 0) reproject by direction.
#include "hybrid_common.glsl"

struct ReprojectConstants {
  HybridCamera camera;
  HybridCamera previousCamera;
  mat4 reprojection;
  uint width;
  uint height;
  float invWidth;
  float invHeight;
  float depthTolerance;
};
HYBRID_DECLARE_CONSTANTS(ReprojectConstants)

struct Bindings {
  Texture depth;
  Texture previousDepth;  // absent on the first frame
  Texture geometricNormal;
  Texture velocityAndMip;
  ArrayBuffer constants;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  ReprojectConstants c = loadConstants_ReprojectConstants(b.constants);
  uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= c.width || pixel.y >= c.height) return;
  float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
  vec2 uv = (vec2(pixel) + 0.5) * vec2(c.invWidth, c.invHeight);
  vec4 previous = c.reprojection * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  vec4 result = vec4(0.0);
  if (previous.w > 0.0) {
    vec3 ndc = previous.xyz / previous.w;
    vec2 previousUv = vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
    bool onScreen = all(greaterThanEqual(previousUv, vec2(0.0))) && all(lessThanEqual(previousUv, vec2(1.0)));
    float seen = onScreen ? 1.0 : 0.0;
    if (onScreen && handleIsValid(b.previousDepth.handle)) {
      ivec2 size = textureSize(b.previousDepth, 0);
      ivec2 texel = clamp(ivec2(previousUv * vec2(size)), ivec2(0), size - 1);
      float stored = textureLoad(b.previousDepth, texel, 0).r;
      // Reversed depth: something nearer stored there hid the surface.
      if (stored > ndc.z + c.depthTolerance) seen = 0.0;
    }
    result = vec4(previousUv - uv, ndc.z, seen);
  }
  textureStore(b.target, ivec2(pixel), result);
}
