#pragma once
// The `nrc-config` feature toggle (8a4480590b9d7155): the neural radiance
// cache's configuration, by default the `high` preset on the scalar path.
// Values from outside ("dev.yaml", the servers, a text) are read by the
// configuration's readers and then held to the limits a cache can run within
// (`check_nrc_config_limits`); a refused value leaves the toggle as it was.
// The cache reads it when it is created and compares it every frame.
//
// Thread safety: that of every toggle (development_feature_toggle.hpp).

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"

template <>
struct tavik_feature_toggles::ToggleValue<tavik_nrc_config::NrcConfig> {
  using NrcConfig = tavik_nrc_config::NrcConfig;

  static std::string type_name() { return "tavik_nrc::nrc_config::NrcConfig"; }
  static Json to_json(const NrcConfig& config) { return tavik_nrc_config::to_json(config); }
  static FormResult<NrcConfig> from_json(const Json& json) {
    return within_limits(tavik_nrc_config::nrc_config_from_json(json));
  }
  static FormResult<NrcConfig> from_yaml(const YamlNode& node) {
    return within_limits(tavik_nrc_config::nrc_config_from_yaml(node));
  }
  static Json json_schema() { return schema_document<NrcConfig>(); }
  static Json json_schema(SchemaGenerator& generator) { return tavik_nrc_config::nrc_config_json_schema(generator); }
  static bool equal(const NrcConfig& a, const NrcConfig& b) { return tavik_nrc_config::equal(a, b); }

 private:
  static FormResult<NrcConfig> within_limits(std::expected<NrcConfig, tavik_nrc_config::NrcConfigError> read) {
    if (!read) return std::unexpected(std::move(read.error().message));
    if (auto checked = tavik_nrc_config::check_nrc_config_limits(*read); !checked) {
      return std::unexpected(std::move(checked.error().message));
    }
    return std::move(*read);
  }
};

namespace tavik_nrc_config {

extern constinit const tavik_feature_toggles::FeatureToggle<NrcConfig> kNrcConfig;  // 8a4480590b9d7155, high scalar
// The standalone cache's own debug render, seen through the render graph's
// debug composer; the hybrid renderer's settings offer it while the cache
// backs global illumination.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kStandaloneNrcDebug;  // 66b0088151128927, false

}  // namespace tavik_nrc_config
