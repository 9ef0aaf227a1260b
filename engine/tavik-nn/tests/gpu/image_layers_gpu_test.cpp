// Convolution, pooling and slicing on lavapipe against CPU references written
// from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tavik_nn/image_layers.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;
using gpu_testing::uniform_halves;

// The tests run a layer's forward pass through the fixture's graph and compare what run_and_read
// returns with nested CPU loops over the same input. The layer supplies its own output tensor
// through inference_output, and forward has to come before run_and_read for the output to hold
// results. The references index flat arrays in storage order, so a change of layout or of weight
// order must be made in the tensor shapes and in the index arithmetic together. The fixture adds
// no state of its own.
class ImageLayersGpuTest : public gpu_testing::NnGpuTest {};

TEST_F(ImageLayersGpuTest, ConvolutionWithZeroBordersBiasAndActivation) {
  // 19×21 spans two tiles each way; 3 outputs leave the second pair half used.
  constexpr std::uint32_t kBatch = 2, kH = 19, kW = 21, kIn = 5, kOut = 3;
  const Shape shape{kBatch, kH, kW, kIn, TensorLayout::NCHW};
  const Conv2D conv(kIn, kOut, UnaryOp::leaky_relu(0.1f));
  const std::vector<float> x = uniform_halves(shape.element_count(), 1.0f, 1);
  const std::vector<float> w = uniform_halves(kOut * 9 * kIn, 0.5f, 2), b = uniform_halves(kOut, 0.5f, 3);
  const Tensor input = tensor_of("x", shape, x);
  const Tensor weights = tensor_of("w", {kOut, 3, 3, kIn, TensorLayout::NCHW}, w);
  const Tensor bias = tensor_of("b", {1, 1, 1, kOut, TensorLayout::NCHW}, b);
  const LayerOutput output = conv.inference_output(shape, graph());
  const Tensor* inputs[] = {&input};
  const Tensor* parameters[] = {&weights, &bias};
  conv.forward({shape, inputs, {}, output.output, parameters}, shaders(), graph());
  const auto read = run_and_read({&output.output.resource});
  // ASSERT stops the test here, so read[0] below is not indexed when nothing came back.
  ASSERT_EQ(read.size(), 1u);
  std::vector<double> expected(std::size_t{kBatch} * kOut * kH * kW);
  for (std::uint32_t n = 0; n < kBatch; ++n) {
    for (std::uint32_t o = 0; o < kOut; ++o) {
      for (int y = 0; y < int(kH); ++y) {
        for (int xo = 0; xo < int(kW); ++xo) {
          double sum = b[o];
          for (int ky = 0; ky < 3; ++ky) {
            for (int kx = 0; kx < 3; ++kx) {
              // The kernel is centred on the output pixel and moves by one, so the output keeps
              // the 19×21 extent. The coordinates are signed because they reach -1 at the top and
              // left edges.
              const int sy = y + ky - 1, sx = xo + kx - 1;
              // Skipping a tap equals reading zero there. At the corner (0, 0) only 4 of the 9
              // taps contribute.
              if (sy < 0 || sy >= int(kH) || sx < 0 || sx >= int(kW)) continue;
              for (std::uint32_t i = 0; i < kIn; ++i) {
                // Weights run output, kernel row, kernel column, input channel, while x runs
                // batch, channel, row, column. For o = 1, ky = 2, kx = 0, i = 3 the weight index
                // is ((1·3 + 2)·3 + 0)·5 + 3 = 78.
                sum += double(w[((o * 3 + ky) * 3 + kx) * kIn + i]) * x[((n * kIn + i) * kH + sy) * kW + sx];
              }
            }
          }
          // The activation applies after the bias is added: a sum of -0.5 becomes -0.05.
          expected[((n * kOut + o) * kH + y) * kW + xo] = sum > 0 ? sum : 0.1 * sum;
        }
      }
    }
  }
  expect_close(read[0], expected, 3e-3, 3e-3, "conv2d");
}

