#pragma once
// Device entry points of video decode sessions and recording, appended to the device function table of
// vulkan_functions.hpp. Kept apart so each family of extensions lists its own.

#define TAVIK_VK_VIDEO_DEVICE_FUNCTIONS(X)  \
  X(vkCreateVideoSessionKHR)                \
  X(vkDestroyVideoSessionKHR)               \
  X(vkGetVideoSessionMemoryRequirementsKHR) \
  X(vkBindVideoSessionMemoryKHR)            \
  X(vkCreateVideoSessionParametersKHR)      \
  X(vkDestroyVideoSessionParametersKHR)     \
  X(vkCmdBeginVideoCodingKHR)               \
  X(vkCmdEndVideoCodingKHR)                 \
  X(vkCmdControlVideoCodingKHR)             \
  X(vkCmdDecodeVideoKHR)                    \
  X(vkCmdCopyImage)
