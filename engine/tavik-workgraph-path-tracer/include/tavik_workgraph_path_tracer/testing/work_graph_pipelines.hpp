#pragma once
// For recording tests of work-graph passes: a pipeline source whose stand-in
// pipelines answer work-graph data for the tracer's two work graphs (and, as
// a back end's compute pipelines do, stop the program for any other), and
// that remembers the features each lookup asked for.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api/work_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_workgraph_path_tracer/workgraph_path_tracer.hpp"

namespace tavik_workgraph_path_tracer::testing {

namespace api = tavik_render_backend_api;
using Features = tavik_shader_database::ShaderFeatureFlags;

// The largest memory requirement of every stand-in work graph.
inline constexpr std::uint64_t kBackingBytes = 1u << 20;

// Compute pipelines answer no work-graph data, as a back end's do.
class StandInPipeline final : public api::Pipeline {
 public:
  StandInPipeline(std::string name, bool work_graph) : name_(std::move(name)), work_graph_(work_graph) {
    data_.memory_requirements = {
        .min_size_in_bytes = 4096, .max_size_in_bytes = kBackingBytes, .size_granularity_in_bytes = 256};
  }
  std::string debug_text() const override { return "StandInPipeline " + name_; }
  std::string_view name() const override { return name_; }
  const api::WorkGraphData& work_graph_data() const override {
    if (!work_graph_) tavik_panic("not a work graph: " + name_);
    return data_;
  }

 private:
  std::string name_;
  bool work_graph_;
  api::WorkGraphData data_;
};

// Hands out stand-ins, the two path pipelines as work graphs, and remembers every lookup's features.
class WorkGraphPipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override {
    lookups.emplace_back(std::string(name), std::nullopt);
    return make(name);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                      std::uint32_t) const override {
    return get_pipeline(name);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(std::string_view name, Features features) const override {
    lookups.emplace_back(std::string(name), static_cast<std::uint32_t>(features));
    return make(name);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name,
                                                                                   Features features,
                                                                                   std::uint32_t) const override {
    return get_pipeline_with_features(name, features);
  }
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }

  mutable std::vector<std::pair<std::string, std::optional<std::uint32_t>>> lookups;

 private:
  static std::shared_ptr<api::Pipeline> make(std::string_view name) {
    return std::make_shared<StandInPipeline>(std::string(name),
                                             name == kGeneratePathsPipeline || name == kProcessBouncePipeline);
  }
};

}  // namespace tavik_workgraph_path_tracer::testing
