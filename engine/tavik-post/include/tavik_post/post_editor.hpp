#pragma once
// The settings records that the post-processing editor edits and post
// processing reads as feature toggles: the colour levels and the barrel
// distortion of the lens. Plain values; their toggle forms (an object of every
// field, or an array of the field values in order; every field required) are
// declared below, and the seventeen toggles the post pass reads every frame.
// Thread safety: each toggle guards its value with its own lock.

#include <array>
#include <optional>
#include <string_view>
#include <tuple>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/record_form.hpp"

namespace tavik_post::post_editor {

// Levels remapping: `color_max` and `color_min` are the white and black points
// per channel, each blended in by its strength.
struct ColorLevels {
  std::array<float, 3> color_max = {1.0f, 1.0f, 1.0f};
  float strength_max = 1.0f;
  std::array<float, 3> color_min = {0.0f, 0.0f, 0.0f};
  float strength_min = 0.001f;
};

// Radial lens distortion: r' = r (1 + k r^2 + c r^3) with k the lens and c the
// cubic coefficient; applied only while `enabled`.
struct BarrelDistortionSettings {
  bool enabled = false;
  float lens_distortion_coefficient = -0.15f;
  float cubic_distortion_coefficient = 0.6f;
};

}  // namespace tavik_post::post_editor

template <>
struct tavik_feature_toggles::ToggleValue<tavik_post::post_editor::ColorLevels>
    : tavik_feature_toggles::RecordForm<tavik_post::post_editor::ColorLevels> {
  using Levels = tavik_post::post_editor::ColorLevels;
  static constexpr std::string_view kTypeName = "tavik_post::post_editor::ColorLevels";
  static constexpr auto kFields =
      std::make_tuple(tavik_feature_toggles::required_field("color_max", &Levels::color_max),
                      tavik_feature_toggles::required_field("strength_max", &Levels::strength_max),
                      tavik_feature_toggles::required_field("color_min", &Levels::color_min),
                      tavik_feature_toggles::required_field("strength_min", &Levels::strength_min));
};

template <>
struct tavik_feature_toggles::ToggleValue<tavik_post::post_editor::BarrelDistortionSettings>
    : tavik_feature_toggles::RecordForm<tavik_post::post_editor::BarrelDistortionSettings> {
  using Settings = tavik_post::post_editor::BarrelDistortionSettings;
  static constexpr std::string_view kTypeName = "tavik_post::post_editor::BarrelDistortionSettings";
  static constexpr auto kFields = std::make_tuple(
      tavik_feature_toggles::required_field("enabled", &Settings::enabled),
      tavik_feature_toggles::required_field("lens-distortion-coefficient", &Settings::lens_distortion_coefficient),
      tavik_feature_toggles::required_field("cubic-distortion-coefficient", &Settings::cubic_distortion_coefficient));
};

namespace tavik_post::post_editor {

namespace ft = tavik_feature_toggles;
using Color = std::array<float, 3>;

// In the order of the "Post Settings" panel; the last two have no control.
extern constinit const ft::FeatureToggle<bool> kEnableColorGrading;                    // 951cb50e79f938db
extern constinit const ft::FeatureToggle<bool> kEnableNeutralTonemapper;               // 076030e3a4077c0e
extern constinit const ft::FeatureToggle<bool> kEnableWireframe;                       // c2067dae7e7ced4c
extern constinit const ft::FeatureToggle<std::optional<float>> kChromaticAberration;   // 4fc819d1ffa5d741
extern constinit const ft::FeatureToggle<BarrelDistortionSettings> kBarrelDistortion;  // 0cf831393a1c72c1
extern constinit const ft::FeatureToggle<float> kImageZoom;                            // 72258badd04c4386
extern constinit const ft::FeatureToggle<bool> kEnableVignetting;                      // 28e95dafad404af8
extern constinit const ft::FeatureToggle<float> kVignettingStrength;                   // 46af919e276fc73b
extern constinit const ft::FeatureToggle<float> kVignettingSoftness;                   // 9b044d57b08a4bd9
extern constinit const ft::FeatureToggle<bool> kEnableVibrance;                        // d91516ba59cac827
extern constinit const ft::FeatureToggle<float> kVibrance;                             // be486f10384302df
extern constinit const ft::FeatureToggle<Color> kVibranceBalance;                      // 5f56587406dcefbd
extern constinit const ft::FeatureToggle<ColorLevels> kColorLevels;                    // 4cfeb4ec15f50b6b
extern constinit const ft::FeatureToggle<Color> kColorTint;                            // 4216523533a5c954
extern constinit const ft::FeatureToggle<float> kColorTintStrength;                    // 30b23900f5760437
// Clears non-finite and negative scene values before the chain.
extern constinit const ft::FeatureToggle<bool> kSanitizeInput;  // dd64322e73da4d20
extern constinit const ft::FeatureToggle<bool> kMotionBlur;     // 58a7da0937b73692

}  // namespace tavik_post::post_editor
