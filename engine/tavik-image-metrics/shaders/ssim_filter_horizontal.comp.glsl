#version 460
// The horizontal half of the SSIM window: the windowed means of the two
// images' BT.709 luma x and y and of x², y² and xy. Edges repeat the border.
#include "bindless.glsl"
#include "ssim_common.glsl"

struct Bindings {
  uint width;
  uint height;
  Texture reference;
  Texture target;
  RwTexture data0;  // mean x, mean y
  RwTexture data1;  // mean x², mean y²
  RwTexture data2;  // mean xy
};
TAVIK_DECLARE_BINDINGS()

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

void storeHalves(RwTexture t, ivec2 p, uvec4 value) {
  imageStore(ssimUintImages[nonuniformEXT(handleIndex(t.handle))], p, value);
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(b.width) || p.y >= int(b.height)) return;
  int last = int(b.width) - 1;
  float mx = 0.0, my = 0.0, mxx = 0.0, myy = 0.0, mxy = 0.0;
  for (int i = -SSIM_RADIUS; i <= SSIM_RADIUS; ++i) {
    ivec2 q = ivec2(clamp(p.x + i, 0, last), p.y);
    float x = luma(textureLoad(b.reference, q, 0).rgb);
    float y = luma(textureLoad(b.target, q, 0).rgb);
    float w = ssimWeight(i);
    mx += w * x;
    my += w * y;
    mxx += w * x * x;
    myy += w * y * y;
    mxy += w * x * y;
  }
  storeHalves(b.data0, p, uvec4(splitFloat(mx), splitFloat(my)));
  storeHalves(b.data1, p, uvec4(splitFloat(mxx), splitFloat(myy)));
  storeHalves(b.data2, p, uvec4(splitFloat(mxy), 0u, 0u));
}
