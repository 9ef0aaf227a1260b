// Concatenation and the triangle-wave encoding on lavapipe against CPU
// references: values and gradients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;
using gpu_testing::uniform_halves;

class DataMovementGpuTest : public gpu_testing::NnGpuTest {};

// Channel 3 of A and channel 5 of B are left out of the output, so their gradients must come back
// as the 9 they started with. A backward pass that overwrote instead of adding, or that wrote past
// the taken channels, would fail here.
TEST_F(DataMovementGpuTest, ConcatenationCopiesLeadingChannelsAndSplitsTheGradient) {
  constexpr std::uint32_t kBatch = 300;
  // A has 4 channels of which 3 are taken, B 6 of which 5.
  const std::vector<float> a = uniform_halves(kBatch * 4, 1.0f, 1), b = uniform_halves(kBatch * 6, 1.0f, 2);
  const std::vector<float> dy = uniform_halves(kBatch * 8, 1.0f, 3);
  const Tensor ta = tensor_of("a", feature_shape(kBatch, 4), a, std::vector<float>(a.size(), 9.0f));
  const Tensor tb = tensor_of("b", feature_shape(kBatch, 6), b, std::vector<float>(b.size(), 9.0f));
  const Tensor out = tensor_of("out", feature_shape(kBatch, 8), std::vector<float>(kBatch * 8), dy);
  const ConcatOp concat(3, 5);
  const Tensor* inputs[] = {&ta, &tb};
  const LayerIo io{ta.shape, inputs, {}, out, {}};
  concat.forward(io, shaders(), graph());
  concat.backward(io, shaders(), graph());
  // The results come back in the order of this list, which the read[0] to read[2] comparisons
  // below rely on.
  const auto read = run_and_read({&out.resource, &*ta.grad, &*tb.grad});
  ASSERT_EQ(read.size(), 3u);
  std::vector<double> y(kBatch * 8), da(a.size()), db(b.size());
  for (std::uint32_t r = 0; r < kBatch; ++r) {
    // Output channel 2 is A's channel 2, channel 3 is B's channel 0 and channel 7 is B's channel
    // 4.
    for (std::uint32_t c = 0; c < 8; ++c) y[r * 8 + c] = c < 3 ? a[r * 4 + c] : b[r * 6 + c - 3];
    // The gradients held 9 before: backward adds to them.
    for (std::uint32_t c = 0; c < 4; ++c) da[r * 4 + c] = 9.0 + (c < 3 ? dy[r * 8 + c] : 0.0);
    for (std::uint32_t c = 0; c < 6; ++c) db[r * 6 + c] = 9.0 + (c < 5 ? dy[r * 8 + 3 + c] : 0.0);
  }
  expect_close(read[0], y, 0, 0, "output");
  // Sums of 9 and a dy within ±1 lie between 8 and 10, where neighbouring halves are 1/128 apart.
  // Rounding can therefore move a gradient by up to 0.0039, which 5e-3 covers, while the copied
  // output above must match exactly.
  expect_close(read[1], da, 0, 5e-3, "lhs gradient");
  expect_close(read[2], db, 0, 5e-3, "rhs gradient");
}

