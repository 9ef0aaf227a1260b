#pragma once
// Presentation surfaces for X11 windows: the instance entry points of
// VK_KHR_xcb_surface and VK_KHR_xlib_surface, loaded from an instance, and the
// creation of a surface for the raw handles a window system hands in. The X11
// types are declared here as the X headers declare them, so the library builds
// without them. Tables are plain values, immutable after loading.

#include <tavik_render_backend_api/window_handles.hpp>

#include <cstdint>

#include "vulkan_functions.hpp"

// As <xcb/xcb.h> and <X11/Xlib.h> declare them.
typedef struct xcb_connection_t xcb_connection_t;
typedef std::uint32_t xcb_window_t;
typedef std::uint32_t xcb_visualid_t;
typedef struct _XDisplay Display;
typedef unsigned long Window;
typedef unsigned long VisualID;
#include <vulkan/vulkan_xcb.h>
#include <vulkan/vulkan_xlib.h>

namespace tavik_render_backend_vulkan {

#define TAVIK_VK_X11_SURFACE_FUNCTIONS(X)         \
  X(vkCreateXcbSurfaceKHR)                        \
  X(vkGetPhysicalDeviceXcbPresentationSupportKHR) \
  X(vkCreateXlibSurfaceKHR)                       \
  X(vkGetPhysicalDeviceXlibPresentationSupportKHR)

struct X11SurfaceFunctions {
  VkInstance instance = VK_NULL_HANDLE;
  TAVIK_VK_X11_SURFACE_FUNCTIONS(TAVIK_VK_DECLARE_MEMBER)
};

// Entry points of an extension the instance did not enable stay null.
X11SurfaceFunctions load_x11_surface_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance);

// A surface for the window; ends the program when the instance lacks the
// connection's surface extension or the creation fails.
VkSurfaceKHR create_x11_surface(const X11SurfaceFunctions& functions,
                                const tavik_render_backend_api::RawDisplayHandle& display,
                                const tavik_render_backend_api::RawWindowHandle& window);

}  // namespace tavik_render_backend_vulkan
