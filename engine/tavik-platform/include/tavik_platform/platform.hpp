#pragma once
// The class of device the program runs on, which chooses the application's
// settings profile and the streaming budgets. Asked by the application at
// start-up, the render loop, the asset workspace and the texture streamer.
// Safe to call from any thread.

#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_platform {

enum class DeviceClass : std::uint8_t {
  Desktop = 0,
  Phone = 1,
  Handheld = 2,
};

// When true, `device_class` answers Handheld whatever the device is
// (e0103db32385b033, retail false).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kForceHandheld;

// Handheld when forced by `kForceHandheld`; otherwise the operating system's
// device family. Linux has no device-family form factor to ask, so there the
// answer is Desktop.
DeviceClass device_class();

// The line the application logs when it applies the class's profile.
std::string_view profile_message(DeviceClass device_class);

}  // namespace tavik_platform
