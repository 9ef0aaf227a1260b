#include "tavik_shader_database_api/assets.hpp"

namespace tavik_shader_database_api {

std::string_view short_name(PipelineKind kind) {
  constexpr std::string_view kNames[] = {"Cs", "VsOnly", "VsPs", "VsGsPs", "MsPs", "TsMsPs", "Rt", "WorkGraph"};
  return kNames[std::to_underlying(kind)];
}

bool is_raster(PipelineKind kind) { return kind >= PipelineKind::VsOnly && kind <= PipelineKind::TsMsPs; }

std::vector<ShaderFeatureFlags> permutation_keys(const ShaderPipelineAsset& asset) {
  return std::visit(
      [](const auto& pipeline) {
        std::vector<ShaderFeatureFlags> keys;
        for (const auto& [key, value] : pipeline.permutations) keys.push_back(key);
        return keys;
      },
      asset);
}

}  // namespace tavik_shader_database_api
