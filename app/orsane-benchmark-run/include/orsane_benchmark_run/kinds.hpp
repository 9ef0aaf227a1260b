#pragma once
// What the runner knows about each benchmark kind: its run identifier, whether
// it measures image quality, what happens to its record after the run, and
// which renderer it needs. The renderers a build includes register their kinds
// in `RendererRegistry` when the frame's renderer slot is filled; a run of a
// kind whose renderer is missing is refused before it starts. The tables are
// pure; the registry is process-wide and safe from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include <orsane_frame/notices.hpp>
#include <orsane_highscore_api/graphics_settings.hpp>

namespace orsane_benchmark_run {

using orsane_highscore_api::BenchmarkKind;

enum class AfterRun : std::uint8_t {
  Submit,      // record, store and submit
  RecordOnly,  // record, handed to the application only
  Discard,     // no record, back to the start screen
};

struct KindFacts {
  bool image_quality = false;  // FLIP and SSIM per frame
  AfterRun after_run = AfterRun::Submit;
};

const KindFacts& kind_facts(BenchmarkKind kind);

// "orsane-run-inline-hybrid": the run's identifier, also logged at its start.
std::string_view run_identifier(BenchmarkKind kind);
// The identifier of the kind a run of `requested` runs as (a developer
// toggle may force another kind).
std::string_view active_run_identifier(BenchmarkKind requested);

// Kinds 6 and above.
bool is_upscaling(BenchmarkKind kind);

// Why the application stopped a running benchmark, with its notice.
using orsane_frame::BenchmarkInterruption;
using orsane_frame::interruption_key;
using orsane_frame::interruption_message;

// The renderer a kind draws with.
enum class RendererKind : std::uint8_t {
  Hybrid,               // kinds 0, 1
  PathTracer,           // kinds 2, 3
  WorkGraphPathTracer,  // kind 4
  NeuralRadianceCache,  // kind 5
  UpscalingHybrid,      // kinds 6 to 10
};

RendererKind renderer_of(BenchmarkKind kind);
// "hybrid renderer", "path tracer", ...
std::string_view renderer_name(RendererKind renderer);

// The kinds this build can run. Renderers add their kinds when the frame's
// renderer slot is filled (at start-up); a test build adds its own.
class RendererRegistry {
 public:
  static RendererRegistry& instance();

  void provide(BenchmarkKind kind);
  void withdraw(BenchmarkKind kind);
  bool provides(BenchmarkKind kind) const;

  // Nothing when the kind can run, else the refusal the program prints on
  // standard error before it exits with status 1:
  // Benchmark "Ray Tracing - Inline" needs the hybrid renderer, which this build does not include yet
  std::expected<void, std::string> check_start(BenchmarkKind kind) const;

 private:
  mutable std::mutex mutex_;
  std::array<bool, 11> provided_{};
};

}  // namespace orsane_benchmark_run
