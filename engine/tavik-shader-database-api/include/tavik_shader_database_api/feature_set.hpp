#pragma once
// The printed form of a shader feature set, as pipeline lookups, load logs and
// the cooker's permutation names show it: "base" for the empty set, otherwise
// the contained flags' names in flag order joined with "+", then "UNKNOWN" once
// for any bits outside the named flags. Pure functions.

#include <span>
#include <string>
#include <string_view>

#include "tavik_render_backend_api_types/shader_features.hpp"

namespace tavik_shader_database_api {

using tavik_render_backend_api_types::ShaderFeatureFlags;

struct FeatureName {
  ShaderFeatureFlags flag;
  std::string_view printed;
};

inline constexpr FeatureName kFeatureNames[] = {
    {ShaderFeatureFlags::RayQuery, "FEATURE_RAY_QUERY"},
    {ShaderFeatureFlags::ShaderExecutionReordering, "FEATURE_SHADER_EXECUTION_REORDERING"},
    {ShaderFeatureFlags::OpacityMicromaps, "FEATURE_OPACITY_MICROMAPS"},
    {ShaderFeatureFlags::CooperativeMatrix, "FEATURE_COOPERATIVE_MATRIX"},
    {ShaderFeatureFlags::CooperativeVector, "FEATURE_COOPERATIVE_VECTOR"},
    {ShaderFeatureFlags::MeshletRendering, "FEATURE_MESHLET_RENDERING"},
};

std::string feature_set_text(ShaderFeatureFlags features);

// `["base", "FEATURE_RAY_QUERY"]`: each set printed and quoted, in the given order.
std::string feature_set_list_text(std::span<const ShaderFeatureFlags> sets);

}  // namespace tavik_shader_database_api