TEST_F(DataMovementGpuTest, TriangleWaveEncodingAndItsGradientEqualTheReference) {
  constexpr std::uint32_t kRows = 500, kIn = 4, kFeatures = 16;
  const std::vector<float> x = uniform_halves(kRows * kIn, 1.0f, 4);
  const std::vector<float> dy = uniform_halves(kRows * kFeatures, 1.0f, 5);
  // The input gradient starts at zero, so what backward adds can be compared directly with the dx
  // summed below.
  const Tensor input = tensor_of("x", feature_shape(kRows, kIn), x, std::vector<float>(x.size()));
  const Tensor out = tensor_of("y", feature_shape(kRows, kFeatures), std::vector<float>(kRows * kFeatures), dy);
  const TriangleWaveEncoding encoding(kFeatures, 3);
  const Tensor* inputs[] = {&input};
  const LayerIo io{input.shape, inputs, {}, out, {}};
  encoding.forward(io, shaders(), graph());
  encoding.backward(io, shaders(), graph());
  const auto read = run_and_read({&out.resource, &*input.grad});
  ASSERT_EQ(read.size(), 2u);
  // Signed distance from t to the nearest integer, in [-0.5, 0.5): 0.75 gives 0.75 - floor(1.25) =
  // -0.25. The wave built on it is -1 at integers and +1 halfway between them, so t = 0.75 encodes
  // to 0.
  const auto offset = [](double t) { return t - std::floor(t + 0.5); };
  const auto triangle = [&](double t) { return 4 * std::abs(offset(t)) - 1; };
  std::vector<double> y(kRows * kFeatures), dx(x.size());
  for (std::uint32_t r = 0; r < kRows; ++r) {
    for (std::uint32_t f = 0; f < kFeatures; ++f) {
      // Integer division groups the features by octave: features 0 to 3 use scale 1, 4 to 7 scale
      // 2, and 12 to 15 scale 8. Feature 6 thus encodes input column 2 at scale 2.
      const double scale = std::exp2(f / kIn);
      const double t = scale * x[r * kIn + f % kIn];
      y[r * kFeatures + f] = triangle(t);
      // Four features read the same input column, so their shares are summed. The slope is 4 *
      // scale, negative where t lies below its nearest integer; at offset 0 the reference takes
      // the positive side. With scales 1, 2, 4 and 8 a sum can reach 60 in magnitude, where halves
      // are 1/32 apart, hence the looser tolerance on this gradient.
      dx[r * kIn + f % kIn] += dy[r * kFeatures + f] * scale * (offset(t) >= 0 ? 4 : -4);
    }
  }
  expect_close(read[0], y, 2e-3, 1e-3, "encoding");
  expect_close(read[1], dx, 0.02, 2e-3, "input gradient");
}

TEST_F(DataMovementGpuTest, SpaceToDepthAndBackRoundTripInBothModes) {
  // The extents are listed as batch, height, width, channels (2 images of 6×4 with 3 channels),
  // although the data is laid out channel by channel, as the indexing below shows. The 144
  // elements get distinct values, so a misplaced one cannot go unnoticed.
  const Shape shape{2, 6, 4, 3, TensorLayout::NCHW};
  std::vector<float> x(shape.element_count());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(i);  // exact in halves below 2048
  for (const DepthSpaceMode mode : {DepthSpaceMode::Dcr, DepthSpaceMode::Crd}) {
    const SpaceToDepthOp to_depth(2, mode);
    const DepthToSpaceOp to_space(2, mode);
    const Tensor input = tensor_of("x", shape, x);
    const Tensor deep = Tensor::create(graph(), "deep", to_depth.output_shape(shape), false);
    const Tensor back = Tensor::create(graph(), "back", to_space.output_shape(deep.shape), false);
    const Tensor* first[] = {&input};
    const Tensor* second[] = {&deep};
    to_depth.forward({shape, first, {}, deep, {}}, shaders(), graph());
    // Reads the tensor that the pass recorded just before it writes, so the two must be recorded
    // in this order.
    to_space.forward({deep.shape, second, {}, back, {}}, shaders(), graph());
    const auto read = run_and_read({&deep.resource, &back.resource});
    ASSERT_EQ(read.size(), 2u);
    std::vector<double> expected_deep(x.size());
    const std::uint32_t bs = 2, c_in = 3, h = 3, w = 2;  // the deep tensor's extents
    for (std::uint32_t n = 0; n < 2; ++n) {
      for (std::uint32_t c = 0; c < c_in; ++c) {
        for (std::uint32_t sy = 0; sy < 6; ++sy) {
          for (std::uint32_t sx = 0; sx < 4; ++sx) {
            // Position within the 2×2 block, row by row: sy = 3, sx = 2 gives cell 1 * 2 + 0 = 2,
            // at deep row 1 and column 1.
            const std::uint32_t cell = (sy % bs) * bs + sx % bs;
            // Dcr keeps the channels of one cell together, Crd the cells of one channel. For cell
            // 2 of channel 1, Dcr gives 2 * 3 + 1 = 7 and Crd gives 1 * 4 + 2 = 6.
            const std::uint32_t deep_c = mode == DepthSpaceMode::Dcr ? cell * c_in + c : c * bs * bs + cell;
            expected_deep[((n * 12 + deep_c) * h + sy / bs) * w + sx / bs] = x[((n * c_in + c) * 6 + sy) * 4 + sx];
          }
        }
      }
    }
    expect_close(read[0], expected_deep, 0, 0, mode == DepthSpaceMode::Dcr ? "DCR deep" : "CRD deep");
    // Using the same mode both ways must restore the input exactly; the separate check of the deep
    // tensor catches an error that the two passes would cancel between them.
    expect_close(read[1], std::vector<double>(x.begin(), x.end()), 0, 0, "round trip");
  }
}

