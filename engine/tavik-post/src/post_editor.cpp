/*
 * Defines the post toggles with their default values. By default the neutral tone mapper, vibrance
 * and input clearing are on, while grading, wireframe, vignetting, barrel distortion and motion
 * blur are off.
 */
#include "tavik_post/post_editor.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_post::post_editor {

TAVIK_FEATURE_TOGGLE(kEnableColorGrading, "951cb50e79f938db", false);
TAVIK_FEATURE_TOGGLE(kEnableNeutralTonemapper, "076030e3a4077c0e", true);
TAVIK_FEATURE_TOGGLE(kEnableWireframe, "c2067dae7e7ced4c", false);
// The one toggle here without a default argument: its optional value doubles as the switch, and
// empty means off.
TAVIK_FEATURE_TOGGLE(kChromaticAberration, "4fc819d1ffa5d741");
TAVIK_FEATURE_TOGGLE(kBarrelDistortion, "0cf831393a1c72c1", BarrelDistortionSettings{});
TAVIK_FEATURE_TOGGLE(kImageZoom, "72258badd04c4386", 1.0f);
TAVIK_FEATURE_TOGGLE(kEnableVignetting, "28e95dafad404af8", false);
TAVIK_FEATURE_TOGGLE(kVignettingStrength, "46af919e276fc73b", 0.5f);
TAVIK_FEATURE_TOGGLE(kVignettingSoftness, "9b044d57b08a4bd9", 0.5f);
TAVIK_FEATURE_TOGGLE(kEnableVibrance, "d91516ba59cac827", true);
TAVIK_FEATURE_TOGGLE(kVibrance, "be486f10384302df", 0.15f);
TAVIK_FEATURE_TOGGLE(kVibranceBalance, "5f56587406dcefbd", Color{1.0f, 1.0f, 1.0f});
TAVIK_FEATURE_TOGGLE(kColorLevels, "4cfeb4ec15f50b6b", ColorLevels{});
TAVIK_FEATURE_TOGGLE(kColorTint, "4216523533a5c954", Color{1.0f, 1.0f, 1.0f});
// With the default white tint, this strength belongs to the identity adjustments of the default
// chain.
TAVIK_FEATURE_TOGGLE(kColorTintStrength, "30b23900f5760437", 0.1f);
TAVIK_FEATURE_TOGGLE(kSanitizeInput, "dd64322e73da4d20", true);
TAVIK_FEATURE_TOGGLE(kMotionBlur, "58a7da0937b73692", false);

}  // namespace tavik_post::post_editor
