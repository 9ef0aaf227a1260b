#pragma once
// `ShaderPipelineSource`: how renderers fetch compiled pipelines by name for a
// feature set. Held as a shared reference; every operation may be called from
// any thread. A lookup that cannot be served is a broken precondition of the
// caller or of the cooked database and stops the program with a message that
// names the pipeline and the feature set.

#include <cstdint>
#include <memory>
#include <string_view>

#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_render_backend_api_types/shader_features.hpp"

namespace tavik_shader_database {

using tavik_render_backend_api::Pipeline;
using tavik_render_backend_api_types::ShaderFeatureFlags;

class ShaderPipelineSource {
 public:
  virtual ~ShaderPipelineSource() = default;
  // The single pipeline of the permutation selected for the pipeline's base features.
  virtual std::shared_ptr<Pipeline> get_pipeline(std::string_view name) const = 0;
  // The pipeline at `index` (position among the descriptions) of that permutation.
  virtual std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                         std::uint32_t index) const = 0;
  virtual std::shared_ptr<Pipeline> get_pipeline_with_features(std::string_view name,
                                                               ShaderFeatureFlags features) const = 0;
  virtual std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name,
                                                                                      ShaderFeatureFlags features,
                                                                                      std::uint32_t index) const = 0;
  // The union of the feature sets of all loaded permutations.
  virtual ShaderFeatureFlags available_features(std::string_view name) const = 0;
  virtual ShaderFeatureFlags base_features(std::string_view name) const = 0;
};

}  // namespace tavik_shader_database
