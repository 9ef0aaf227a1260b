#pragma once
// For tests and benchmarks: starts runs the way the frame function does and
// feeds them updates with three frame-in-flight slots ("frame 0" to
// "frame 2"), a sequence time of 1/60 s per update and one command buffer of
// GPU scopes per update whose start times carry the update's number, so a
// reader of the "gpu_scopes" table can tell which update's results were kept.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orsane_benchmark_run/benchmark.hpp>

namespace orsane_benchmark_run::testing {

inline constexpr std::uint64_t kUpdateStride = 1'000'000;  // start_ns of update u's scopes: u * stride + i

// The record's start as far as a test cares: the run information names `kind`.
inline orsane_highscore_api::ClientHighscoreData record_base(BenchmarkKind kind) {
  orsane_highscore_api::ClientHighscoreData data;
  data.run_info.variant = kind;
  return data;
}

inline BenchmarkStart run_start(BenchmarkKind kind, BenchmarkDuration duration,
                                std::shared_ptr<const RunStorage> storage) {
  BenchmarkStart start;
  start.kind = kind;
  start.duration = duration;
  start.record_base = record_base(kind);
  start.storage = std::move(storage);
  start.bucketing.names = std::make_shared<orsane_frame_bucketing::PassNameInterner>();
  return start;
}

class RunDriver {
 public:
  // `scopes` GPU scopes per update, all of the Raytracing pass "trace-diffuse-rays".
  RunDriver(Benchmark& benchmark, orsane_frame_bucketing::PassNameInterner& names, std::size_t scopes)
      : benchmark_(benchmark), timings_(scopes) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      slots_[i] = std::make_shared<const std::string>("frame " + std::to_string(i));
    name_ = names.get_or_intern("trace-diffuse-rays").value_or(0);
  }

  // One update; returns the events it appended.
  std::vector<RunEvent> update(std::span<const std::pair<float, float>> image_quality = {}) {
    const std::uint64_t sequence_ns = update_ * 1'000'000'000ULL / 60;
    for (std::size_t i = 0; i < timings_.size(); ++i) {
      const std::uint64_t start = update_ * kUpdateStride + i;
      timings_[i] = {.start = duration(start), .end = duration(start + 100), .name = name_};
    }
    const GpuTimingRecord record{.scopes = timings_, .gpu_submit_time = {}, .cpu_submit_time = {}, .queue = "graphics"};
    BenchmarkUpdateInput input;
    input.sequence_time = duration(sequence_ns);
    input.frame_time = {0, 16'666'666};
    input.gpu_results_key = slots_[update_ % slots_.size()];
    input.gpu_results = std::span(&record, 1);
    input.image_quality_samples = image_quality;
    input.metrics_sample = metrics_sample;
    input.driver_settings = driver_settings;
    std::vector<RunEvent> events;
    benchmark_.update(input, events);
    ++update_;
    return events;
  }

  std::uint64_t updates() const { return update_; }

  // Handed to every following update.
  const orsane_highscore_api::GpuMetrics* metrics_sample = nullptr;
  std::optional<orsane_auxiliary_driver_api::DriverSettings> driver_settings;

 private:
  static Duration duration(std::uint64_t ns) {
    return {ns / 1'000'000'000ULL, static_cast<std::uint32_t>(ns % 1'000'000'000ULL)};
  }

  Benchmark& benchmark_;
  std::array<SlotName, 3> slots_;
  std::vector<orsane_benchmark::GpuScopeTiming> timings_;
  std::uint32_t name_ = 0;
  std::uint64_t update_ = 0;
};

}  // namespace orsane_benchmark_run::testing
