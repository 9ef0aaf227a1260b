/*
 * Defines two toggles: the configuration, given the scalar high preset, and a debug flag, given
 * false.
 */
#include "tavik_nrc_config/toggle.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_nrc_config {

TAVIK_FEATURE_TOGGLE(kNrcConfig, "8a4480590b9d7155", NrcHighPreset{MlpExecutionMode::Scalar});
TAVIK_FEATURE_TOGGLE(kStandaloneNrcDebug, "66b0088151128927", false);

}  // namespace tavik_nrc_config
