#pragma once
// Configurations the tests start from, and their JSON with one value replaced.

#include <string>
#include <string_view>

#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"

namespace nrc_config_test {

using tavik_nrc_config::Json;

// The preset as a `custom` value (no specialised pipelines, scalar path).
inline tavik_nrc_config::NrcConfig custom_preset() { return tavik_nrc_config::NrcConfig::high().switch_preset(true); }

// The other kinds of choice: a triangle wave, SGD, a parameterised activation.
inline tavik_nrc_config::NrcConfig custom_variety() {
  tavik_nrc_config::NrcSettings settings = tavik_nrc_config::high_preset_settings();
  settings.positional_encoding = tavik_nrc_config::TriangleWaveEncoding(12, 3);
  settings.auxiliary_encoding = tavik_nrc_config::NrcAuxiliaryEncodingType::OneBlob;
  settings.mlp.hidden_activation = tavik_nrc_config::UnaryOp::hard_sigmoid(0.2f, 0.5f);
  settings.mlp.output_activation = tavik_nrc_config::NrcOutputActivation::NoOp;
  settings.radiance = {tavik_nrc_config::NrcOutputTransformType::Weighted,
                       tavik_nrc_config::NrcFactorizationType::NoFactorization};
  settings.loss = tavik_nrc_config::NrcLossOp::RmseLuminance;
  settings.encoder_optimizer = tavik_nrc_config::SGDOptimizerConfig{0.1f, 0.9f, 0.0f, 0.01f, 1.0f};
  // Switching keeps the settings and drops the preset's specialised pipelines.
  return tavik_nrc_config::NrcConfig::custom(settings).switch_preset(true);
}

// The `custom` preset's JSON with the value at `pointer` (inside the
// settings) replaced by `value`, or removed when `value` is discarded.
inline Json custom_json_with(std::string_view pointer, const Json& value) {
  Json json = tavik_nrc_config::to_json(custom_preset());
  const Json::json_pointer at("/custom" + std::string(pointer));
  if (value.is_discarded()) {
    json[at.parent_pointer()].erase(at.back());
  } else {
    json[at] = value;
  }
  return json;
}

}  // namespace nrc_config_test
