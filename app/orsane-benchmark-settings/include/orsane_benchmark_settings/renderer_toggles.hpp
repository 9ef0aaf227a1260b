#pragma once
// Feature toggles that a benchmark run's settings and the developer panels
// write, owned by a renderer component that this build does not contain yet
// (procedural meshes). It is declared here so the writes and the panels have
// it, and moves to its component when that component lands. Process-wide, any
// thread, each under its own lock.
//
// The animation toggles are declared by the application frame and the
// animation component; they are reached by identifier (`kPauseAnimationsId`,
// `kTimelineSpeedId`), so that no program declares them twice.

#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"

namespace orsane_benchmark_settings::renderer_toggles {

using tavik_feature_toggles::FeatureToggle;

// The path-tracing frames' neural radiance cache switch and scalar, declared by the wavefront path tracer.
using tavik_wavefront_path_tracer::kNrcEnabled;  // d70d22b776f78269, false
using tavik_wavefront_path_tracer::kNrcScalar;   // 811b0f81eb3bb2ba, 0.1

// Procedural meshes.
extern constinit const FeatureToggle<bool> kProceduralMeshes;  // 2f05fa4997c6e87c, false

// Temporal accumulation's one-shot restart of the jitter cycle, declared there.
using tavik_temporal_accumulation::kTemporalHistoryReset;  // a6599c37b2f77865, false

// Animation: pause of animations and the camera spline (bool, false), and the
// speed of the global animation timeline (f32, 1.0; negative runs it backwards).
inline constexpr std::string_view kPauseAnimationsId = "43e57067fd006f6a";
inline constexpr std::string_view kTimelineSpeedId = "b88f11ef5e1703b4";

}  // namespace orsane_benchmark_settings::renderer_toggles
