#pragma once
// Device entry points of swapchains and presentation, appended to the device function table of
// vulkan_functions.hpp. Kept apart so each family of extensions lists its own.

// Display timing (VK_GOOGLE_display_timing); stubs when the device lacks it.
#define TAVIK_VK_PRESENTATION_DEVICE_FUNCTIONS(X) \
  X(vkGetRefreshCycleDurationGOOGLE)              \
  X(vkGetPastPresentationTimingGOOGLE)
