/*
 * Forwards each pipeline lookup by name to the one `names` member, while the lookup by name and
 * features alone also logs its request in `keys` for a test to compare afterwards.
 */
#pragma once
// For recording tests of the path tracers: a pipeline source that hands out
// named stand-in pipelines and remembers the features each keyed lookup asked
// for.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_path_tracer::testing {

class KeyRecordingPipelines final : public tavik_shader_database::ShaderPipelineSource {
 public:
  using Features = tavik_shader_database::ShaderFeatureFlags;
  using Pipeline = tavik_render_backend_api::Pipeline;
  std::shared_ptr<Pipeline> get_pipeline(std::string_view name) const override { return names.get_pipeline(name); }
  std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation(std::string_view name,
                                                                 std::uint32_t index) const override {
    return names.get_pipeline_with_raster_permutation(name, index);
  }
  // The features go into the log but not into the lookup: one name asked for with bits 0 and then
  // 32 is looked up the same way twice, yet leaves two entries.
  std::shared_ptr<Pipeline> get_pipeline_with_features(std::string_view name, Features features) const override {
    keys.emplace_back(std::string(name), static_cast<std::uint32_t>(features));
    return names.get_pipeline(name);
  }
  // The features are dropped here, so `keys` shows nothing of a lookup made this way.
  std::shared_ptr<Pipeline> get_pipeline_with_raster_permutation_and_features(std::string_view name, Features,
                                                                              std::uint32_t index) const override {
    return names.get_pipeline_with_raster_permutation(name, index);
  }
  Features available_features(std::string_view) const override { return Features::None; }
  Features base_features(std::string_view) const override { return Features::None; }

  tavik_mesh_picker::testing::NamedPipelines names;
  // In call order, repeats included; mutable because the lookups are const. Nothing here clears or
  // locks it, so entries add up across frames and lookups must not overlap.
  mutable std::vector<std::pair<std::string, std::uint32_t>> keys;
};

}  // namespace tavik_path_tracer::testing
