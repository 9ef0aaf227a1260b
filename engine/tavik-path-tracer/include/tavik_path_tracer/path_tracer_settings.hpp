#pragma once
// The path tracers' settings: bounce count, samples per pixel and the
// alpha-testing and Russian-roulette switches, kept in process-wide feature
// toggles and read once per frame into a `PathTracerSettings` record. The
// pipeline, wavefront and work-graph path tracers and the application's
// path-tracing frames read it; the developer windows edit the toggles. Any
// thread may read; each value is copied under its toggle's lock.

#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_path_tracer {

using tavik_feature_toggles::FeatureToggle;

extern constinit const FeatureToggle<std::uint32_t> kBounces;          // ff2db1ef96cbf27b, 3
extern constinit const FeatureToggle<std::uint32_t> kSamplesPerPixel;  // 4f111ce5513d51ee, 1
extern constinit const FeatureToggle<bool> kAlphaTesting;              // 5a0c54762567fc71, true
// Alpha testing at the primary hit only; takes effect only with alpha testing on.
extern constinit const FeatureToggle<bool> kPrimaryAlphaTestingOnly;  // a62a444e4d1a6bdb, false
extern constinit const FeatureToggle<bool> kRussianRoulette;          // dcddf2a1fa7a3bc1, true
// Copied into the path-tracing frames' per-frame settings as the depth-buffer request.
extern constinit const FeatureToggle<bool> kDepthBufferRequest;  // 6cea9c25a19a85c0, false

enum PathTracerFlags : std::uint32_t {
  kAlphaTestingFlag = 1,
  kPrimaryAlphaTestingOnlyFlag = 2,
  // Set while accumulation is kept across frames (the always-reset toggle is off).
  kAccumulateFlag = 4,
  kRussianRouletteFlag = 8,
};

struct PathTracerSettings {
  std::uint32_t bounces = 3;
  std::uint32_t spp = 1;
  // Handed to the tracing kernels unchanged.
  float constant = 0.5f;
  std::uint32_t flags = 0;

  static PathTracerSettings from_toggles();
  // The body of the "Path tracer Settings" window: the bounce and sample
  // sliders and the four switches, each edited in its toggle under the
  // toggle's lock. "Primary alpha testing only" is greyed out while alpha
  // testing is off. Render or interface thread, inside an interface frame.
  static void draw_ui(tavik_interface::ExtendedContext& ui);
  // The framed "Path tracer Settings" window around `draw_ui`, shown while
  // `open` is set; closing it clears the flag.
  static void window(tavik_interface::ExtendedContext& ui, bool* open);
  friend bool operator==(const PathTracerSettings&, const PathTracerSettings&) = default;
};

inline constexpr std::string_view kSettingsWindowTitle = "Path tracer Settings";

}  // namespace tavik_path_tracer
