#include "tavik_platform/platform.hpp"

#include <atomic>

namespace tavik_platform {
namespace {

std::atomic<bool> g_force_handheld{false};

}  // namespace

bool force_handheld() { return g_force_handheld.load(std::memory_order_relaxed); }

void set_force_handheld(bool forced) { g_force_handheld.store(forced, std::memory_order_relaxed); }

DeviceClass device_class() {
  if (force_handheld()) return DeviceClass::Handheld;
  return DeviceClass::Desktop;
}

std::string_view profile_message(DeviceClass device_class) {
  switch (device_class) {
    case DeviceClass::Desktop:
      return "Applying Desktop profile";
    case DeviceClass::Phone:
      return "Applying phone profile";
    case DeviceClass::Handheld:
      return "Applying Handheld profile";
  }
  return "Applying Desktop profile";
}

}  // namespace tavik_platform
