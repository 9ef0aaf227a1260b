#pragma once
// The settings records that the post-processing editor edits and post
// processing reads as feature toggles: the colour levels and the barrel
// distortion of the lens. Plain values; their toggle forms (an object of every
// field, or an array of the field values in order; every field required) are
// declared below.

#include <array>
#include <string_view>
#include <tuple>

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
