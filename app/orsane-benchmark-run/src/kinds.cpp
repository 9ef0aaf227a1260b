/*
 * Answers questions about a benchmark kind: its fixed facts from a table, its names from
 * orsane_commandline, and which renderer draws it. A process-wide registry records the kinds whose
 * renderer is present, and check_start turns a missing one into an error text built from the
 * kind's and the renderer's names. The registry is the one piece of changing state here, and its
 * mutex guards it.
 */
#include "orsane_benchmark_run/kinds.hpp"

#include <fmt/format.h>

#include <orsane_commandline/benchmark_kind.hpp>
#include <orsane_core/toggles.hpp>

namespace orsane_benchmark_run {
namespace {

// Indexed by the numeric value of BenchmarkKind, so the rows must keep the enum's order: the
// Discard row belongs to the kind with value 7. A row inserted elsewhere shifts the facts of every
// kind after it.
constexpr std::array<KindFacts, 11> kKinds{{
    {false, AfterRun::Submit},
    {false, AfterRun::Submit},
    {false, AfterRun::Submit},
    {false, AfterRun::Submit},
    {false, AfterRun::Submit},
    {false, AfterRun::Submit},
    {true, AfterRun::Submit},
    {false, AfterRun::Discard},
    {false, AfterRun::RecordOnly},
    {false, AfterRun::RecordOnly},
    {true, AfterRun::RecordOnly},
}};

}  // namespace

// at() throws std::out_of_range for a value of 11 or more instead of reading past the table.
const KindFacts& kind_facts(BenchmarkKind kind) { return kKinds.at(static_cast<std::size_t>(kind)); }

std::string_view run_identifier(BenchmarkKind kind) { return orsane_commandline::run_name(kind); }

std::string_view active_run_identifier(BenchmarkKind requested) {
  return run_identifier(orsane_core::active_kind(requested));
}

bool is_upscaling(BenchmarkKind kind) { return orsane_commandline::is_upscaling_kind(kind); }

// Kinds without a case count as upscaling ones, so a new kind with a renderer of its own needs a
// case here, or check_start names the wrong renderer.
RendererKind renderer_of(BenchmarkKind kind) {
  switch (kind) {
    case BenchmarkKind::RayTracingInline:
    case BenchmarkKind::RayTracingPipeline: return RendererKind::Hybrid;
    case BenchmarkKind::PathTracingInline:
    case BenchmarkKind::PathTracingPipeline: return RendererKind::PathTracer;
    case BenchmarkKind::PathTracingWorkGraph: return RendererKind::WorkGraphPathTracer;
    case BenchmarkKind::Nrc: return RendererKind::NeuralRadianceCache;
    default: return RendererKind::UpscalingHybrid;
  }
}

std::string_view renderer_name(RendererKind renderer) {
  switch (renderer) {
    case RendererKind::Hybrid: return "hybrid renderer";
    case RendererKind::PathTracer: return "path tracer";
    case RendererKind::WorkGraphPathTracer: return "work-graph path tracer";
    case RendererKind::NeuralRadianceCache: return "neural radiance cache";
    case RendererKind::UpscalingHybrid: return "hybrid renderer with an upscaler";
  }
  // Reached only by a value that matches no case above.
  return "renderer";
}

RendererRegistry& RendererRegistry::instance() {
  static RendererRegistry registry;
  return registry;
}

// A kind beyond the table is ignored here and in withdraw, and provides() answers false for it.
void RendererRegistry::provide(BenchmarkKind kind) {
  const std::scoped_lock lock(mutex_);
  if (static_cast<std::size_t>(kind) < provided_.size()) provided_[static_cast<std::size_t>(kind)] = true;
}

void RendererRegistry::withdraw(BenchmarkKind kind) {
  const std::scoped_lock lock(mutex_);
  if (static_cast<std::size_t>(kind) < provided_.size()) provided_[static_cast<std::size_t>(kind)] = false;
}

bool RendererRegistry::provides(BenchmarkKind kind) const {
  const std::scoped_lock lock(mutex_);
  return static_cast<std::size_t>(kind) < provided_.size() && provided_[static_cast<std::size_t>(kind)];
}

// provides() locks mutex_ itself, so no lock is taken here.
std::expected<void, std::string> RendererRegistry::check_start(BenchmarkKind kind) const {
  if (provides(kind)) return {};
  return std::unexpected(fmt::format("Benchmark \"{}\" needs the {}, which this build does not include yet",
                                     orsane_commandline::display_name(kind), renderer_name(renderer_of(kind))));
}

}  // namespace orsane_benchmark_run
