// The multi-resolution latent grid on lavapipe: the forward pass against a CPU
// interpolation that indexes through the kernels' own index function, and the
// feature gradient (through the fixed-point accumulator and "fpp-to-f16")
// against finite differences of that reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tavik_nn/latent_grid.hpp"
#include "tavik_nn/latent_grid_index.h"
#include "tavik_nn/testing/nn_gpu_support.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;

// y = interpolated features, in double, for every sample, level and feature.
std::vector<double> reference_forward(const MultiResolutionLatentGrid& grid, const std::vector<float>& positions,
                                      std::uint32_t samples, const std::vector<double>& features) {
  namespace lg = latent_grid;
  const std::uint32_t dims = grid.dims, levels = grid.n_levels, f_count = grid.n_features_per_level;
  const std::uint32_t stride = dims + dims % 2;
  std::vector<double> y(std::size_t{samples} * levels * f_count);
  for (std::uint32_t s = 0; s < samples; ++s) {
    for (std::uint32_t level = 0; level < levels; ++level) {
      const float scale =
          std::max(lg::latentGridScale(level, std::log2(grid.per_level_scale), grid.base_resolution), 0.0f);
      const std::uint32_t resolution = lg::latentGridResolution(scale);
      const std::uint32_t start = grid.offset_table[level], size = grid.offset_table[level + 1] - start;
      std::uint32_t lower[8] = {};
      double fraction[8] = {};
      for (std::uint32_t d = 0; d < dims; ++d) {
        const float p = positions[s * stride + d] * scale;
        lower[d] = std::min(static_cast<std::uint32_t>(std::floor(p)), resolution - 1);
        fraction[d] = p - std::floor(p);
      }
      for (std::uint32_t corner = 0; corner < (1u << dims); ++corner) {
        std::uint32_t point[8] = {};
        double weight = 1;
        for (std::uint32_t d = 0; d < dims; ++d) {
          const bool upper = (corner >> d) & 1u;
          point[d] = std::min(lower[d] + (upper ? 1u : 0u), resolution - 1);
          weight *= upper ? fraction[d] : 1 - fraction[d];
        }
        const std::uint32_t entry = start + lg::latentGridEntry(point, dims, resolution, size);
        for (std::uint32_t f = 0; f < f_count; ++f) {
          y[(std::size_t{s} * levels + level) * f_count + f] += weight * features[std::size_t{entry} * f_count + f];
        }
      }
    }
  }
  return y;
}

struct GridCase {
  const char* what;
  MultiResolutionLatentGridConfig config;
};

class LatentGridGpuTest : public gpu_testing::NnGpuTest, public ::testing::WithParamInterface<GridCase> {};

TEST_P(LatentGridGpuTest, ForwardAndFeatureGradientEqualTheReference) {
  const MultiResolutionLatentGrid grid(GetParam().config);
  constexpr std::uint32_t kSamples = 700;
  const std::uint32_t stride = grid.dims + grid.dims % 2;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Positions as 32-bit floats, two 16-bit slots each; the padding coordinate is 0.
  std::vector<float> positions(std::size_t{kSamples} * stride, 0.0f);
  for (std::uint32_t s = 0; s < kSamples; ++s) {
    for (std::uint32_t d = 0; d < grid.dims; ++d) positions[s * stride + d] = unit(rng);
  }
  // Two samples on the far corner and the origin, where the clamping to the grid matters.
  for (std::uint32_t d = 0; d < grid.dims; ++d) positions[d] = 1.0f, positions[stride + d] = 0.0f;
  std::vector<std::byte> position_bytes(positions.size() * 4);
  std::memcpy(position_bytes.data(), positions.data(), position_bytes.size());
  const Shape input_shape = feature_shape(kSamples, grid.input_channels());
  const Tensor input = Tensor::from_bytes(graph(), "positions", position_bytes, input_shape, false);

  const std::uint32_t feature_count = grid.entry_count() * grid.n_features_per_level;
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> features(feature_count);
  for (float& v : features) v = value(rng);
  features = as_halves(features);
  const Shape output_shape = grid.output_shape(input_shape);
  std::vector<float> dy(output_shape.element_count());
  for (float& v : dy) v = value(rng);
  dy = as_halves(dy);

  const std::vector<Tensor> made = grid.create_parameters(graph());
  // The gradient starts as garbage: the conversion must overwrite it.
  const Tensor parameters = tensor_of("elems", made[0].shape, features, std::vector<float>(features.size(), 3.0f));
  LayerOutput training = grid.training_output(input_shape, graph());
  training.output = tensor_of("output", output_shape, std::vector<float>(dy.size()), dy);
  const Tensor* inputs[] = {&input};
  const Tensor* parameter_list[] = {&parameters};
  const LayerIo io{input_shape, inputs, training.intermediates, training.output, parameter_list};
  training.intermediates[0].fill(graph(), 0);
  grid.forward_training(io, shaders(), graph());
  grid.backward(io, shaders(), graph());
  const auto read = run_and_read({&training.output.resource, &*parameters.grad});
  ASSERT_EQ(read.size(), 2u);

  const std::vector<double> base(features.begin(), features.end());
  const std::vector<double> y = reference_forward(grid, positions, kSamples, base);
  expect_close(read[0], y, 2e-3, 2e-3, GetParam().what + std::string(" forward"));

  // Loss sum(dy · y): by central differences of the reference per feature.
  // The loss is linear in the features, so the difference is exact up to rounding.
  std::vector<double> expected(feature_count);
  std::vector<double> shifted = base;
  const auto loss = [&](const std::vector<double>& f) {
    const std::vector<double> out = reference_forward(grid, positions, kSamples, f);
    double total = 0;
    for (std::size_t i = 0; i < out.size(); ++i) total += dy[i] * out[i];
    return total;
  };
  constexpr double kStep = 0.5;
  for (std::uint32_t i = 0; i < feature_count; ++i) {
    shifted[i] = base[i] + kStep;
    const double up = loss(shifted);
    shifted[i] = base[i] - kStep;
    const double down = loss(shifted);
    shifted[i] = base[i];
    expected[i] = (up - down) / (2 * kStep);
  }
  expect_close(read[1], expected, 5e-3, 3e-3, GetParam().what + std::string(" feature gradient"));
}

INSTANTIATE_TEST_SUITE_P(Grids, LatentGridGpuTest,
                         ::testing::Values(
                             // 4³, 7³ and 12³ points: level 0 indexed densely, the others hashed into 256 entries.
                             GridCase{"hash", {3, 3, 2, 4, 1.7f, GridType::hash(8)}},
                             // Two coordinates, one feature per level, dense levels of 5², 9² and 15²: 331 features,
                             // so the conversion's last pair holds one value.
                             GridCase{"dense", {2, 3, 1, 5, 1.7f, GridType::dense()}},
                             // Five coordinates (padded to six), four features.
                             GridCase{"five dims", {5, 2, 4, 2, 1.6f, GridType::hash(9)}}),
                         [](const ::testing::TestParamInfo<GridCase>& info) {
                           std::string name = info.param.what;
                           for (char& c : name) c = c == ' ' ? '_' : c;
                           return name;
                         });

}  // namespace
}  // namespace tavik_nn
