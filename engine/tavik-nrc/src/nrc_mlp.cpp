/*
 * Turns an MLP description into layers and tells whether a device can run it. A sequential
 * description becomes separate linear and activation layers; any other becomes one fused layer
 * with a scalar, cooperative vector or cooperative matrix backend. The support test is shared: the
 * configuration check turns a negative answer into an error text, while build panics on it, so a
 * configuration has to be checked before it gets that far.
 */
#include "tavik_nrc/nrc_mlp.hpp"

#include <algorithm>

#include "tavik_foundation/panic.hpp"
#include "tavik_nn/fused_mlp.hpp"
#include "tavik_nn/linear.hpp"

namespace tavik_nrc::nrc_mlp {

namespace api = tavik_render_backend_api;
using tavik_nrc_config::MlpExecutionMode;

// The mode is passed separately, so a caller can ask about one that differs from the mode in the
// description. Sequential descriptions pass whatever the mode and the device.
bool is_supported(const tavik_nrc_config::NrcMlpDesc& desc, MlpExecutionMode mode,
                  const api::DeviceCapabilities& capabilities) {
  if (desc.sequential) return true;
  switch (mode) {
    case MlpExecutionMode::Scalar: return true;
    case MlpExecutionMode::CooperativeVectors:
      // Needs both the pipelines in the description and the device feature. The first half also
      // makes the dereference in build valid.
      return desc.cooperative_vector_pipelines.has_value() &&
             capabilities.supports_shader_features(api::ShaderFeatureFlags::CooperativeVector);
    case MlpExecutionMode::CooperativeMatrix:
      // One variant the device supports is enough; an empty list gives false.
      return std::ranges::any_of(desc.cooperative_matrix_pipelines, [&](const tavik_nn::CooperativeMatrixVariant& v) {
        return capabilities.supports_shader_features(api::ShaderFeatureFlags::CooperativeMatrix, v.config);
      });
  }
  return false;
}

std::string_view path_name(const tavik_nrc_config::NrcMlpDesc& desc) {
  return desc.sequential ? "Sequential" : tavik_nrc_config::display_name(desc.execution_mode);
}

std::vector<std::unique_ptr<tavik_nn::NnLayer>> build(const tavik_nrc_config::NrcMlpDesc& desc,
                                                      std::uint32_t input_width, std::uint32_t output_width,
                                                      api::Device& device) {
  std::vector<std::unique_ptr<tavik_nn::NnLayer>> layers;
  const bool exponential = desc.output_activation == tavik_nrc_config::NrcOutputActivation::Exponential;
  if (desc.sequential) {
    const std::uint32_t hidden = desc.hidden_features;
    // With input 80, hidden width 64, two hidden layers and output 4 this builds 80 to 64, twice
    // 64 to 64, and 64 to 4, with the hidden activation after each but the last.
    layers.push_back(std::make_unique<tavik_nn::LinearLayer>(input_width, hidden, false));
    layers.push_back(std::make_unique<tavik_nn::UnaryOp>(desc.hidden_activation));
    for (std::uint32_t i = 0; i < desc.hidden_layers; ++i) {
      layers.push_back(std::make_unique<tavik_nn::LinearLayer>(hidden, hidden, false));
      layers.push_back(std::make_unique<tavik_nn::UnaryOp>(desc.hidden_activation));
    }
    layers.push_back(std::make_unique<tavik_nn::LinearLayer>(hidden, output_width, false));
    if (exponential) layers.push_back(std::make_unique<tavik_nn::UnaryOp>(tavik_nn::UnaryKind::Exp));
    return layers;
  }
  if (!is_supported(desc, desc.execution_mode, device.capabilities()))
    TAVIK_PANIC("The device cannot run the NRC MLP on {}.", tavik_nrc_config::display_name(desc.execution_mode));
  tavik_nn::FusedMlpConfig config;
  switch (desc.execution_mode) {
    case MlpExecutionMode::Scalar: config.backend = tavik_nn::ScalarBackend{}; break;
    case MlpExecutionMode::CooperativeVectors:
      config.backend = tavik_nn::CooperativeVectorsBackend{*desc.cooperative_vector_pipelines};
      break;
    case MlpExecutionMode::CooperativeMatrix:
      // The whole list goes along, although the support test only established that at least one
      // entry fits the device.
      config.backend = tavik_nn::CooperativeMatrixRequest{desc.cooperative_matrix_pipelines};
      config.stride = tavik_nn::OutputPadding::Pad16;
      break;
  }
  config.activation = desc.hidden_activation;
  // The fused layer has a fixed place for the output activation, so NoOp fills it where the
  // sequential form leaves the layer out.
  config.out_activation = tavik_nn::UnaryOp(exponential ? tavik_nn::UnaryKind::Exp : tavik_nn::UnaryKind::NoOp);
  // A cast alone would accept any number as a width, so the value goes through the validation
  // first.
  config.hidden_features =
      static_cast<tavik_nn::HiddenFeatures>(tavik_nn::FusedMlp::validate_hidden_features(desc.hidden_features));
  config.in_features = input_width;
  config.hidden_layers = desc.hidden_layers;
  config.out_features = output_width;
  layers.push_back(std::make_unique<tavik_nn::FusedMlp>(tavik_nn::FusedMlp::create(config, device)));
  return layers;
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
