/*
 * Answers each pipeline lookup with a newly made fake whose name records the pipeline and
 * permutation asked for, so tests can check a pass's choice of pipeline by comparing text. All
 * four lookups end in get_pipeline_with_raster_permutation, and those without a permutation pass
 * 0. Nothing is cached, so two equal lookups give equal names but different objects.
 */
#pragma once
// A pipeline source for tests that only look at declared passes: every lookup
// gives a fake pipeline named "<name>#<permutation>".

#include <tavik_render_graph/testing/execution_fakes.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>

#include <memory>
#include <string>

namespace tavik_mesh_picker::testing {

class NamedPipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  using Pipeline = tavik_render_backend_api::Pipeline;
  using Features = tavik_shader_database::ShaderFeatureFlags;

  std::shared_ptr<Pipeline> get_pipeline(std::string_view name) const override {
    return get_pipeline_with_raster_permutation(name, 0);
  }
  std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                 std::uint32_t index) const override {
    return std::make_shared<tavik_render_graph::testing::TestPipeline>(std::string(name) + "#" + std::to_string(index));
  }
  // The requested features are dropped and leave no trace in the name, so a test cannot tell this
  // lookup from a plain one.
  std::shared_ptr<Pipeline> get_pipeline_with_features(std::string_view name, Features) const override {
    return get_pipeline(name);
  }
  std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name, Features,
                                                                              std::uint32_t index) const override {
    return get_pipeline_with_raster_permutation(name, index);
  }
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }
};

}  // namespace tavik_mesh_picker::testing
