#pragma once
// The modes of the exposure pass, chosen through feature toggles: which
// camera setting automatic exposure adjusts, how the scene's luminance is
// metered, and what compensates the exposure. Plain enumerations; their toggle
// forms (the variant name, exact case) are declared below.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tavik_feature_toggles/enum_form.hpp"

namespace tavik_render_pass_exposure {

// The camera setting that automatic exposure changes; the others stay as the camera has them.
enum class AutoExposureMode : std::uint8_t { AperturePriority = 0, ShutterPriority = 1, AutoPriority = 2 };

// Which pixels the average luminance weighs: all alike, the centre more, or zones of the image.
enum class ExposureMeteringMode : std::uint8_t { Average = 0, Center = 1, MultiZone = 2 };

enum class ExposureCompensationMode : std::uint8_t { AutoExposure = 0, CameraExposure = 1, None = 2 };

}  // namespace tavik_render_pass_exposure

template <>
struct tavik_feature_toggles::ToggleValue<tavik_render_pass_exposure::AutoExposureMode>
    : tavik_feature_toggles::EnumForm<tavik_render_pass_exposure::AutoExposureMode> {
  using Mode = tavik_render_pass_exposure::AutoExposureMode;
  static constexpr std::string_view kTypeName = "tavik_render_pass_exposure::AutoExposureMode";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Mode>, 3> kVariants{{
      {Mode::AperturePriority, "AperturePriority"},
      {Mode::ShutterPriority, "ShutterPriority"},
      {Mode::AutoPriority, "AutoPriority"},
  }};
};

template <>
struct tavik_feature_toggles::ToggleValue<tavik_render_pass_exposure::ExposureMeteringMode>
    : tavik_feature_toggles::EnumForm<tavik_render_pass_exposure::ExposureMeteringMode> {
  using Mode = tavik_render_pass_exposure::ExposureMeteringMode;
  static constexpr std::string_view kTypeName = "tavik_render_pass_exposure::ExposureMeteringMode";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Mode>, 3> kVariants{{
      {Mode::Average, "Average"},
      {Mode::Center, "Center"},
      {Mode::MultiZone, "MultiZone"},
  }};
};

template <>
struct tavik_feature_toggles::ToggleValue<tavik_render_pass_exposure::ExposureCompensationMode>
    : tavik_feature_toggles::EnumForm<tavik_render_pass_exposure::ExposureCompensationMode> {
  using Mode = tavik_render_pass_exposure::ExposureCompensationMode;
  static constexpr std::string_view kTypeName = "tavik_render_pass_exposure::ExposureCompensationMode";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Mode>, 3> kVariants{{
      {Mode::AutoExposure, "auto-exposure"},
      {Mode::CameraExposure, "camera-exposure"},
      {Mode::None, "none"},
  }};
  // The names stay one "enum" list; the description is the schema's own.
  static tavik_feature_toggles::Json json_schema() {
    tavik_feature_toggles::Json schema = EnumForm::json_schema();
    schema["description"] = "Off should be used when trying to match a reference color grade or LMT.";
    return schema;
  }
};
