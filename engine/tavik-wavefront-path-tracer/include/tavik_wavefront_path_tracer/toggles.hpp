#pragma once
// Feature toggles of the wavefront path tracer and of the path-tracing frames
// built on it. Process-wide (see tavik_feature_toggles); any thread may read
// them, each under its own lock, and a change takes effect at the next read.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_wavefront_path_tracer {

using tavik_feature_toggles::FeatureToggle;

// Registered so that values files naming it stay valid; nothing reads it.
extern constinit const FeatureToggle<bool> kRegisteredSwitch;  // 634121af31d57115, true
// Handed on as the neural radiance cache's flag of the tracing inputs.
extern constinit const FeatureToggle<bool> kNrcFlag;  // 219bb96bcf6e1fd2, false
// Handed on as the neural radiance cache's scalar of the tracing inputs.
extern constinit const FeatureToggle<float> kNrcScalar;  // 811b0f81eb3bb2ba, 0.1
// Whether the pipeline and wavefront path-tracing frames end paths in the neural radiance cache.
extern constinit const FeatureToggle<bool> kNrcEnabled;  // d70d22b776f78269, false
// Written by the hash-grid cache's standalone renderer into the last word of the constants.
extern constinit const FeatureToggle<bool> kStandaloneCacheFlag;  // 6f25065c4542b194, false

}  // namespace tavik_wavefront_path_tracer
