// The radiance and loss stages on lavapipe against float references on 64
// rows: radiance forward and backward for each factorization and transform,
// the loss gradient of each loss with an explicit scale and with the upstream
// gradient, and the counted forward leaving the rows of uncounted groups
// untouched.
#include <gtest/gtest.h>

#include <cmath>

#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_nrc/nrc_operations.hpp"

namespace tavik_nrc {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
using namespace tavik_nn::gpu_testing;
using tavik_nn::feature_shape;
using tavik_nn::Shape;
using tavik_nn::Tensor;
using tavik_nrc_config::NrcAuxiliaryEncodingType;
using tavik_nrc_config::NrcFactorizationType;
using tavik_nrc_config::NrcLossOp;
using tavik_nrc_config::NrcOutputTransformType;

constexpr std::uint32_t kRows = 64;
// The reference below takes diffuse from channels 10 to 12 (kAux - 6 + k) and specular from
// channels 13 to 15 (kAux - 3 + k), so the width and those offsets have to change together.
constexpr std::uint32_t kAux = 16;

class NrcOperationsGpuTest : public NnGpuTest {};

// Radiance of one row and the features' gradient for a radiance gradient.
struct RadianceReference {
  // All kRows rows back to back, four channels each.
  std::vector<double> radiance;
  // All kRows rows back to back, `width` channels each; it is compared with the gradient buffer of
  // the feature tensor.
  std::vector<double> feature_gradient;
};

// Each output channel is a sum of feature times weight, so a feature's gradient is the upstream
// gradient of its channel times that same weight. The weights come from the auxiliary input, for
// which no gradient is computed.
RadianceReference reference_radiance(NrcFactorizationType factorization, NrcOutputTransformType transform,
                                     const std::vector<float>& aux, const std::vector<float>& features,
                                     std::uint32_t width, const std::vector<float>& radiance_gradient) {
  // Both vectors start at zero, which matters for Separated: its features have eight channels, and
  // channel 7 is never written below, so its expected gradient stays 0.
  RadianceReference out{std::vector<double>(kRows * 4), std::vector<double>(kRows * width)};
  const bool weighted = transform == NrcOutputTransformType::Weighted;
  for (std::uint32_t row = 0; row < kRows; ++row) {
    const float* a = &aux[row * kAux];
    const float* f = &features[row * width];
    for (std::uint32_t k = 0; k < 3; ++k) {
      const double diffuse = a[kAux - 6 + k], specular = a[kAux - 3 + k];
      // Weights of 1 are the Raw transform. They also stay in force for NoFactorization under
      // Weighted, since neither condition below matches it.
      double first = 1.0, second = 1.0;
      // With diffuse 0.25, specular 0.5 and a feature of 2, the radiance is 2 * 0.75 = 1.5 and the
      // feature's gradient is 0.75 g.
      if (weighted && factorization == NrcFactorizationType::Combined) first = diffuse + specular;
      if (weighted && factorization == NrcFactorizationType::Separated) first = diffuse, second = specular;
      double value = f[k] * first;
      const double g = radiance_gradient[row * 4 + k];
      out.feature_gradient[row * width + k] = g * first;
      // Separated features hold two colours: channels 0 to 2 carry the diffuse weight and channels
      // 4 to 6 the specular one. Both feed the same radiance channel, so both receive its gradient
      // g.
      if (factorization == NrcFactorizationType::Separated) {
        value += f[4 + k] * second;
        out.feature_gradient[row * width + 4 + k] = g * second;
      }
      out.radiance[row * 4 + k] = value;
    }
    // The fourth channel passes through without a weight in either direction, whatever the
    // factorization and transform.
    out.radiance[row * 4 + 3] = f[3];
    out.feature_gradient[row * width + 3] = radiance_gradient[row * 4 + 3];
  }
  return out;
}

TEST_F(NrcOperationsGpuTest, RadianceForwardAndBackwardMatchTheReference) {
  struct Case {
    NrcFactorizationType factorization;
    NrcOutputTransformType transform;
  };
  // NoFactorization runs under Weighted, the transform where a kernel that applied the material
  // weights by mistake would differ from the reference; under Raw the weights are 1 for each
  // factorization.
  const Case cases[] = {
      {NrcFactorizationType::Combined, NrcOutputTransformType::Raw},
      {NrcFactorizationType::Combined, NrcOutputTransformType::Weighted},
      {NrcFactorizationType::Separated, NrcOutputTransformType::Raw},
      {NrcFactorizationType::Separated, NrcOutputTransformType::Weighted},
      {NrcFactorizationType::NoFactorization, NrcOutputTransformType::Weighted},
  };
  // Incremented before each use, so the first case draws with seeds 2, 3 and 4, the next with 5, 6
  // and 7, and no two inputs share their numbers.
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    const std::string what = "factorization " + std::to_string(static_cast<int>(c.factorization)) + ", transform " +
                             std::to_string(static_cast<int>(c.transform));
    SCOPED_TRACE(what);
    const std::uint32_t width = NrcRadianceOperator::mlp_outputs(c.factorization);
    const std::vector<float> aux = as_halves(uniform_halves(kRows * kAux, 1.0f, ++seed));
    std::vector<float> aux_positive(aux.size());
    // Dropping the sign keeps a half exactly representable, so the kernel and the double reference
    // start from the same weights.
    for (std::size_t i = 0; i < aux.size(); ++i) aux_positive[i] = std::abs(aux[i]);
    const std::vector<float> features = uniform_halves(kRows * width, 2.0f, ++seed);
    const std::vector<float> upstream = uniform_halves(kRows * 4, 1.0f, ++seed);
    const RadianceReference expected =
        reference_radiance(c.factorization, c.transform, aux_positive, features, width, upstream);

    const NrcRadianceOperator op({c.transform, c.factorization}, NrcAuxiliaryEncodingType::RawInput);
    const Tensor aux_tensor = tensor_of("aux", feature_shape(kRows, kAux), aux_positive);
    // The zeros in the last argument give the tensor a gradient buffer, which backward fills and
    // the test reads through `feature_tensor.grad`.
    const Tensor feature_tensor =
        tensor_of("features", feature_shape(kRows, width), features, std::vector<float>(kRows * width, 0.0f));
    // The output starts at zero for forward to fill, while its gradient already holds the upstream
    // values that backward propagates to the features.
    const Tensor radiance =
        tensor_of("radiance", feature_shape(kRows, 4), std::vector<float>(kRows * 4, 0.0f), upstream);
    const Shape input_shape = feature_shape(kRows, width);
    // The order is part of the operator's interface: the auxiliary input first, the features
    // second.
    const Tensor* inputs[] = {&aux_tensor, &feature_tensor};
    const tavik_nn::LayerIo io{input_shape, inputs, {}, radiance, {}};
    op.forward(io, shaders(), graph());
    op.backward(io, shaders(), graph());
    // The forward and backward calls record into the graph; both results are read back from one
    // run, in the order listed here.
    const auto read = run_and_read({&radiance.resource, &*feature_tensor.grad});
    ASSERT_EQ(read.size(), 2u);
    expect_close(read[0], expected.radiance, 2e-3, 4e-3, "radiance");
    expect_close(read[1], expected.feature_gradient, 2e-3, 4e-3, "feature gradient");
  }
}

