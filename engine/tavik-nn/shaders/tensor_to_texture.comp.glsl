#version 460
// Writes channels [offset, offset + 4) of tensor row y·width + x to pixel
// (x, y) of a storage texture; pixels past the last row get zeros. The
// caller's optional buffer is not read here.
#include "nn.glsl"

struct Bindings {
  uint height;
  uint width;
  uint rows;
  uint channelPairOffset;
  TensorShape shape;
  RawBuffer tensor;
  RawBuffer gradient;
  RawBuffer extra;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  Bindings bindings = loadBindings();
  const uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  if (x >= bindings.width || y >= bindings.height) return;
  const uint row = y * bindings.width + x;
  vec4 value = vec4(0.0);
  if (row < bindings.rows) {
    const uint first = row * bindings.shape.c + bindings.channelPairOffset * 2u;
    value = vec4(loadHalf(bindings.tensor, first), loadHalf(bindings.tensor, first + 1u),
                 loadHalf(bindings.tensor, first + 2u), loadHalf(bindings.tensor, first + 3u));
  }
  textureStore(bindings.target, ivec2(x, y), value);
}
