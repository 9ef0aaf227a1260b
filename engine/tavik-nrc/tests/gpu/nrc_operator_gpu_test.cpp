// The cache's network on lavapipe: an operator with a latent grid, a scalar
// fused MLP and the radiance stage learns a smooth analytic radiance field
// from sixteen batches of random points taken in turn, as the cache trains
// from random training vertices. Its batch loss must fall below a fifth of the first and its
// answers at fixed query points must end within 10 % of the field's mean,
// from an untrained network that misses by far more.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

#include "small_network.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_nrc/nrc_operations.hpp"
#include "tavik_nrc/nrc_operator.hpp"

namespace tavik_nrc {
namespace {

using namespace tavik_nn::gpu_testing;
using tavik_nn::feature_shape;
using tavik_nn::Tensor;
namespace cfg = tavik_nrc_config;

constexpr std::uint32_t kBatch = 512;
constexpr std::uint32_t kQueries = 256;
constexpr std::uint32_t kNrcOperatorAux = 16;

// A point of the field: a position in [0, 1]³ and a direction.
struct Sample {
  std::array<float, 3> position;
  std::array<float, 3> direction;
};

// The terms keep each colour channel from going negative: red stays within 0.15 to 0.85, green
// within 0.4 to 0.7 and blue within 0 to 0.6. Red and blue also depend on the direction, so the
// network needs its auxiliary input to fit them. The fourth channel is a constant 1.
std::array<float, 4> nrc_operator_field(const Sample& s) {
  const auto [x, y, z] = s.position;
  const float pi = std::numbers::pi_v<float>;
  return {0.5f + 0.25f * std::sin(2 * pi * x) * std::cos(pi * y) + 0.1f * s.direction[0], 0.4f + 0.3f * z,
          0.3f + 0.2f * std::sin(pi * (x + y)) - 0.1f * s.direction[2], 1.0f};
}

// Advances the caller's generator, so successive calls give different points and the order of
// calls decides which points each one gets.
std::vector<Sample> draw(std::uint32_t count, std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Sample> samples(count);
  for (Sample& s : samples) {
    s.position = {unit(rng), unit(rng), unit(rng)};
    // A uniform z in [-1, 1) with a uniform angle spreads the directions evenly over the sphere.
    const float z = 2 * unit(rng) - 1, phi = 2 * std::numbers::pi_v<float> * unit(rng);
    const float r = std::sqrt(1 - z * z);
    // The direction is rounded to halves here, before anything uses it, so the field evaluated on
    // the CPU sees the same direction as the network does through its half tensor.
    s.direction = {as_halves({r * std::cos(phi)})[0], as_halves({r * std::sin(phi)})[0], as_halves({z})[0]};
  }
  return samples;
}

class NrcOperatorGpuTest : public NnGpuTest {
 protected:
  // The grid's positional input: x, y, z as 32-bit floats, each in two half slots.
  Tensor positions(const std::vector<Sample>& samples) {
    // Each row takes 16 bytes, which the copy below relies on: sample 3 starts at byte 48, its
    // three floats fill 12 bytes and the last 4 stay zero.
    std::vector<std::byte> bytes(samples.size() * kPositionalInputWidth * 2, std::byte{0});
    for (std::size_t i = 0; i < samples.size(); ++i) std::memcpy(&bytes[i * 16], samples[i].position.data(), 12);
    // Built from raw bytes because converting the coordinates to halves, as a float tensor would,
    // loses the 32-bit layout.
    return Tensor::from_bytes(graph(), "positions", std::move(bytes),
                              feature_shape(static_cast<std::uint32_t>(samples.size()), kPositionalInputWidth), false);
  }
  // The raw auxiliary input: the direction, then zeros.
  Tensor auxiliary(const std::vector<Sample>& samples) {
    // Zero filled, so channels 3 to 15 of each row need no further write.
    std::vector<float> values(samples.size() * kNrcOperatorAux, 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i)
      std::copy(samples[i].direction.begin(), samples[i].direction.end(), values.begin() + i * kNrcOperatorAux);
    return tensor_of("auxiliary", feature_shape(static_cast<std::uint32_t>(samples.size()), kNrcOperatorAux), values);
  }
  // The exact field at each sample, four channels per row in sample order, matching the rows of
  // `positions` and `auxiliary`.
  Tensor targets(const std::vector<Sample>& samples) {
    std::vector<float> values;
    for (const Sample& s : samples) {
      const auto r = nrc_operator_field(s);
      values.insert(values.end(), r.begin(), r.end());
    }
    return tensor_of("targets", feature_shape(static_cast<std::uint32_t>(samples.size()), 4), values);
  }
};

cfg::NrcSettings small_settings() {
  cfg::NrcSettings settings = tavik_nrc::testing::small_network_settings();
  settings.auxiliary_encoding = cfg::NrcAuxiliaryEncodingType::RawInput;
  settings.mlp.hidden_activation = tavik_nn::UnaryOp(tavik_nn::UnaryKind::ReLU);
  return settings;
}

// `b` must be at least as long as `a`. An empty `a` gives 0 / 0, a NaN, which fails the loss
// comparison at the end of the test.
double mean_squared(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

// Mean absolute error over the colour channels.
double nrc_operator_colour_error(const std::vector<float>& answer, const std::vector<Sample>& queries) {
  double sum = 0;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto r = nrc_operator_field(queries[i]);
    // The fourth channel is left out, as the field holds it at 1 and it would dilute the colour
    // error.
    for (int k = 0; k < 3; ++k) sum += std::abs(answer[i * 4 + k] - r[k]);
  }
  return sum / (3.0 * static_cast<double>(queries.size()));
}

TEST_F(NrcOperatorGpuTest, LearnsASmoothRadianceFieldAndAnswersQueriesCloseToIt) {
  const cfg::NrcSettings settings = small_settings();
  // The shapes fix the row counts, 256 for inference and 512 for training; their channel count is
  // 0 because the operator derives the widths from the encodings.
  NrcOperator op =
      NrcOperator::create({.radiance = settings.radiance,
                           .shapes = tavik_nn::BothShapes{feature_shape(kQueries, 0), feature_shape(kBatch, 0)},
                           .mlp = settings.mlp,
                           .positional_encoding = settings.positional_encoding,
                           .auxiliary_encoding = settings.auxiliary_encoding},
                          graph(), device());
  // Four grid levels of 2 features each.
  EXPECT_EQ(op.encoded_width, 8u);
  EXPECT_EQ(op.auxiliary_channels, 16u);
  // Combined factorization takes one colour and a fourth channel from the MLP.
  EXPECT_EQ(op.mlp_outputs, 4u);
  ASSERT_EQ(op.trainable_parameters().size(), op.mlp->trainable_parameters().size() + 1)
      << "the grid's features follow the MLP's weights";
  const NrcLossOperator loss = NrcLossOperator::create_training(settings.loss, graph());
  // The MLP and the grid are stepped by separate optimizers, so a training step has to call both.
  const auto network_optimizer = tavik_nn::create_optimizer(settings.network_optimizer, *op.mlp, graph());
  const auto encoder_optimizer =
      tavik_nn::create_optimizer(settings.encoder_optimizer, op.positional_encoding, graph());
  // Both initializations are recorded before the first answer, which measures the untrained
  // network.
  op.initialize_encoding(shaders(), graph());
  op.initialize_network(shaders(), graph());

  // A fixed seed makes the run repeatable. The queries are drawn first and the batches later from
  // the same generator, so the error is measured on points drawn apart from the training ones.
  std::mt19937 rng(5);
  const std::vector<Sample> queries = draw(kQueries, rng);
  const Tensor query_positions = positions(queries);
  const Tensor query_aux = auxiliary(queries);
  // Records an inference over the same query tensors at each call and runs the graph, so the
  // answers before and after training are directly comparable.
  const auto answer = [&] {
    const Tensor* inputs[] = {&query_positions, &query_aux};
    const auto read = run_and_read({&op.inference(inputs, shaders(), graph()).output.resource});
    return read.empty() ? std::vector<float>{} : read[0];
  };
  double field_mean = 0;
  for (const Sample& s : queries) {
    const auto r = nrc_operator_field(s);
    // Averages the three colours just as the error function does, so the error can be judged as a
    // fraction of this mean.
    field_mean += (r[0] + r[1] + r[2]) / 3.0;
  }
  field_mean /= kQueries;

  const double untrained = nrc_operator_colour_error(answer(), queries);
  // The same value as gradient_scaling_factor in small_network_settings, which configures both
  // optimizers; change the two together.
  const float scale = 128.0f;
  // Sixteen batches of random points, taken in turn.
  struct Batch {
    std::vector<Sample> samples;
    Tensor positions, auxiliary, targets;
  };
  std::vector<Batch> batches;
  for (int i = 0; i < 16; ++i) {
    std::vector<Sample> samples = draw(kBatch, rng);
    // The tensors are built before `samples` is moved into the batch; afterwards the vector could
    // no longer be relied on to hold the points.
    Tensor p = positions(samples), a = auxiliary(samples), t = targets(samples);
    batches.push_back({std::move(samples), std::move(p), std::move(a), std::move(t)});
  }
  // Lives outside the lambda so that the rotation continues from one frame to the next: the first
  // step takes batch 0 and the 200th takes batch 7.
  std::size_t next = 0;
  // One frame of steps on fresh batches; the batch loss of its last step.
  const auto frame = [&](int steps) {
    std::vector<float> last_target;
    const Tensor* prediction = nullptr;
    for (int step = 0; step < steps; ++step) {
      const Batch& batch = batches[next++ % batches.size()];
      const Tensor* inputs[] = {&batch.positions, &batch.auxiliary};
      // Points at the operator's own output, which the read after the loop uses once the last step
      // is recorded.
      prediction = &op.training_forward(inputs, shaders(), graph()).output;
      // Both clears come before loss.backward, which writes the prediction's gradient that
      // training_backward then consumes; clearing later would erase it.
      loss.zero_gradients({}, graph());
      op.zero_gradients(graph());
      loss.backward(*prediction, batch.targets, scale, shaders(), graph());
      op.training_backward(inputs, shaders(), graph());
      // Has to sit between the backward pass that produces the gradients and the optimizer steps
      // that use them.
      op.convert_weight_gradients(graph());
      network_optimizer->step(*op.mlp, graph(), shaders());
      encoder_optimizer->step(op.positional_encoding, graph(), shaders());
      // Follows both optimizer steps, so that the next forward pass works with the updated
      // weights.
      op.convert_weights(graph());
      // Just the last batch's targets are kept, since the read after the loop returns that batch's
      // prediction.
      if (step + 1 == steps) {
        for (const Sample& s : batch.samples) {
          const auto r = nrc_operator_field(s);
          last_target.insert(last_target.end(), r.begin(), r.end());
        }
      }
    }
    // This one run executes all the steps the frame recorded. The prediction was made before its
    // step's update, so frame(1) yields the loss of the initial weights. A missing read returns
    // NaN, which no comparison accepts.
    const auto read = run_and_read({&prediction->resource});
    return read.empty() ? std::nan("") : mean_squared(read[0], as_halves(last_target));
  };
  const double first = frame(1);
  double last = first;
  // Seven frames of 25 steps and one of 24 make 199, which with the first single step gives 200.
  for (int f = 0; f < 8; ++f) last = frame(f == 7 ? 24 : 25);
  const double trained = nrc_operator_colour_error(answer(), queries);

  // The number is that of the next step: it starts at 1 and stands at 201 after 200 steps.
  EXPECT_EQ(network_optimizer->step_number(), 201u);
  EXPECT_GT(untrained, 0.3 * field_mean) << "an untrained network misses the field";
  EXPECT_LT(last, first / 5) << "batch loss after the first step " << first << ", after 200 " << last;
  EXPECT_LT(trained, 0.1 * field_mean) << "query error " << trained << " (untrained " << untrained
                                       << ") against a field mean of " << field_mean;
}

}  // namespace
}  // namespace tavik_nrc
