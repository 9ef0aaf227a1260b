/*
 * Defines the log-level toggle with its id and retail value Info.
 */
#include "tavik_logging/log_level_feature.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_logging {

TAVIK_FEATURE_TOGGLE(kLogLevel, "3739f74727bfff4c", LogLevelFeature::Info);

}  // namespace tavik_logging