TEST_F(DataMovementGpuTest, UpsamplingNearestAndBilinearEqualTheReference) {
  const Shape shape{1, 3, 3, 2, TensorLayout::NCHW};
  const std::vector<float> x = uniform_halves(shape.element_count(), 1.0f, 6);
  for (const UpsampleMode mode : {UpsampleMode::Nearest, UpsampleMode::Bilinear}) {
    // The fractional factor tells two roundings apart: the size is 3 * 2.5 = 7.5 cut to 7, while
    // the reference finds its source positions by dividing by 2.
    const Upsample2D upsample(2.5f, mode);
    const Tensor input = tensor_of("x", shape, x);
    const LayerOutput output = upsample.inference_output(shape, graph());
    const Tensor* inputs[] = {&input};
    upsample.forward({shape, inputs, {}, output.output, {}}, shaders(), graph());
    const auto read = run_and_read({&output.output.resource});
    ASSERT_EQ(read.size(), 1u);
    // 7×7 output from the whole factor 2; the 7th row and column read past the 3×3 input, clamped.
    std::vector<double> expected(2 * 7 * 7);
    for (std::uint32_t c = 0; c < 2; ++c) {
      for (std::uint32_t y = 0; y < 7; ++y) {
        for (std::uint32_t xo = 0; xo < 7; ++xo) {
          const auto at = [&](int yy, int xx) { return double(x[(c * 3 + yy) * 3 + xx]); };
          double value;
          if (mode == UpsampleMode::Nearest) {
            // Output row 6 maps to 6 / 2 = 3, one past the last input row, and is clamped to 2.
            value = at(std::min<int>(y / 2, 2), std::min<int>(xo / 2, 2));
          } else {
            // Pixel centres are aligned: output row 3 samples at 3.5 / 2 - 0.5 = 1.25, so row 1
            // weighs 0.75 and row 2 weighs 0.25. Row 0 would sample at -0.25 and is clamped to 0;
            // row 6 would sample at 2.75 and is clamped to 2, where y1 equals y0 and ty is 0.
            const double sy = std::clamp((y + 0.5) / 2 - 0.5, 0.0, 2.0),
                         sx = std::clamp((xo + 0.5) / 2 - 0.5, 0.0, 2.0);
            const int y0 = int(sy), x0 = int(sx), y1 = std::min(y0 + 1, 2), x1 = std::min(x0 + 1, 2);
            const double ty = sy - y0, tx = sx - x0;
            value =
                (at(y0, x0) * (1 - tx) + at(y0, x1) * tx) * (1 - ty) + (at(y1, x0) * (1 - tx) + at(y1, x1) * tx) * ty;
          }
          expected[(c * 7 + y) * 7 + xo] = value;
        }
      }
    }
    expect_close(read[0], expected, 2e-3, 1e-3, mode == UpsampleMode::Nearest ? "nearest" : "bilinear");
  }
}

}  // namespace
}  // namespace tavik_nn
