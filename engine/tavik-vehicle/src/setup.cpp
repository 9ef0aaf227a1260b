#include "tavik_vehicle/setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace tavik_vehicle {
namespace {

// Ranks floats as signed integers: negative values have every bit but the sign
// flipped, so -0 < +0 and NaNs land beyond the infinities by their sign.
std::int32_t total_order_key(float x) {
  const auto bits = std::bit_cast<std::int32_t>(x);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::string float_text(float value) { return std::isnan(value) ? std::string("NaN") : fmt::format("{}", value); }

// A range [min, max] a clamp can use: neither bound NaN and min <= max.
std::expected<void, VehicleSetupError> check_range(std::string field, float min, float max) {
  if (min <= max) return {};
  VehicleSetupError error;
  error.field = std::move(field);
  error.min = min;
  error.max = max;
  return std::unexpected(std::move(error));
}

}  // namespace

void sort_by_total_order(std::span<CurveSample> samples) {
  std::stable_sort(samples.begin(), samples.end(), [](const CurveSample& a, const CurveSample& b) {
    return total_order_key(a.x) < total_order_key(b.x);
  });
}

Curve::Curve(std::vector<CurveSample> samples) : samples_(std::move(samples)) { sort_by_total_order(samples_); }

std::size_t Curve::segment_search(std::span<const CurveSample> samples, float x) {
  if (samples.empty()) return 0;
  std::size_t size = samples.size();
  std::size_t base = 0;
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (x >= samples[mid].x) base = mid;
    size -= half;
  }
  return x >= samples[base].x ? base + 1 : base;
}

float Curve::sample(float x) const {
  if (samples_.empty()) return 0.0f;
  if (x <= samples_.front().x) return samples_.front().y;
  if (x >= samples_.back().x) return samples_.back().y;
  // Strictly inside ordered, comparable samples the search lands in [1, n-1];
  // a NaN argument or NaN sample positions can land outside, and then there
  // is no segment to interpolate.
  const std::size_t i = segment_search(samples_, x);
  if (i == 0 || i >= samples_.size()) return std::numeric_limits<float>::quiet_NaN();
  const CurveSample& a = samples_[i - 1];
  const CurveSample& b = samples_[i];
  const float span = b.x - a.x;
  if (std::abs(span) <= 1.1920929e-7f) return b.y;
  return a.y + (b.y - a.y) * ((x - a.x) / span);
}

std::string VehicleSetupError::message() const {
  if (kind == Kind::CountAboveBound) return fmt::format("{}: {} is more than the bound of {}", field, count, bound);
  return fmt::format("{}: min > max, or either was NaN. min = {}, max = {}", field, float_text(min), float_text(max));
}

std::expected<void, VehicleSetupError> validate_setup(const VehicleSetup& setup) {
  if (setup.substeps > kMaxSubsteps) {
    VehicleSetupError error;
    error.kind = VehicleSetupError::Kind::CountAboveBound;
    error.field = "substeps";
    error.count = setup.substeps;
    error.bound = kMaxSubsteps;
    return std::unexpected(std::move(error));
  }
  for (std::size_t i = 0; i < setup.wheels.size(); ++i) {
    const SuspensionSetup& suspension = setup.wheels[i].suspension;
    if (auto ok = check_range(fmt::format("wheels[{}].suspension.rest_length + travel.droop", i), 0.0f,
                              suspension.rest_length + suspension.travel.droop);
        !ok)
      return ok;
    if (auto ok = check_range(fmt::format("wheels[{}].suspension.max_force", i), 0.0f, suspension.max_force); !ok)
      return ok;
  }
  if (auto ok = check_range("engine.idle_throttle_limit", 0.0f, setup.engine.idle_throttle_limit); !ok) return ok;
  return check_range("fuel.capacity", 0.0f, setup.fuel.capacity);
}

}  // namespace tavik_vehicle
