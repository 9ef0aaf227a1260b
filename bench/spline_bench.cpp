// Spline sampling cost against the key count: 16,384 keys against a baseline of
// 16 keys in the same run. The search is logarithmic, so the ratio of the two
// timings should stay near log2(16384) / log2(16) = 3.5.
#include <benchmark/benchmark.h>

#include <glm/vec3.hpp>

#include "tavik_splines/spline.hpp"

namespace {

tavik_splines::Spline<glm::vec3> make_spline(int key_count) {
  tavik_splines::Spline<glm::vec3> spline;
  spline.keys.reserve(static_cast<std::size_t>(key_count));
  for (int i = 0; i < key_count; ++i) {
    const float t = static_cast<float>(i);
    spline.keys.push_back({t, glm::vec3(t, 2.0F * t, -t), {}});
  }
  return spline;
}

void BM_SplineEvaluate(benchmark::State& state) {
  const int key_count = static_cast<int>(state.range(0));
  const tavik_splines::Spline<glm::vec3> spline = make_spline(key_count);
  // A time sequence that walks across the whole range, so every segment is hit.
  const float step = static_cast<float>(key_count) / 1021.0F;
  float time = 0.0F;
  for (auto _ : state) {
    benchmark::DoNotOptimize(spline.evaluate(time));
    time += step;
    if (time >= static_cast<float>(key_count)) {
      time -= static_cast<float>(key_count);
    }
  }
}
BENCHMARK(BM_SplineEvaluate)->Arg(16)->Arg(16384);

}  // namespace
