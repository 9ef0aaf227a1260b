#version 460
// The vertical half of the SSIM window and the index per pixel:
// ((2 μx μy + C1)(2 σxy + C2)) / ((μx² + μy² + C1)(σx² + σy² + C2)), with the
// population (co)variances. 1 where the images agree.
#include "bindless.glsl"
#include "ssim_common.glsl"

struct Bindings {
  float c1;
  float c2;
  uint width;
  uint height;
  Texture data0;
  Texture data1;
  Texture data2;
  RwTexture error;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(b.width) || p.y >= int(b.height)) return;
  int last = int(b.height) - 1;
  float mx = 0.0, my = 0.0, mxx = 0.0, myy = 0.0, mxy = 0.0;
  for (int i = -SSIM_RADIUS; i <= SSIM_RADIUS; ++i) {
    ivec2 q = ivec2(p.x, clamp(p.y + i, 0, last));
    float w = ssimWeight(i);
    uvec4 d0 = textureLoadUint(b.data0, q, 0);
    uvec4 d1 = textureLoadUint(b.data1, q, 0);
    uvec4 d2 = textureLoadUint(b.data2, q, 0);
    mx += w * joinFloat(d0.xy);
    my += w * joinFloat(d0.zw);
    mxx += w * joinFloat(d1.xy);
    myy += w * joinFloat(d1.zw);
    mxy += w * joinFloat(d2.xy);
  }
  float vx = mxx - mx * mx;
  float vy = myy - my * my;
  float cxy = mxy - mx * my;
  float index = ((2.0 * mx * my + b.c1) * (2.0 * cxy + b.c2)) / ((mx * mx + my * my + b.c1) * (vx + vy + b.c2));
  textureStore(b.error, p, vec4(index, 0.0, 0.0, 0.0));
}