// The counted forward runs the groups of 128 rows that cover the counter: no
// group for zero queries, which leaves the output as it was.
TEST_F(NrcOperationsGpuTest, TheCountedForwardRunsOnlyTheGroupsTheCounterCovers) {
  // Two whole groups of 128 rows.
  constexpr std::uint32_t kCapacity = 256;
  const NrcRadianceOperator op({NrcOutputTransformType::Raw, NrcFactorizationType::Combined},
                               NrcAuxiliaryEncodingType::RawInput);
  const std::vector<float> features = uniform_halves(kCapacity * 4, 1.0f, 9);
  // The written rows are the counter rounded up to whole groups and capped at the capacity: 5
  // needs one group and writes 128 rows, 129 needs two and writes 256, and 1000 would need eight
  // but stops at 256.
  const struct {
    std::uint32_t counted;
    std::uint32_t written_rows;
  } cases[] = {{0, 0}, {5, 128}, {128, 128}, {129, 256}, {1000, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE("counter " + std::to_string(c.counted));
    const Tensor aux = tensor_of("aux", feature_shape(kCapacity, kAux), std::vector<float>(kCapacity * kAux, 0.5f));
    const Tensor feature_tensor = tensor_of("features", feature_shape(kCapacity, 4), features);
    // The fill of 7 marks rows that no group has touched; the expected values below start from the
    // same number.
    const Tensor radiance = tensor_of("radiance", feature_shape(kCapacity, 4), std::vector<float>(kCapacity * 4, 7.0f));
    // The counter sits in the second word, hence the byte offset 4 passed to forward_indirect. A
    // kernel that read word 0 instead would see a huge count and write rows in the zero case.
    const std::uint32_t words[] = {0xFFFFFFFFu, c.counted};
    const rg::RenderGraphBuffer counter = graph().create_buffer_from_data(
        "counter", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::span<const std::uint32_t>(words));
    const Shape input_shape = feature_shape(kCapacity, 4);
    const Tensor* inputs[] = {&aux, &feature_tensor};
    op.forward_indirect({input_shape, inputs, {}, radiance, {}}, {counter, 4}, shaders(), graph());
    const auto read = run_and_read({&radiance.resource});
    ASSERT_EQ(read.size(), 1u);
    std::vector<double> expected(kCapacity * 4, 7.0);
    // Raw with Combined copies the four features straight to the output, and a group writes all of
    // its rows, including those past the counter.
    for (std::uint32_t i = 0; i < c.written_rows * 4; ++i) expected[i] = features[i];
    // Nothing is computed on the way, so the tolerances are zero.
    expect_close(read[0], expected, 0, 0, "radiance");
  }
}

// Rec. 709 weights over the first three values at `rgb`; the fourth channel of a row does not
// count.
double luminance(const float* rgb) { return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]; }

