// The software half conversion against the processor's F16C instruction, the
// baseline, over the same 64 Ki floats of mixed magnitude (normals, half
// subnormals, overflow). Read SoftwareHalves as a ratio to F16cHalves above it;
// BulkHalves is the vectorised form uploads use.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tavik_foundation/half.hpp"

namespace {

namespace detail = tavik_foundation::detail;

std::vector<float> mixed_floats() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> exponent(-30.0f, 20.0f);
  std::vector<float> values(65536);
  for (float& v : values) v = std::exp2(exponent(rng)) * ((rng() & 1) != 0 ? 1.0f : -1.0f);
  return values;
}

void F16cHalves(benchmark::State& state) {
  if (!detail::has_hardware_half_conversion()) {
    state.SkipWithError("this processor has no F16C");
    return;
  }
  const std::vector<float> values = mixed_floats();
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (const float v : values) sum += detail::half_from_float_hardware(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(F16cHalves);

void SoftwareHalves(benchmark::State& state) {
  const std::vector<float> values = mixed_floats();
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (const float v : values) sum += detail::half_from_float_portable(v);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(SoftwareHalves);

void BulkHalves(benchmark::State& state) {
  const std::vector<float> values = mixed_floats();
  std::vector<std::uint16_t> halves(values.size());
  for (auto _ : state) {
    tavik_foundation::halves_from_floats(values, halves);
    benchmark::DoNotOptimize(halves.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BulkHalves);

}  // namespace
