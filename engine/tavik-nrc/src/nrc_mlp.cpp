#include "tavik_nrc/nrc_mlp.hpp"

#include <algorithm>

namespace tavik_nrc::nrc_mlp {

namespace api = tavik_render_backend_api;
using tavik_nrc_config::MlpExecutionMode;

bool is_supported(const tavik_nrc_config::NrcMlpDesc& desc, MlpExecutionMode mode,
                  const api::DeviceCapabilities& capabilities) {
  if (desc.sequential) return true;
  switch (mode) {
    case MlpExecutionMode::Scalar: return true;
    case MlpExecutionMode::CooperativeVectors:
      return desc.cooperative_vector_pipelines.has_value() &&
             capabilities.supports_shader_features(api::ShaderFeatureFlags::CooperativeVector);
    case MlpExecutionMode::CooperativeMatrix:
      return std::ranges::any_of(desc.cooperative_matrix_pipelines, [&](const tavik_nn::CooperativeMatrixVariant& v) {
        return capabilities.supports_shader_features(api::ShaderFeatureFlags::CooperativeMatrix, v.config);
      });
  }
  return false;
}

std::string_view path_name(const tavik_nrc_config::NrcMlpDesc& desc) {
  return desc.sequential ? "Sequential" : tavik_nrc_config::display_name(desc.execution_mode);
}

}  // namespace tavik_nrc::nrc_mlp

namespace tavik_nrc {

namespace api = tavik_render_backend_api;

std::expected<void, std::string> check_device_support(const tavik_nrc_config::NrcConfig& config,
                                                      const api::DeviceCapabilities& capabilities) {
  const auto resolved = config.settings();
  if (nrc_mlp::is_supported(resolved.settings.mlp, resolved.execution_mode, capabilities)) return {};
  return std::unexpected("`nrc-config` requests " + std::string(resolved.name) + " on " +
                         std::string(tavik_nrc_config::display_name(resolved.execution_mode)) +
                         ", which the device cannot run. `scalar` runs everywhere.");
}

}  // namespace tavik_nrc
