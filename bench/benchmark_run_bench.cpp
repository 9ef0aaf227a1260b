// One benchmark run's per-frame update (`Benchmark::update`: the frame row,
// the GPU results of the slot that came back, the driver marker collection)
// with 300 GPU scopes per frame, against appending the same rows straight to
// the data kit's `RunRecorder`. Both record batches of 1000 frames into a
// fresh run; `ratio_vs_recorder` is the update's time over the recorder's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include <orsane_benchmark_run/benchmark.hpp>
#include <orsane_benchmark_run/testing/run_driver.hpp>
#include <orsane_datakit/run_tables.hpp>

namespace {

using namespace orsane_benchmark_run;

constexpr std::size_t kScopes = 300;
constexpr std::uint32_t kBatch = 1000;

double g_recorder_ns_per_frame = 0.0;

void BM_RunRecorderAddFrame(benchmark::State& state) {
  std::vector<orsane_datakit::TimedScope> scopes(kScopes);
  std::uint64_t clock = 0;
  double total_ns = 0.0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto recorder = std::make_unique<orsane_datakit::RunRecorder>(
        orsane_datakit::RecorderOptions{.upscaler_timing = false, .image_quality = false});
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    for (std::uint32_t frame = 0; frame < kBatch; ++frame) {
      for (std::size_t i = 0; i < kScopes; ++i) scopes[i] = {"trace-diffuse-rays", clock + i, clock + i + 100};
      clock += 1'000'000;
      const orsane_datakit::CommandBufferResults buffer{"graphics", 0, 0, scopes};
      orsane_datakit::FrameResults results;
      results.simulation_time_ns = clock;
      results.command_buffers = std::span(&buffer, 1);
      recorder->add_frame(results);
    }
    total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    frames += kBatch;
    benchmark::DoNotOptimize(recorder->frame_count());
    state.PauseTiming();
    recorder.reset();
    state.ResumeTiming();
  }
  g_recorder_ns_per_frame = total_ns / static_cast<double>(frames);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

void BM_BenchmarkUpdate(benchmark::State& state) {
  RendererRegistry::instance().provide(BenchmarkKind::RayTracingInline);
  double total_ns = 0.0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchmarkStart start = testing::run_start(BenchmarkKind::RayTracingInline,
                                              {orsane_core::BenchmarkDuration::RecordedFrames{kBatch * 10}}, nullptr);
    auto names = start.bucketing.names;
    auto benchmark = std::move(*Benchmark::start(std::move(start)));
    testing::RunDriver driver(*benchmark, *names, kScopes);
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    for (std::uint32_t frame = 0; frame < kBatch; ++frame) benchmark::DoNotOptimize(driver.update());
    total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    frames += kBatch;
    state.PauseTiming();
    benchmark.reset();
    state.ResumeTiming();
  }
  const double ns_per_frame = total_ns / static_cast<double>(frames);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  if (g_recorder_ns_per_frame > 0.0) state.counters["ratio_vs_recorder"] = ns_per_frame / g_recorder_ns_per_frame;
}

BENCHMARK(BM_RunRecorderAddFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BenchmarkUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
