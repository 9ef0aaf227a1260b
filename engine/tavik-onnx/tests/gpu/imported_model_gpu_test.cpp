// A model made by python3-onnx, imported and run by the graph operator on
// lavapipe: its output equals numpy's evaluation of the same model.
#include <gtest/gtest.h>

#include "onnx_models.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_onnx/import.hpp"

namespace tavik_onnx {
namespace {

using tavik_nn::gpu_testing::expect_close;

class ImportedModelGpuTest : public tavik_nn::gpu_testing::NnGpuTest {};

// The model's extra floats hold x and then y, row by row: 300 × 32 = 9600 inputs followed by 300 ×
// 16 = 4800 expected outputs, 14400 in all. The size is asserted first because the iterator ranges
// below rely on it.
TEST_F(ImportedModelGpuTest, GemmReluGemmEqualsNumpy) {
  constexpr std::uint32_t kBatch = 300, kIn = 32, kOut = 16;
  const testing::MadeModel made = testing::make_model("gemm_relu_gemm");
  ASSERT_EQ(made.extra.size(), kBatch * (kIn + kOut));
  auto model = import_model(made.bytes, graph());
  ASSERT_TRUE(model.has_value()) << model.error().message;
  const std::vector<float> x(made.extra.begin(), made.extra.begin() + kBatch * kIn);
  const std::vector<double> y(made.extra.begin() + kBatch * kIn, made.extra.end());

  // This has to come before the operator is created, since creating it moves the nodes out of the
  // model and leaves nothing to check against.
  ASSERT_TRUE(check_input_shape(*model, tavik_nn::feature_shape(kBatch, kIn)).has_value());
  tavik_nn::GraphOperator op = tavik_nn::GraphOperator::create(
      std::move(model->nodes), tavik_nn::InferenceOnly{tavik_nn::feature_shape(kBatch, kIn)}, graph());
  const tavik_nn::Tensor input = tensor_of("x", tavik_nn::feature_shape(kBatch, kIn), x);
  const tavik_nn::Tensor* inputs[] = {&input};
  const tavik_nn::Tensor& output = op.forward(inputs, shaders(), graph());
  EXPECT_EQ(output.shape, tavik_nn::feature_shape(kBatch, kOut));
  const auto read = run_and_read({&output.resource});
  ASSERT_EQ(read.size(), 1u);
  // Parameters are held as 16-bit halves, so the result is compared within tolerances and not for
  // equality.
  expect_close(read[0], y, 1e-2, 5e-3, "imported model");
}

}  // namespace
}  // namespace tavik_onnx
