#version 460
// What the network was fed, one pixel per query: the pixel's vertex id
// (row-major over width × height, sample 0 of each pixel) names a row, and
// the pixel shows `channels` (1 to 4, one grey channel repeated when 1)
// consecutive channels of that row's encoded input from `firstChannel` on —
// the encoded position's channels first, then the encoded auxiliary's — or,
// with `display` 1, the MLP's first four outputs. Channels past the input
// and pixels without a query are zero.
#include "nn.glsl"
#include "nrc_query_radiance.glsl"

struct Bindings {
  uint width;
  uint height;
  uint rows;
  uint inputWidth;
  uint channels;
  uint firstChannel;
  uint encoding;
  uint encodedWidth;
  uint factorization;
  uint display;
  uint samples;
  TensorShape mlpShape;
  RawBuffer mlp;
  RawBuffer mlpGradient;
  TensorShape positionShape;
  RawBuffer positions;
  RawBuffer positionGradient;
  TensorShape auxiliaryShape;
  RawBuffer auxiliary;
  RawBuffer auxiliaryGradient;
  RawBuffer vertexIds;
  RawBuffer vertices;
  RwTexture image;
};
TAVIK_DECLARE_BINDINGS()

float inputChannel(Bindings b, uint row, uint channel) {
  if (channel >= b.inputWidth) return 0.0;
  if (channel < b.encodedWidth) return loadHalf(b.positions, row * b.positionShape.c + channel);
  return loadHalf(b.auxiliary, row * b.auxiliaryShape.c + channel - b.encodedWidth);
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  const uint row = rawLoad(b.vertexIds, ((pixel.y * b.width + pixel.x) * max(b.samples, 1u)) * 4u);
  vec4 value = vec4(0.0);
  if (row != NO_INFERENCE_VERTEX && row < b.rows) {
    if (b.display == 1u) {
      for (uint k = 0u; k < min(4u, b.mlpShape.c); ++k) value[k] = loadHalf(b.mlp, row * b.mlpShape.c + k);
    } else if (b.channels <= 1u) {
      value = vec4(vec3(inputChannel(b, row, b.firstChannel)), 1.0);
    } else {
      for (uint k = 0u; k < min(b.channels, 4u); ++k) value[k] = inputChannel(b, row, b.firstChannel + k);
    }
  }
  textureStore(b.image, ivec2(pixel), value);
}
