#include "tavik_logging/log_level_feature.hpp"

namespace tavik_logging {

TAVIK_FEATURE_TOGGLE(kLogLevel, "3739f74727bfff4c", LogLevelFeature::Info);

}  // namespace tavik_logging
