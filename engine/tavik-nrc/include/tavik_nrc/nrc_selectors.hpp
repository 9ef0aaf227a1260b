#pragma once
// The drop-down selectors of the NRC editor: for each choice-valued setting
// of a configuration, its candidates in list order with their display names,
// whether a candidate is the current value, and the click rule (a click on
// an entry that is not selected replaces the value with a copy of the
// candidate; a disabled entry cannot be clicked). `nrc_selector` draws one
// as a combo box.
//
// Candidate lists are pure; drawing runs inside an interface frame on the
// render thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_render_backend_api/device_capabilities.hpp"

namespace tavik_nrc {

template <class T>
struct NrcChoice {
  std::string name;
  T value;
  bool enabled = true;
};

template <class T>
using NrcSame = std::function<bool(const T&, const T&)>;

// The click rule; returns whether the value changed.
template <class T>
bool choose(T& value, const NrcChoice<T>& candidate, const NrcSame<T>& same) {
  if (!candidate.enabled || same(value, candidate.value)) return false;
  value = candidate.value;
  return true;
}

// Draws the combo box showing `shown`; true when a click replaced the value this frame.
template <class T>
bool nrc_selector(const char* label, T& value, const std::vector<NrcChoice<T>>& candidates, std::string_view shown,
                  const NrcSame<T>& same);

bool same_encoding(const tavik_nrc_config::NrcPositionalEncodingType& a,
                   const tavik_nrc_config::NrcPositionalEncodingType& b);
bool same_optimizer(const tavik_nn::OptimizerType& a, const tavik_nn::OptimizerType& b);

// "Latent Grid" or "Triangle wave encoding"; "Adam" or "Sgd".
std::string_view encoding_name(const tavik_nrc_config::NrcPositionalEncodingType& encoding);
std::string_view optimizer_name(const tavik_nn::OptimizerType& optimizer);

// The 16-level hash grid and a 32-feature triangle wave over the cache's inference vertices.
std::vector<NrcChoice<tavik_nrc_config::NrcPositionalEncodingType>> positional_encoding_choices(
    std::uint32_t inference_vertices);
std::vector<NrcChoice<tavik_nn::OptimizerType>> network_optimizer_choices();
std::vector<NrcChoice<tavik_nn::OptimizerType>> encoder_optimizer_choices();
// The preset's three paths, those the device cannot run disabled.
std::vector<NrcChoice<tavik_nrc_config::MlpExecutionMode>> preset_execution_mode_choices(
    const tavik_nrc_config::NrcMlpDesc& preset, const tavik_render_backend_api::DeviceCapabilities& capabilities);
std::vector<NrcChoice<tavik_nrc_config::NrcAuxiliaryEncodingType>> auxiliary_encoding_choices();
std::vector<NrcChoice<tavik_nrc_config::NrcLossOp>> loss_choices();
std::vector<NrcChoice<tavik_nrc_config::NrcFactorizationType>> factorization_choices();
std::vector<NrcChoice<tavik_nrc_config::NrcOutputTransformType>> output_transform_choices();
std::vector<NrcChoice<tavik_nrc_config::NrcOutputActivation>> output_activation_choices();
// "Sequential" (true), "Fused" (false).
std::vector<NrcChoice<bool>> sequential_choices();
std::vector<NrcChoice<std::uint32_t>> hidden_features_choices();

// The display name of a candidate list's value, or "" when none matches.
template <class T>
std::string_view shown_name(const T& value, const std::vector<NrcChoice<T>>& candidates, const NrcSame<T>& same) {
  for (const NrcChoice<T>& c : candidates)
    if (same(value, c.value)) return c.name;
  return "";
}

}  // namespace tavik_nrc
