/*
 * Answers from the toggle on every call, with nothing cached, so a changed toggle takes effect at
 * the next `device_class`.
 */
#include "tavik_platform/platform.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_platform {

TAVIK_FEATURE_TOGGLE(kForceHandheld, "e0103db32385b033", false);

DeviceClass device_class() {
  if (*kForceHandheld.read()) return DeviceClass::Handheld;
  return DeviceClass::Desktop;
}

std::string_view profile_message(DeviceClass device_class) {
  switch (device_class) {
    case DeviceClass::Desktop: return "Applying Desktop profile";
    case DeviceClass::Phone: return "Applying phone profile";
    case DeviceClass::Handheld: return "Applying Handheld profile";
  }
  // Reached only by a value outside the three enumerators, such as a cast number.
  return "Applying Desktop profile";
}

}  // namespace tavik_platform
