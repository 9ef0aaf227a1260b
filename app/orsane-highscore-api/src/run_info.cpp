/*
 * Works out which benchmark a run belongs to and passes JSON conversion on to the record codec.
 */
#include "orsane_highscore_api/run_info.hpp"

namespace orsane_highscore_api {

// A stored variant wins over renderer and mode. Without one, WorkGraph mode has a kind only under
// PathTracing; with another renderer it falls out of the second switch and gives nullopt.
std::optional<BenchmarkKind> BenchmarkRunInfo::benchmark_kind() const {
  if (variant) return variant;
  if (renderer == RendererKind::PathTracing) {
    switch (mode) {
      case RenderMode::Inline: return BenchmarkKind::PathTracingInline;
      case RenderMode::Pipeline: return BenchmarkKind::PathTracingPipeline;
      case RenderMode::WorkGraph: return BenchmarkKind::PathTracingWorkGraph;
    }
  }
  switch (mode) {
    case RenderMode::Inline: return BenchmarkKind::RayTracingInline;
    case RenderMode::Pipeline: return BenchmarkKind::RayTracingPipeline;
    case RenderMode::WorkGraph: break;
  }
  return std::nullopt;
}

std::string BenchmarkRunInfo::to_json() const { return record_json::to_json(*this); }

std::expected<BenchmarkRunInfo, record_json::ReadError> BenchmarkRunInfo::from_json(std::string_view text) {
  return record_json::from_json<BenchmarkRunInfo>(text);
}

}  // namespace orsane_highscore_api
