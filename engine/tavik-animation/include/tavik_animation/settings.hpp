#pragma once
// The animation library's development settings, one group per module. The
// inverse-kinematics group is declared for the toggle listing, the editor
// and "dev.yaml" alone: nothing in this program reads it. The matcher's
// switch and horizon are the scene runtime's (d2b4d27f2823010f,
// c274966940d0ed8f), as are the application's pause and global speed.
#include <cstdint>

#include "tavik_animation/motion_matcher.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_animation::ik {
using tavik_feature_toggles::FeatureToggle;
extern constinit const FeatureToggle<bool> kSetting0;    // 07555b9dabff644b, true
extern constinit const FeatureToggle<float> kSetting1;   // e0f4e98f026b073a, 1.0
extern constinit const FeatureToggle<float> kSetting2;   // b589dc8e273821e3, 0.02
extern constinit const FeatureToggle<float> kSetting3;   // 4e988b5b87625d8e, 0.2
extern constinit const FeatureToggle<float> kSetting4;   // ea048d223ce2423c, 0.1
extern constinit const FeatureToggle<float> kSetting5;   // 897d6933a0dcc29b, 0.015
extern constinit const FeatureToggle<float> kSetting6;   // 6c0ad8eb6d272b2f, 0.05
extern constinit const FeatureToggle<float> kSetting7;   // 3ed9b988b21edfd7, 10.0
extern constinit const FeatureToggle<bool> kSetting8;    // 87f84326f5a69c5d, true
extern constinit const FeatureToggle<bool> kSetting9;    // a9690e29f9b4130a, true
extern constinit const FeatureToggle<bool> kSetting10;   // 696a6503ddca138c, true
extern constinit const FeatureToggle<float> kSetting11;  // b590e00eae0f9dd1, 0.5
extern constinit const FeatureToggle<bool> kSetting12;   // 63f210a64fcfcf47, true
extern constinit const FeatureToggle<bool> kSetting13;   // bc2b5554d6f4775e, true
extern constinit const FeatureToggle<bool> kSetting14;   // 133d53ad3185621b, true
extern constinit const FeatureToggle<float> kSetting15;  // 5c84a78fe0f5aa89, 0.25
extern constinit const FeatureToggle<float> kSetting16;  // 6e9b887bfb2c5097, 10.0
extern constinit const FeatureToggle<bool> kSetting17;   // d39443576cda32ff, false
extern constinit const FeatureToggle<bool> kSetting18;   // d6f5b5d3f1bc83dd, false
}  // namespace tavik_animation::ik

namespace tavik_animation::matching {
using tavik_feature_toggles::FeatureToggle;
// Written unchanged as every match's bias.
extern constinit const FeatureToggle<float> kBias;  // 03afd953943a46aa, 0.0
// Bit 1 of every query's flags, and kept with each capture.
extern constinit const FeatureToggle<bool> kQueryFlag;  // 1736346baa4ba6b0, true
// Declared only.
extern constinit const FeatureToggle<std::uint32_t> kReserved;  // 1474625a57a84b5c, 4294967295
// Its inverse (at least 0.1) reaches every query.
extern constinit const FeatureToggle<float> kScale;  // 1bcfd9936940857e, 10.0

// The settings a tick reads, once, from the toggles above; whether matching
// ticks at all is the caller's switch.
MotionMatcherSettings current_settings(bool matching_enabled);
}  // namespace tavik_animation::matching

namespace tavik_animation::animation {
// Sets bit 2 of the mode of every inertialisation the composer hands on:
// blending on (off, a switched pose jumps to the new clip).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kInertializationModeBit;  // 3ffea507fe9ff353, true
}  // namespace tavik_animation::animation
