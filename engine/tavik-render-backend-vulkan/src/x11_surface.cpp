/*
 * Turns the raw X11 handles of a window system into a VkSurfaceKHR. One function fills a table of
 * extension entry points for an instance, and the other takes that table, picks the XCB or the
 * Xlib path by the kind of connection and calls the matching entry point. The table carries its
 * instance along, so the surface is created on the instance the pointers were loaded from.
 */
#include "x11_surface.hpp"

#include <tavik_foundation/panic.hpp>

#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

X11SurfaceFunctions load_x11_surface_functions(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance) {
  X11SurfaceFunctions functions{.instance = instance};
// One name serves three ways: as the table's member, as the PFN_ type it is cast to and,
// stringized, as the name looked up. A name added to the list in the header is therefore loaded
// here without further edits.
#define TAVIK_VK_LOAD_X11(name) functions.name = reinterpret_cast<PFN_##name>(get_instance_proc_addr(instance, #name));
  TAVIK_VK_X11_SURFACE_FUNCTIONS(TAVIK_VK_LOAD_X11)
#undef TAVIK_VK_LOAD_X11
  return functions;
}

VkSurfaceKHR create_x11_surface(const X11SurfaceFunctions& functions,
                                const tavik_render_backend_api::RawDisplayHandle& display,
                                const tavik_render_backend_api::RawWindowHandle& window) {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkResult result = VK_SUCCESS;
  // The kind decides how the untyped connection is cast, so it must match what the pointer really
  // is. Anything other than Xcb takes the Xlib path.
  if (display.kind == tavik_render_backend_api::X11Connection::Xcb) {
    // Loading does not report an absent extension, so the null pointer is caught here, before the
    // call through it.
    if (functions.vkCreateXcbSurfaceKHR == nullptr) tavik_panic("Unable to load vkCreateXcbSurfaceKHR");
    const VkXcbSurfaceCreateInfoKHR info{.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR,
                                         .pNext = nullptr,
                                         .flags = 0,
                                         .connection = static_cast<xcb_connection_t*>(display.connection),
                                         .window = static_cast<xcb_window_t>(window.window)};
    result = functions.vkCreateXcbSurfaceKHR(functions.instance, &info, nullptr, &surface);
    if (result != VK_SUCCESS) vulkan_call_failed("vkCreateXcbSurfaceKHR", result);
  } else {
    if (functions.vkCreateXlibSurfaceKHR == nullptr) tavik_panic("Unable to load vkCreateXlibSurfaceKHR");
    const VkXlibSurfaceCreateInfoKHR info{.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
                                          .pNext = nullptr,
                                          .flags = 0,
                                          .dpy = static_cast<Display*>(display.connection),
                                          .window = static_cast<Window>(window.window)};
    result = functions.vkCreateXlibSurfaceKHR(functions.instance, &info, nullptr, &surface);
    if (result != VK_SUCCESS) vulkan_call_failed("vkCreateXlibSurfaceKHR", result);
  }
  return surface;
}

}  // namespace tavik_render_backend_vulkan
