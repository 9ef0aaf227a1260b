#include "tavik_nrc_config/toggle.hpp"

namespace tavik_nrc_config {

TAVIK_FEATURE_TOGGLE(kNrcConfig, "8a4480590b9d7155", NrcHighPreset{MlpExecutionMode::Scalar});

}  // namespace tavik_nrc_config
