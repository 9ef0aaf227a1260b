#pragma once
// The class of device the program runs on, which chooses the application's
// settings profile and the streaming budgets. Asked by the application at
// start-up, the render loop, the asset workspace and the texture streamer.
// Safe to call from any thread.

#include <cstdint>
#include <string_view>

namespace tavik_platform {

enum class DeviceClass : std::uint8_t {
  Desktop = 0,
  Phone = 1,
  Handheld = 2,
};

// Handheld when forced (see `force_handheld`); otherwise the operating
// system's device family. Linux has no device-family form factor to ask, so
// there the answer is Desktop.
DeviceClass device_class();

// Stands in for the development toggle e0103db32385b033 ("force the handheld
// class", retail value false) until the feature-toggle registry exists; the
// registry's toggle replaces this pair. Process-wide, atomic.
bool force_handheld();
void set_force_handheld(bool forced);

// The line the application logs when it applies the class's profile.
std::string_view profile_message(DeviceClass device_class);

}  // namespace tavik_platform
