// "random_init" on lavapipe: draws stay within their bounds and their mean and
// spread match the distribution within a few standard errors (fixed seeds).
#include <gtest/gtest.h>

#include <cmath>

#include "tavik_nn/pipeline_names.hpp"
#include "tavik_nn/random_init.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"

namespace tavik_nn {
namespace {

class RandomInitGpuTest : public gpu_testing::NnGpuTest {};

TEST_F(RandomInitGpuTest, DrawsFollowTheirDistribution) {
  struct Case {
    RandomInit method;
    float p0, p1;
    double mean, deviation;
    double low, high;  // every draw inside
  };
  const double xavier = std::sqrt(2.0 / 128.0);
  const Case cases[] = {
      {RandomInit::Uniform, -0.5f, 0.5f, 0.0, 1.0 / std::sqrt(12.0), -0.5, 0.5},
      {RandomInit::Normal, 1.0f, 2.0f, 1.0, 2.0, -12.0, 14.0},
      {RandomInit::XavierUniform, 0.0f, 0.0f, 0.0, xavier, -std::sqrt(3.0) * xavier, std::sqrt(3.0) * xavier},
      {RandomInit::XavierNormal, 0.0f, 0.0f, 0.0, xavier, -8 * xavier, 8 * xavier},
  };
  std::vector<Tensor> tensors;
  for (const Case& c : cases) {
    tensors.push_back(Tensor::create(graph(), "draws", feature_shape(64, 64), false));
    random_init_tensor(c.method, tensors.back(), graph(), shaders(), c.p0, c.p1, 77u);
  }
  std::vector<const TensorResource*> read;
  for (const Tensor& tensor : tensors) read.push_back(&tensor.resource);
  const auto values = run_and_read(read);
  ASSERT_EQ(values.size(), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::vector<float>& v = values[k];
    ASSERT_EQ(v.size(), 4096u);
    double sum = 0, squares = 0;
    for (const float x : v) {
      sum += x;
      squares += double(x) * x;
    }
    const double mean = sum / v.size();
    const double deviation = std::sqrt(squares / v.size() - mean * mean);
    const std::string name(random_init_name(c.method));
    // Four standard errors of the mean; the spread within 6 %.
    EXPECT_NEAR(mean, c.mean, 4 * c.deviation / std::sqrt(4096.0)) << name;
    EXPECT_NEAR(deviation, c.deviation, 0.06 * c.deviation) << name;
    for (const float x : v) {
      // The half rounding of a bound may land a hair outside it.
      ASSERT_GE(x, c.low * 1.001) << name;
      ASSERT_LE(x, c.high * 1.001) << name;
    }
  }
  EXPECT_NE(values[0], values[2]) << "different methods, different draws";
}

TEST_F(RandomInitGpuTest, TheCookedDatabaseHoldsEveryPipelineTheLibraryNames) {
  for (const std::string_view name : kPipelineNames) {
    EXPECT_NE(shaders().get_pipeline(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace tavik_nn
