#pragma once
// `ShaderPipeline`: one pipeline of the shader database as loaded for this
// device: the device pipelines of every permutation the device can run, keyed
// by feature set. `load_shader_pipeline` turns a `ShaderPipelineAsset` into it,
// creating every device pipeline at load time (lookups never create any).
// Immutable once loaded and shared by reference; loading may run on any thread.

#include <memory>
#include <string>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database_api/assets.hpp"

namespace tavik_shader_database {

using tavik_shader_database_api::PermutationMap;
using tavik_shader_database_api::ShaderFeatureFlags;
using tavik_shader_database_api::ShaderPipelineAsset;

inline constexpr std::string_view kLogTarget = "tavik_shader_database";

// Log "Loading {kind} {name}" at info for every pipeline load (3bd6d663489c1cb9).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kLogPipelineLoads;
// Create no work-graph pipelines, even where the device has work graphs (33215a5da544df39).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kSkipWorkGraphPipelines;
// Warn when a single-pipeline lookup had to drop requested features (6b5d41e98170e8b5).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kWarnFilteredFeatures;
// Names of pipelines not to create at load, compared exactly (31d2e481f8def2dd).
extern constinit const tavik_feature_toggles::FeatureToggle<std::vector<std::string>> kKnownProblematicPipelines;

struct ShaderPipeline {
  // One pipeline per description for the rasterization kinds, exactly one for
  // the others. Only permutations this device supports; may be empty.
  PermutationMap<std::vector<std::shared_ptr<tavik_render_backend_api::Pipeline>>> permutations;
  ShaderFeatureFlags base_features = ShaderFeatureFlags::None;
};

ShaderPipeline load_shader_pipeline(const ShaderPipelineAsset& asset,
                                    tavik_render_backend_api::DevicePipelines& device);

}  // namespace tavik_shader_database
