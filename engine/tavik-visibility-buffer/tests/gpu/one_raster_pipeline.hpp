#pragma once
// A pipeline source for the visibility buffer's GPU tests: compute lookups go
// to the real database, every raster lookup (whatever the stage's name) to
// one raster pipeline of it, so the stages a test scene leaves empty still
// find a pipeline per list.
#include <tavik_shader_database/shader_pipeline_source.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tavik_visibility_buffer::testing {

class OneRasterPipeline final : public tavik_shader_database::ShaderPipelineSource {
 public:
  OneRasterPipeline(const tavik_shader_database::ShaderPipelineSource& real, std::string raster)
      : real_(real), raster_(std::move(raster)) {}
  std::shared_ptr<tavik_render_backend_api::Pipeline> get_pipeline(std::string_view name) const override {
    return real_.get_pipeline(name);
  }
  std::shared_ptr<tavik_render_backend_api::Pipeline> get_pipeline_with_raster_permutation(
      std::string_view, std::uint32_t index) const override {
    return real_.get_pipeline_with_raster_permutation(raster_, index);
  }
  std::shared_ptr<tavik_render_backend_api::Pipeline> get_pipeline_with_features(
      std::string_view name, tavik_shader_database::ShaderFeatureFlags features) const override {
    return real_.get_pipeline_with_features(name, features);
  }
  std::shared_ptr<tavik_render_backend_api::Pipeline> get_pipeline_with_raster_permutation_and_features(
      std::string_view, tavik_shader_database::ShaderFeatureFlags, std::uint32_t index) const override {
    return real_.get_pipeline_with_raster_permutation(raster_, index);
  }
  tavik_shader_database::ShaderFeatureFlags available_features(std::string_view) const override { return {}; }
  tavik_shader_database::ShaderFeatureFlags base_features(std::string_view) const override { return {}; }

 private:
  const tavik_shader_database::ShaderPipelineSource& real_;
  std::string raster_;
};

}  // namespace tavik_visibility_buffer::testing
