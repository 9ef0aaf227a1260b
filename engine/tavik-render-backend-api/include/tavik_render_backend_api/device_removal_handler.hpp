#pragma once
// How much the back ends log when the graphics device is removed, held by the
// toggle `kTdrLogging` ("tdr-logging", e2f8e95d384a8a9c), and the message that
// points developers at that toggle. Read by the command buffers of both back
// ends; the toggle guards its own value.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"

namespace tavik_render_backend_api::device_removal_handler {

enum class TdrLogLevel : std::uint8_t { Off = 0, Minimal = 1, Full = 2 };

inline constexpr std::string_view kDeviceRemovalMessage =
    "Device removal event detected! Please enable `tdr-logging` in your dev.yaml to get more information.";

}  // namespace tavik_render_backend_api::device_removal_handler

// Written and read as the exact-case variant name ("Minimal").
template <>
struct tavik_feature_toggles::ToggleValue<tavik_render_backend_api::device_removal_handler::TdrLogLevel>
    : tavik_feature_toggles::EnumForm<tavik_render_backend_api::device_removal_handler::TdrLogLevel> {
  using TdrLogLevel = tavik_render_backend_api::device_removal_handler::TdrLogLevel;
  static constexpr std::string_view kTypeName = "tavik_render_backend_api::device_removal_handler::TdrLogLevel";
  static constexpr std::array<EnumVariant<TdrLogLevel>, 3> kVariants{{
      {TdrLogLevel::Off, "Off"},
      {TdrLogLevel::Minimal, "Minimal"},
      {TdrLogLevel::Full, "Full"},
  }};
};

namespace tavik_render_backend_api::device_removal_handler {

extern constinit const tavik_feature_toggles::FeatureToggle<TdrLogLevel> kTdrLogging;

}  // namespace tavik_render_backend_api::device_removal_handler