TEST_F(ImageLayersGpuTest, MaxAndAveragePoolingWithPaddingAndStride) {
  const Shape shape{2, 7, 9, 3, TensorLayout::NCHW};
  const std::vector<float> x = uniform_halves(shape.element_count(), 1.0f, 4);
  struct Case {
    const char* what;
    Pool2D pool;
  };
  // The 7×9 input has odd extents, so the 2/2 case leaves its last row and column out of every
  // window.
  for (const Case& c :
       {Case{"max 2/2", {2, 2, 0, PoolOp::Max}}, Case{"average 3/2 padded 1", {3, 2, 1, PoolOp::Average}},
        Case{"max 3/1 padded 1", {3, 1, 1, PoolOp::Max}}}) {
    const Pool2D& pool = c.pool;
    const Tensor input = tensor_of("x", shape, x);
    const LayerOutput output = pool.inference_output(shape, graph());
    const Tensor* inputs[] = {&input};
    pool.forward({shape, inputs, {}, output.output, {}}, shaders(), graph());
    const auto read = run_and_read({&output.output.resource});
    ASSERT_EQ(read.size(), 1u);
    const Shape& out = output.output.shape;
    std::vector<double> expected(out.element_count());
    for (std::uint32_t n = 0; n < out.n; ++n) {
      for (std::uint32_t ch = 0; ch < out.c; ++ch) {
        for (std::uint32_t oy = 0; oy < out.h; ++oy) {
          for (std::uint32_t ox = 0; ox < out.w; ++ox) {
            // The start value lies below the lowest finite half, so the first value inside the
            // window replaces it.
            double best = -1e9, sum = 0;
            int count = 0;
            for (std::uint32_t ky = 0; ky < pool.kernel_size; ++ky) {
              for (std::uint32_t kx = 0; kx < pool.kernel_size; ++kx) {
                // The cast to int comes before the padding is subtracted; in unsigned arithmetic 0
                // - 1 would wrap instead of giving -1.
                const int iy = int(oy * pool.stride + ky) - int(pool.padding);
                const int ix = int(ox * pool.stride + kx) - int(pool.padding);
                if (iy < 0 || iy >= int(shape.h) || ix < 0 || ix >= int(shape.w)) continue;
                const double v = x[((n * shape.c + ch) * shape.h + iy) * shape.w + ix];
                best = std::max(best, v), sum += v, ++count;
              }
            }
            // The average divides by the values inside the image, not by the window size: the
            // corner window of the padded 3/2 case sums 4 values and divides by 4, not 9. The
            // lower bound of 1 avoids a division by zero for a window with no value inside.
            expected[((n * out.c + ch) * out.h + oy) * out.w + ox] =
                pool.op == PoolOp::Max ? best : sum / std::max(count, 1);
          }
        }
      }
    }
    expect_close(read[0], expected, 1e-3, 1e-3, c.what);
  }
}

TEST_F(ImageLayersGpuTest, SlicesCopyTheRangeOfTheirAxis) {
  struct Case {
    const char* what;
    Shape input;
    SliceOp slice;
  };
  const TensorLayout nchw = TensorLayout::NCHW, nhwc = TensorLayout::NHWC;
  // The axis number counts in layout order, so 1 means channels in NCHW and 3 means channels in
  // NHWC. The ends 9 and 100 lie past the extents 5 and 10, so those cases need an output shape
  // that stops at the input's extent.
  for (const Case& c : {Case{"NCHW channels 2..6", {2, 3, 5, 8, nchw}, {1, 2, 6, 1}},
                        Case{"NCHW rows 1..9 of 5", {2, 5, 4, 3, nchw}, {2, 1, 9, 1}},
                        Case{"NHWC channels 4..", {3, 2, 3, 10, nhwc}, {3, 4, 100, 1}},
                        Case{"NHWC columns 1..3", {1, 2, 5, 4, nhwc}, {2, 1, 3, 1}},
                        Case{"batch 1..2", {3, 2, 2, 2, nchw}, {0, 1, 2, 1}}}) {
    std::vector<float> x(c.input.element_count());
    // Every element holds its own flat index, so a mismatch shows which element was read instead.
    // The largest input has 240 elements.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(i);  // exact halves below 2048
    const Tensor input = tensor_of("x", c.input, x);
    const LayerOutput output = c.slice.inference_output(c.input, graph());
    const Tensor* inputs[] = {&input};
    c.slice.forward({c.input, inputs, {}, output.output, {}}, shaders(), graph());
    const auto read = run_and_read({&output.output.resource});
    ASSERT_EQ(read.size(), 1u);
    const Shape& in = c.input;
    const Shape& out = output.output.shape;
    const bool is_nchw = in.layout == nchw;
    // Extents in layout order; the sliced axis (clamped to 3) gains the start.
    const std::array<std::uint32_t, 4> in_ext =
        is_nchw ? std::array{in.n, in.c, in.h, in.w} : std::array{in.n, in.h, in.w, in.c};
    const std::array<std::uint32_t, 4> out_ext =
        is_nchw ? std::array{out.n, out.c, out.h, out.w} : std::array{out.n, out.h, out.w, out.c};
    // Values are appended, not indexed, so the loop nesting below must follow the storage order of
    // the output.
    std::vector<double> expected;
    for (std::uint32_t a = 0; a < out_ext[0]; ++a) {
      for (std::uint32_t b = 0; b < out_ext[1]; ++b) {
        for (std::uint32_t d = 0; d < out_ext[2]; ++d) {
          for (std::uint32_t e = 0; e < out_ext[3]; ++e) {
            std::array<std::uint32_t, 4> at = {a, b, d, e};
            // In the first case output (0, 1, 2, 3) with start 2 on axis 1 reads input (0, 3, 2,
            // 3), which is element ((0·8 + 3)·3 + 2)·5 + 3 = 58.
            at[std::min(c.slice.axis, 3u)] += c.slice.start;
            expected.push_back(x[((at[0] * in_ext[1] + at[1]) * in_ext[2] + at[2]) * in_ext[3] + at[3]]);
          }
        }
      }
    }
    // A slice only copies values, so the tolerances are zero.
    expect_close(read[0], expected, 0, 0, c.what);
  }
}

}  // namespace
}  // namespace tavik_nn