TEST_F(NrcOperationsGpuTest, LossGradientsMatchTheReferenceWithEitherScale) {
  const std::vector<float> prediction = uniform_halves(kRows * 4, 1.5f, 21);
  const std::vector<float> target = uniform_halves(kRows * 4, 1.5f, 22);
  // The losses are means over all 64 * 4 = 256 values, the fourth channel included, so each
  // gradient is divided by 256.
  const double elements = kRows * 4;
  // Derivative of the mean loss by prediction value i, a flat index over rows and channels, before
  // any scale. The relative losses treat their denominator as a constant: for Rmse with p = 1 and
  // a target of 0.5 the result is 2 * 0.5 / 1.01 / 256.
  const auto reference = [&](NrcLossOp loss, std::size_t i) {
    const double p = prediction[i], d = p - target[i];
    switch (loss) {
      // The sign of the difference, and 0 where prediction and target are equal.
      case NrcLossOp::Mae: return (d > 0 ? 1.0 : d < 0 ? -1.0 : 0.0) / elements;
      case NrcLossOp::Mse: return 2 * d / elements;
      case NrcLossOp::Rmse: return 2 * d / (p * p + 0.01) / elements;
      case NrcLossOp::RmseLuminance: {
        // The integer division finds the start of the row: i = 7 gives 4. All four channels of a
        // row thus share one denominator.
        const double y = luminance(&prediction[i / 4 * 4]);
        return 2 * d / (y * y + 0.01) / elements;
      }
    }
    return 0.0;
  };
  for (const NrcLossOp loss : {NrcLossOp::Mae, NrcLossOp::Mse, NrcLossOp::Rmse, NrcLossOp::RmseLuminance}) {
    for (const bool explicit_scale : {true, false}) {
      SCOPED_TRACE("loss " + std::to_string(static_cast<int>(loss)) +
                   (explicit_scale ? ", scale 512" : ", upstream 256"));
      // Created anew for each combination, so no gradient carries over from the one before.
      NrcLossOperator op = NrcLossOperator::create_training(loss, graph());
      // The upstream gradient holds 256; an explicit scale must ignore it.
      op.training_output->fill_grad(graph(), tavik_nn::half_fill_word(0x5C00));
      const Tensor p =
          tensor_of("prediction", feature_shape(kRows, 4), prediction, std::vector<float>(kRows * 4, 0.0f));
      const Tensor t = tensor_of("target", feature_shape(kRows, 4), target);
      op.backward(p, t, explicit_scale ? std::optional<float>(512.0f) : std::nullopt, shaders(), graph());
      const auto read = run_and_read({&*p.grad});
      ASSERT_EQ(read.size(), 1u);
      std::vector<double> expected(kRows * 4);
      // The two scales differ so that a mix-up shows: a positive Mae difference expects 512 / 256
      // = 2 with the explicit scale and 256 / 256 = 1 with the upstream gradient.
      const double scale = explicit_scale ? 512.0 : 256.0;
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = reference(loss, i) * scale;
      expect_close(read[0], expected, 2e-3, 4e-3, "prediction gradient");
    }
  }
}

}  // namespace
}  // namespace tavik_nrc
