#pragma once
// The chi-square check the sampling tests share: observed draw counts against
// the counts a distribution expects, with the bins expecting fewer than five
// draws pooled into one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>

namespace tavik_light_sampling::testing_lights {

// Fails when the statistic passes six standard deviations above its mean, or
// when a bin of probability 0 was drawn.
inline void expect_draws_follow(std::span<const std::uint32_t> counts, std::span<const double> probabilities,
                                std::uint32_t draws) {
  ASSERT_EQ(counts.size(), probabilities.size());
  double chi_square = 0, rest_expected = 0, rest_observed = 0;
  std::size_t bins = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (probabilities[i] == 0) {
      EXPECT_EQ(counts[i], 0u) << "bin " << i << " cannot be drawn";
      continue;
    }
    const double expected = probabilities[i] * draws;
    if (expected < 5) {
      rest_expected += expected;
      rest_observed += counts[i];
      continue;
    }
    ++bins;
    chi_square += (counts[i] - expected) * (counts[i] - expected) / expected;
  }
  if (rest_expected > 0) {
    ++bins;
    chi_square += (rest_observed - rest_expected) * (rest_observed - rest_expected) / rest_expected;
  }
  ASSERT_GT(bins, 1u) << "too few bins to test";
  const double dof = static_cast<double>(bins - 1);
  EXPECT_LT(chi_square, dof + 6.0 * std::sqrt(2.0 * dof)) << "over " << bins << " bins";
}

}  // namespace tavik_light_sampling::testing_lights
