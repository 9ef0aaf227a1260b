#pragma once
// For recording tests: a pipeline source whose every lookup gives a fake
// pipeline carrying the name it was looked up by, whatever the permutation or
// features asked for, so that a recorded dispatch names its kernel.

#include <tavik_render_backend_api/testing/recording_fakes.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_shader_database::testing {

class NamedPipelines final : public ShaderPipelineSource {
 public:
  using Pipeline = tavik_render_backend_api::Pipeline;
  using Features = ShaderFeatureFlags;

  std::shared_ptr<Pipeline> get_pipeline(std::string_view name) const override {
    return std::make_shared<tavik_render_backend_api::fakes::NamedPipeline>(std::string(name));
  }
  std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation(std::string_view name, std::uint32_t) const override {
    return get_pipeline(name);
  }
  std::shared_ptr<Pipeline> get_pipeline_with_features(std::string_view name, Features) const override {
    return get_pipeline(name);
  }
  std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name, Features,
                                                                              std::uint32_t) const override {
    return get_pipeline(name);
  }
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }
};

}  // namespace tavik_shader_database::testing
