#pragma once
// The visibility buffer's feature toggles: which method fills the targets and
// which targets exist. Process-wide, any thread, each under its own lock; the
// renderer reads them once or twice per frame, the settings panels write them.

#include <tavik_feature_toggles/development_feature_toggle.hpp>

namespace tavik_visibility_buffer {

using tavik_feature_toggles::FeatureToggle;

extern constinit const FeatureToggle<bool> kIndirectRasterization;  // cc93533d472a49ac, false
extern constinit const FeatureToggle<bool> kRayTracePrimaries;      // f2fec7f2a885f287, false
extern constinit const FeatureToggle<bool> kSeparateWaterTargets;   // ca46682e701a5353, false
extern constinit const FeatureToggle<bool> kWboit;                  // 02f20dbf82dc1369, true
extern constinit const FeatureToggle<bool> kNodeVisibilityFlags;    // 96d29eb6e136d781, false
// With node flags, the view depth (world units) within which the second
// phase's opaque survivors are drawn first and the depth pyramid is built
// again before the rest are tested; 0 tests them all against the first
// phase's depth.
extern constinit const FeatureToggle<float> kNearFirstDistance;  // 53e1ffafde06fc11, 400.0
// The second phase's second look at a box the depth pyramid does not hide
// whole: the box cut into this many slices along each axis, hidden when every
// part is (at most 4; 0 or 1 takes no second look).
extern constinit const FeatureToggle<std::uint32_t> kOcclusionBoxSplits;  // d6cc8b80257299bc, 2
// Whether both phases leave out the nodes whose box covers no texel centre of
// the targets (nothing they draw would write a texel). Off: the occlusion
// test already judges such a box on the texels it lies in, so on the
// benchmark scene it changes nothing beyond the run-to-run spread.
extern constinit const FeatureToggle<bool> kSkipBetweenTexelCentres;  // 8ab2803491092b28, false

}  // namespace tavik_visibility_buffer
